// Preset files (INI): a file read, counted and imported into both preset sets, and every
// imported preset read back as the import settings and the filter take it.

#include "FuzzSupport.h"
#include "IniFile.h"
#include "Registry.h"

#include "CV_Engine.h"
#include "CV_Types.h"

#include <QDir>
#include <QFile>

using namespace Platform;

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    FuzzSupport::Init(argc, argv);
    QDir().mkpath(QFileInfo(DefaultHivePath()).path());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Every input starts from an empty hive.
    QFile::remove(DefaultHivePath());
    IniFile ini;
    ini.Parse(FuzzSupport::Bytes(data, size));
    ini.Text();

    TCV_Engine engine;
    TCV_RegPresets_Settings& settings = engine.RegPresets();
    settings.PresetSectionsCount(ini);
    if (settings.ImportPresetsFromIni(ini) > 0) {
        for (int i = 0; i < settings.MaxCount; ++i) {
            if (settings.PresetExists(i))
                engine.Reg_ReadPreset(i);
        }
    }

    TCV_RegPresets_Filters filters;
    filters.PresetSectionsCount(ini);
    if (filters.ImportPresetsFromIni(ini) > 0) {
        for (int i = 0; i < filters.MaxCount; ++i) {
            if (!filters.PresetExists(i))
                continue;
            const QString key = filters.PresetGetKey(i);
            TCV_SearchCompareFilter filter;
            filter.Reg_Read(key);
            TCV_FileFormats formats;
            formats.Reg_Read(key + QStringLiteral("\\Filter File Formats"), false);
        }
    }
    return 0;
}
