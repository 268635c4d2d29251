// The custom formats as the settings hive holds them: the hive file read, then the formats read
// in the full layout (one sub-key per format) and in the simple one (one value per format), as
// the settings model and the older versions' keys give them.

#include "FuzzSupport.h"
#include "Registry.h"

#include "CV_Types.h"

#include <QDir>
#include <QSaveFile>

#include <cstdlib>

using namespace Platform;

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    FuzzSupport::Init(argc, argv);
    QDir().mkpath(QFileInfo(DefaultHivePath()).path());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray text = FuzzSupport::Bytes(data, size);
    QSaveFile file(DefaultHivePath());
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit())
        std::abort();
    TCV_FileFormats formats;
    formats.Reg_Read(QStringLiteral("TCV_Observer\\Custom File Formats"), false);
    formats.GetFilter();
    TCV_FileFormats simple;
    simple.Reg_Read(QStringLiteral("TCV_Observer\\Custom File Formats"), true);
    simple.GetFilter();
    return 0;
}
