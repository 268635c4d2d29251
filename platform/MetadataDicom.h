#pragma once

// DICOM elements read with DCMTK: a file on disk or its bytes in memory give the list of its
// elements. This file stands alone (Qt Core and DCMTK only), so that a program of its own can
// read DICOM files with it.

#include <QByteArray>
#include <QString>

#include <vector>

namespace Platform {

// One DICOM element as listed for the user.
struct DicomTag
{
    QString key; // "(0010,0010)"
    QString description; // the dictionary's name; empty for a tag the dictionary does not know
    QString value; // the value as text, trimmed; empty for binary or very long values
    bool deprecated = false; // retired from the standard
    bool proprietary = false; // a private (odd group) tag
    std::vector<DicomTag> children; // for a sequence: the elements of its items, in order
};

// Mutes DCMTK's log and loads its data dictionary. Meant to run once on the main thread before
// any worker reads a file; the readers work without it too (DCMTK then loads the dictionary on
// its first use).
void InitDicomLibrary();

// True when a file's first bytes (132 or more) are those of a DICOM file ("DICM" at 128).
bool IsDicomHead(const QByteArray& head);

// The elements of the DICOM file at `path`, the file meta information's first, then the data
// set's, sequences with their items' elements as children. Values longer than 4 KB stay unread.
// False with the reason when DCMTK cannot read the file.
bool ReadDicomFile(const QString& path, std::vector<DicomTag>& tags, QString* error = nullptr);
// The same for a file held in memory.
bool ReadDicomBytes(const QByteArray& bytes, std::vector<DicomTag>& tags,
                    QString* error = nullptr);

} // namespace Platform
