// A record of the thumbnail cache as another program (or a damaged file) may have left it: every
// field of any SQLite type and value, the picture any bytes, then looked up and read by the cache
// as a loading run does.

#include "FuzzSupport.h"

#include "Db.h"
#include "KVRComps_ThumbsBrowser_DB.h"

#include <QDir>

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <memory>

using namespace Platform;

namespace {

struct CacheState
{
    std::shared_ptr<TThumbsBrowser_DB> cache;
    DbConnection writer;
};

// Never deleted: libFuzzer ends the process with exit(), after which the cache's shared engine
// may be gone before this state would be.
CacheState& Cache()
{
    static CacheState* state = new CacheState;
    return *state;
}

const char* const Fields[] = {
    "DBKind",        "DBVersion",      "Path",          "FileName_Full", "FileDate",
    "ExifFileDate",  "ExifXPTitle",    "ExifXPAuthor",  "ExifXPComments", "ExifOrientation",
    "HashMD5",       "MetaTagsVersion", "Keywords",     "Rating",        "TopTitle",
    "BottomTitle",   "HasExif",        "HasIptc",       "HasDicom",      "HasXmp",
    "MetaDataSaved", "SyncFieldsSaved", "FileSize",     "Picture_Res",   "Picture_Width",
    "Picture_Height", "ThumbSize",
};

const QString Key = QStringLiteral("/pictures/IMG_0001.JPG|2008-05-30 15:56:01|123456");

void BindAny(DbStatement& q, int index, FuzzedDataProvider& in)
{
    switch (in.ConsumeIntegralInRange(0, 4)) {
    case 0:
        (void)q.BindNull(index);
        break;
    case 1:
        (void)q.BindInt64(index, in.ConsumeIntegral<qint64>());
        break;
    case 2:
        (void)q.BindDouble(index, in.ConsumeFloatingPoint<double>());
        break;
    case 3:
        (void)q.BindText(index, QString::fromStdString(in.ConsumeRandomLengthString(24)));
        break;
    default:
        (void)q.BindBlob(index, QByteArray::fromStdString(in.ConsumeRandomLengthString(24)));
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    FuzzSupport::Init(argc, argv);
    CacheState& state = Cache();
    const QString folder = FuzzSupport::Root() + QStringLiteral("cache/thumbs");
    QDir().mkpath(folder);
    state.cache = std::make_shared<TThumbsBrowser_DB>();
    if (!state.cache->SetDBLocation(folder) || !state.cache->SetDBActive(true)
        || !state.cache->Start())
        std::abort();
    if (!state.writer.Open(state.cache->TableFileName(), DbOpenMode::ReadWrite, 5000).IsOk())
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The last 256 bytes give the fields; the rest is the stored picture.
    const size_t steer = std::min<size_t>(size, 256);
    FuzzedDataProvider in(data + size - steer, steer);
    const QByteArray picture = FuzzSupport::Bytes(data, size - steer);

    CacheState& state = Cache();
    QString names = QStringLiteral("\"IDString\", \"Thumb\"");
    QString marks = QStringLiteral("?, ?");
    for (const char* field : Fields) {
        names += QStringLiteral(", \"%1\"").arg(QLatin1String(field));
        marks += QStringLiteral(", ?");
    }
    DbStatement insert = state.writer.Prepare(
        QStringLiteral("INSERT INTO \"TBthumbs\" (%1) VALUES (%2)").arg(names, marks));
    if (!insert.IsValid())
        std::abort();
    (void)insert.BindText(1, Key);
    (void)insert.BindBlob(2, picture);
    int index = 3;
    for (size_t i = 0; i < std::size(Fields); ++i)
        BindAny(insert, index++, in);
    if (insert.Step() != DbStatement::Done)
        std::abort();

    const QUuid session = state.cache->BaseSessionGuid();
    const TTB_DB_ThumbExistResult found
        = state.cache->ThumbExistsinDB(session, nullptr, Key, in.ConsumeIntegralInRange(16, 400));
    if (found.MatchType != TERcdDoesntExist && found.MatchType != TEUnknown) {
        TTB_DB_ThumbValues values;
        values.Unique_Name = Key;
        state.cache->ThumbRetrieveFromDB(session, values, false,
                                         [](TTB_DB_ThumbValues&) {});
    }
    state.cache->DeleteRcd(session, Key);
    return 0;
}
