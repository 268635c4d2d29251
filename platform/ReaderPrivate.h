#pragma once

// The pieces shared by the reader pool (ReaderPool.cpp), the helper (ReaderProcess.cpp) and the
// imaging calls that hand reads over (Imaging.cpp). Not for use outside those files.
//
// The protocol over the helper's socket: every message is a frame of a 16-byte head (the magic
// "CVRD", the kind, the length of what follows as 64 bits, all little-endian) and its payload.
// A new helper first sends one Ready frame (empty), once its rights are dropped; a read's time
// limit starts after it. The parent sends one Request frame; the helper answers with any number of Progress frames and
// then one Answer frame, which for a decode is followed by one Pixels frame holding the picture's
// scan lines exactly as the parent's own QImage of that size and format lays them out.

#include "Imaging.h"
#include "MetadataDicom.h"
#include "Reader.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace Platform::ReaderDetail {

// False inside a helper: there every read runs in the process itself.
bool ReadsApart();
void SetReadsInThisProcess();

// The reads that the imaging calls hand over; each gives what the call itself gives.
ImageInfo ReadInfoApart(const QString& path, const QByteArray& data,
                        const ImageInfoOptions& options);
DecodeResult DecodeApart(const QString& path, const QByteArray& data,
                         const DecodeOptions& options);
// ReadDicomFile (an empty data) or ReadDicomBytes (an empty path), read in a helper.
bool ReadDicomApart(const QString& path, const QByteArray& data, std::vector<DicomTag>& tags,
                    QString* error);

// ---- Protocol ---------------------------------------------------------------------------------

inline constexpr quint32 FrameMagic = 0x44525643; // "CVRD"
inline constexpr int FrameHeadSize = 16;

enum class FrameKind : quint32 { Request = 1, Progress = 2, Answer = 3, Pixels = 4, Ready = 5 };

enum class Operation : quint32 {
    InfoFile = 1,
    InfoData,
    DecodeFile,
    DecodeData,
    Rights,
    DicomFile,
    DicomData,
};

// Requests are bounded by what a caller may hand over (device items of a few hundred MB);
// answers other than pixels by the embedded pictures and profiles they carry.
inline constexpr quint64 MaxRequestBytes = quint64(1) << 30;
inline constexpr quint64 MaxAnswerBytes = quint64(256) << 20;

struct Request
{
    Operation operation = Operation::InfoFile;
    QString path;
    QByteArray data;
    bool readThumbnail = true;
    DecodeOptions decode; // without its cancel flag; progress is asked by wantProgress
    bool wantProgress = false;
    qint64 timeLimitMs = 0; // the parent's limit; the helper ends itself a little after it
    ReaderTestHook hook = ReaderTestHook::None;
};

QByteArray EncodeRequest(const Request& request);
bool DecodeRequest(const QByteArray& bytes, Request& request);

QByteArray EncodeInfo(const ImageInfo& info);
bool DecodeInfo(const QByteArray& bytes, ImageInfo& info);

// The decode result without its pixels; the picture's width, height and format go with it.
QByteArray EncodeDecodeResult(const DecodeResult& result);
struct PictureHead
{
    int width = 0;
    int height = 0;
    QImage::Format format = QImage::Format_Invalid;
};
bool DecodeDecodeResult(const QByteArray& bytes, DecodeResult& result, PictureHead& picture);

// A DICOM read's answer: whether it read, the reason when not, and the elements.
struct DicomAnswer
{
    bool ok = false;
    QString error;
    std::vector<DicomTag> tags;
};
QByteArray EncodeDicom(const DicomAnswer& answer);
bool DecodeDicom(const QByteArray& bytes, DicomAnswer& answer);

QByteArray EncodeRights(const ReaderRights& rights);
bool DecodeRights(const QByteArray& bytes, ReaderRights& rights);

// The 16-byte head of a frame.
QByteArray FrameHead(FrameKind kind, quint64 length);
bool ParseFrameHead(const char* head, FrameKind& kind, quint64& length);

// The formats a helper's picture may have (those the decoders give).
bool IsAnswerFormat(QImage::Format format);

} // namespace Platform::ReaderDetail
