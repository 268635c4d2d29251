/*
 * Turns numeric string ids into display text in one of four languages. A lookup goes from a
 * manager to its translation table, where the id becomes a field index and the field gives a view
 * of static text. The managers live in one state object: its vector owns them, and its global
 * pointer only refers to one of them. The functions that hand out the global manager, the cache or
 * a text by language run the initialization first, which does nothing while the global pointer is
 * set. After a clear, the next such call therefore builds a new global manager.
 */
#include "KVRComps_ThumbsBrowser_RES.h"

#include "KVRComps_ThumbsBrowser_RES_DE.h"
#include "KVRComps_ThumbsBrowser_RES_EN.h"
#include "KVRComps_ThumbsBrowser_RES_ES.h"
#include "KVRComps_ThumbsBrowser_RES_IT.h"

#include <stdexcept>

// ---------------------------------------------------------------------------------------------
// Translation memory

QString TTBTranslateMemory::Text(TTBTranslateMemoryField field) const
{
    if (field < 0 || field >= TTBTranslateMemoryFieldCount)
        return {};
    const std::u16string_view text = (*fTexts)[field];
    // The tables are static: the string refers to them and copies nothing.
    return QString::fromRawData(reinterpret_cast<const QChar*>(text.data()),
                                static_cast<qsizetype>(text.size()));
}

QString TTBTranslateMemory::GetStr(int id) const
{
    const int field = ResStrFieldIndex(id);
    if (field < 0)
        return {};
    return Text(static_cast<TTBTranslateMemoryField>(field));
}

std::unique_ptr<TTBTranslateMemory> CreateTranslateMemory(TKVRCompsLanguage lng)
{
    switch (lng) {
    case kvrLng_EN:
        return std::make_unique<TTBTranslateMemory_EN>();
    case kvrLng_IT:
        return std::make_unique<TTBTranslateMemory_IT>();
    case kvrLng_ES:
        return std::make_unique<TTBTranslateMemory_ES>();
    case kvrLng_DE:
        return std::make_unique<TTBTranslateMemory_DE>();
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Cache state

namespace {

struct TResStrState
{
    TResStrState()
    {
        // The language object must outlive the cache: make sure it exists before the cache, so
        // that at exit it is freed after it.
        KVRComps_Types_Initialization();
    }
    ~TResStrState() { Clear(); }

    void Clear()
    {
        // Reset before the loop, which frees the manager it points to; the initialization also
        // takes a null pointer here as the sign to build a new one.
        global = nullptr;
        // Freed one by one from the back; each manager unsubscribes itself as it goes.
        while (!cache.empty())
            cache.pop_back();
    }

    std::vector<std::unique_ptr<TTBResStrManager>> cache;
    TTBResStrManager* global = nullptr;
};

TResStrState& State()
{
    static TResStrState state;
    return state;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Manager

TTBResStrManager::TTBResStrManager(TKVRCompsLanguage theLanguage, bool bHandleGlobalLanguage)
{
    // Loading comes before subscribing: if the language is refused, the constructor throws and the
    // destructor never runs, so no handler may be registered yet.
    SetLanguage(theLanguage);
    if (bHandleGlobalLanguage)
        KVRCompsGlobal()->Subscribe(GlobalHandler());
}

TTBResStrManager::~TTBResStrManager()
{
    // This also runs for managers that never subscribed, and it must not create the global object
    // just to leave it.
    if (TKVRComps* global = KVRCompsGlobalIfCreated())
        global->Unsubscribe(GlobalHandler());
}

TKVRCompsNotificationEvent TTBResStrManager::GlobalHandler()
{
    return TKVRCompsNotificationEvent(this, &TTBResStrManager::GlobalLanguageChanged);
}

void TTBResStrManager::SetLanguage(TKVRCompsLanguage lng)
{
    // A new manager already has fLanguage at kvrLng_EN, so without the ftm test an English manager
    // would return here with no table loaded.
    if (lng == fLanguage && ftm)
        return;
    fLanguage = lng;
    auto table = CreateTranslateMemory(lng);
    const bool recognized = table != nullptr;
    if (!recognized)
        table = CreateTranslateMemory(kvrLng_EN);
    // The fallback table is in place before the throw, so GetStr can use ftm without a null check.
    ftm = std::move(table);
    if (!recognized)
        throw std::invalid_argument("Language Not Recognized");
}

QString TTBResStrManager::GetStr(int id) const
{
    return ftm->GetStr(id);
}

void TTBResStrManager::GlobalLanguageChanged(TKVRComps* /*Sender*/,
                                             TKVRCompsNotificationType NotifyType)
{
    if (NotifyType == kvrNotTyp_Lang)
        SetLanguage(KVRCompsGlobal()->Language());
}

int TTBResStrManager::RegisterInCache(std::unique_ptr<TTBResStrManager>& manager)
{
    if (!manager)
        return -1;
    const int index = TB_ResStrCacheIndexOf(manager->Language());
    if (index >= 0)
        return index;
    auto& cache = State().cache;
    cache.push_back(std::move(manager));
    return static_cast<int>(cache.size()) - 1;
}

// ---------------------------------------------------------------------------------------------
// Global manager and cache

TTBResStrManager* TB_GlobalResStrManager()
{
    KVRComps_ThumbsBrowser_RES_Initialization();
    return State().global;
}

const std::vector<std::unique_ptr<TTBResStrManager>>& TB_ResStrManagerCache()
{
    KVRComps_ThumbsBrowser_RES_Initialization();
    return State().cache;
}

int TB_ResStrCacheIndexOf(TKVRCompsLanguage language)
{
    const auto& cache = State().cache;
    // Languages are read live because the global manager changes its own in place. With a global
    // English manager at 0 and an Italian one at 1, a switch to Italian makes both match and 0 is
    // returned, while English then gives -1.
    for (size_t i = 0; i < cache.size(); ++i) {
        if (cache[i]->Language() == language)
            return static_cast<int>(i);
    }
    return -1;
}

QString TB_GetResStrLang(TKVRCompsLanguage language, int id)
{
    KVRComps_ThumbsBrowser_RES_Initialization();
    int index = TB_ResStrCacheIndexOf(language);
    if (index < 0) {
        // An unknown language throws here, before anything is cached for it.
        auto manager = std::make_unique<TTBResStrManager>(language, false);
        index = TTBResStrManager::RegisterInCache(manager);
    }
    return State().cache[index]->GetStr(id);
}

void TB_ResStrCacheClear()
{
    State().Clear();
}

void KVRComps_ThumbsBrowser_RES_Initialization()
{
    auto& state = State();
    if (state.global)
        return;
    auto manager = std::make_unique<TTBResStrManager>(KVRCompsGlobal()->Language(), true);
    // The plain pointer is taken first because a successful registration moves the manager out and
    // leaves the unique_ptr empty.
    TTBResStrManager* global = manager.get();
    TTBResStrManager::RegisterInCache(manager);
    // When a cached manager already has the language, the global one still joins the cache:
    // the cache owns every manager, the global one included.
    if (manager)
        state.cache.push_back(std::move(manager));
    state.global = global;
}

void KVRComps_ThumbsBrowser_RES_Finalization()
{
    TB_ResStrCacheClear();
}
