// The settings hive file: its text parsed, written and parsed again (what is written must read
// back as written), then read as the user's hive by the settings model, and changed once (a save
// over a file that had unreadable lines keeps its old text beside it).

#include "FuzzSupport.h"
#include "Registry.h"

#include "CV_Engine.h"
#include "CV_Observer_Types.h"

#include <QDir>
#include <QFile>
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
    RegistryTree tree;
    tree.Parse(text);
    const QByteArray written = tree.Serialize();
    RegistryTree again;
    if (again.Parse(written) != 0 || again.Serialize() != written)
        std::abort();

    // As the user's hive, replaced whole (a new file, as another program's save makes it).
    const QString path = DefaultHivePath();
    QFile::remove(path + QStringLiteral(".bad"));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit())
        std::abort();
    TCV_Engine engine;
    TCV_Observer observer(&engine);
    observer.ReadReg();
    CurrentUserHive().Modify([](RegistryTree& t) {
        RegKey* key = t.Create(QStringLiteral("Software\\Fuzz"));
        if (!key)
            return false;
        RegValue value;
        value.name = QStringLiteral("Touched");
        value.type = RegDataType::Integer;
        value.dword = 1;
        return key->SetValue(value);
    });
    return 0;
}
