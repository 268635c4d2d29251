// DICOM fields over DCMTK, from bytes in memory and from a file. An input without the DICOM
// preamble is given one (128 bytes and "DICM"), so that every input reaches the parser.

#include "FuzzSupport.h"
#include "Metadata.h"
#include "ReaderPrivate.h"

using namespace Platform;

namespace {

void Walk(const std::vector<DicomTag>& tags)
{
    for (const DicomTag& tag : tags) {
        (void)tag.key.size();
        Walk(tag.children);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    FuzzSupport::Init(argc, argv);
    // The readers the helper runs, run here as the helper runs them: no helper is started.
    Platform::ReaderDetail::SetReadsInThisProcess();
    InitMetadataLibrary();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QByteArray bytes = FuzzSupport::Bytes(data, size);
    if (bytes.size() < 132 || bytes.mid(128, 4) != "DICM")
        bytes = QByteArray(128, '\0') + "DICM" + bytes;
    FileMetadata metadata;
    if (ReadMetadata(bytes, metadata))
        Walk(metadata.DicomTags());
    const QString path = FuzzSupport::WriteFile(QStringLiteral("scan.dcm"), bytes);
    FileMetadata fromFile;
    if (ReadMetadataFromFile(path, fromFile))
        Walk(fromFile.DicomTags());
    return 0;
}
