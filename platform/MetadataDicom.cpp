#include "MetadataDicom.h"

#include <QFile>
#include <QStringDecoder>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcistrmb.h>
#include <dcmtk/dcmdata/dctk.h>
#include <dcmtk/oflog/oflog.h>

#include <cstring>

namespace Platform {

namespace {

constexpr Uint32 DicomValueLimit = 4096;
constexpr int DicomDepthLimit = 16;

void SetError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

// A value's text: UTF-8 when it is valid UTF-8, else Latin-1.
QString ValueText(const OFString& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QByteArrayView view(bytes.c_str(), qsizetype(bytes.length()));
    QString text = decoder.decode(view);
    if (decoder.hasError())
        text = QString::fromLatin1(view);
    return text;
}

bool IsBinaryVr(DcmEVR vr)
{
    switch (vr) {
    case EVR_OB:
    case EVR_OD:
    case EVR_OF:
    case EVR_OL:
    case EVR_OV:
    case EVR_OW:
    case EVR_UN:
    case EVR_ox:
    case EVR_px:
    case EVR_pixelSQ:
    case EVR_pixelItem:
    case EVR_UNKNOWN:
    case EVR_UNKNOWN2B:
        return true;
    default:
        return false;
    }
}

void CollectDicom(DcmItem* item, std::vector<DicomTag>& out, int depth)
{
    if (!item || depth > DicomDepthLimit) {
        return;
    }
    const unsigned long count = item->card();
    for (unsigned long i = 0; i < count; ++i) {
        DcmElement* element = item->getElement(i);
        if (!element) {
            continue;
        }
        DcmTag tag = element->getTag();
        DicomTag result;
        result.key
            = QString::asprintf("(%04X,%04X)", unsigned(tag.getGTag()), unsigned(tag.getETag()));
        const char* name = tag.getTagName();
        QString description = (name && std::strcmp(name, DcmTag_ERROR_TagName) != 0)
            ? QString::fromLatin1(name)
            : QString();
        if (description.startsWith(QLatin1String("RETIRED_"))) {
            result.deprecated = true;
            description = description.mid(8);
        }
        result.description = description;
        result.proprietary = tag.isPrivate();
        const DcmEVR vr = element->ident();
        if (vr == EVR_SQ) {
            auto* sequence = static_cast<DcmSequenceOfItems*>(element);
            const unsigned long items = sequence->card();
            for (unsigned long j = 0; j < items; ++j) {
                CollectDicom(sequence->getItem(j), result.children, depth + 1);
            }
        } else if (!IsBinaryVr(vr) && element->getLengthField() <= DicomValueLimit
                   && element->valueLoaded()) {
            OFString text;
            if (element->getOFStringArray(text).good()) {
                result.value = ValueText(text).trimmed();
            }
        }
        out.push_back(std::move(result));
    }
}

void CollectFile(DcmFileFormat& file, std::vector<DicomTag>& out)
{
    CollectDicom(file.getMetaInfo(), out, 0);
    CollectDicom(file.getDataset(), out, 0);
}

bool ReadFailed(const OFCondition& status, QString* error)
{
    SetError(error,
             QStringLiteral("DICOM file could not be read: %1")
                 .arg(QString::fromLatin1(status.text())));
    return false;
}

// DICOM bytes in memory as DCMTK reads a file: a value longer than the read limit is skipped and
// left to be read when asked for, through a factory that makes the stream again at its place.
// DCMTK's own buffer stream has no such factory, so DCMTK reads every value whole and allocates
// the length its element claims, whatever the bytes hold: a few kilobytes claiming gigabytes.
// The bytes must outlive the stream, its factories and every object read from it.
class DicomMemoryStream : public DcmInputStream
{
public:
    DicomMemoryStream(const char* data, offile_off_t size, offile_off_t offset)
        : DcmInputStream(&m_producer)
        , m_data(data)
        , m_size(size)
    {
        m_producer.setBuffer(data, size);
        m_producer.setEos();
        if (offset > 0)
            skip(offset);
    }

    DcmInputStreamFactory* newFactory() const override
    {
        // Positions in a decompressed stream are not positions in the bytes.
        if (currentProducer() != &m_producer)
            return nullptr;
        return new Factory(m_data, m_size, tell());
    }

private:
    class Factory : public DcmInputStreamFactory
    {
    public:
        Factory(const char* data, offile_off_t size, offile_off_t offset)
            : m_data(data)
            , m_size(size)
            , m_offset(offset)
        {
        }
        DcmInputStream* create() const override
        {
            return new DicomMemoryStream(m_data, m_size, m_offset);
        }
        DcmInputStreamFactory* clone() const override { return new Factory(*this); }
        DcmInputStreamFactoryType ident() const override { return DFT_DcmInputFileStreamFactory; }

    private:
        const char* m_data;
        offile_off_t m_size;
        offile_off_t m_offset;
    };

    DcmBufferProducer m_producer;
    const char* m_data;
    offile_off_t m_size;
};

} // namespace

void InitDicomLibrary()
{
    OFLog::configure(OFLogger::OFF_LOG_LEVEL);
    // Loads the data dictionary now, not on a worker's first file.
    (void)dcmDataDict.rdlock();
    dcmDataDict.rdunlock();
}

bool IsDicomHead(const QByteArray& head)
{
    return head.size() >= 132 && head.mid(128, 4) == "DICM";
}

bool ReadDicomFile(const QString& path, std::vector<DicomTag>& tags, QString* error)
{
    tags.clear();
    DcmFileFormat file;
    // Values longer than the limit stay in the file; they are never listed.
    const OFCondition status = file.loadFile(OFFilename(QFile::encodeName(path).constData()),
                                             EXS_Unknown, EGL_noChange, DicomValueLimit);
    if (status.bad())
        return ReadFailed(status, error);
    CollectFile(file, tags);
    return true;
}

bool ReadDicomBytes(const QByteArray& bytes, std::vector<DicomTag>& tags, QString* error)
{
    tags.clear();
    DicomMemoryStream stream(bytes.constData(), offile_off_t(bytes.size()), 0);
    DcmFileFormat file;
    file.transferInit();
    // Values longer than the limit stay in the bytes; they are never listed.
    const OFCondition status = file.read(stream, EXS_Unknown, EGL_noChange, DicomValueLimit);
    file.transferEnd();
    if (status.bad())
        return ReadFailed(status, error);
    CollectFile(file, tags);
    return true;
}

} // namespace Platform
