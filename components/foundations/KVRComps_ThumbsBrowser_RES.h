#pragma once

// The string manager of the thumbnail component: the text of a numeric string id in one of the
// four languages, the global manager that follows the global language, and a per-language cache
// of managers for texts in another language.
//
// The texts are static tables (one module per language, generated from one source table); a
// lookup takes no lock and allocates nothing: the QString it gives refers to the static text.
// Used from the main thread only.

#include "KVRComps_ThumbsBrowser_RES_Fields.h"
#include "KVRComps_Types.h"

#include <QString>

#include <memory>
#include <vector>

// True when no text of the table is empty.
constexpr bool TranslateMemoryComplete(const TTBTranslateMemoryTexts& texts)
{
    for (const auto& text : texts) {
        if (text.empty())
            return false;
    }
    return true;
}

// The field that holds the text of a string id, or -1 when the id has no text.
constexpr int ResStrFieldIndex(int id)
{
    int low = 0;
    int high = TTBTranslateMemoryFieldCount - 1;
    while (low <= high) {
        const int middle = (low + high) / 2;
        if (ResStrIds[middle] == id)
            return middle;
        if (ResStrIds[middle] < id)
            low = middle + 1;
        else
            high = middle - 1;
    }
    return -1;
}

// The texts of one language: one text per field (TTBTranslateMemory_EN, _IT, _ES, _DE fill it).
class TTBTranslateMemory
{
public:
    virtual ~TTBTranslateMemory() = default;
    TTBTranslateMemory(const TTBTranslateMemory&) = delete;
    TTBTranslateMemory& operator=(const TTBTranslateMemory&) = delete;

    // The text of a field, referring to the static table.
    QString Text(TTBTranslateMemoryField field) const;
    // The text of a string id; empty for an id outside the table.
    QString GetStr(int id) const;

protected:
    explicit TTBTranslateMemory(const TTBTranslateMemoryTexts& texts)
        : fTexts(&texts)
    {
    }

private:
    const TTBTranslateMemoryTexts* fTexts;
};

// A new table of the language; null for a value outside the four languages.
std::unique_ptr<TTBTranslateMemory> CreateTranslateMemory(TKVRCompsLanguage lng);

class TTBResStrManager
{
public:
    // Loads the table of theLanguage; with bHandleGlobalLanguage it follows the global language.
    // Throws std::invalid_argument("Language Not Recognized") for a language outside the four.
    TTBResStrManager(TKVRCompsLanguage theLanguage, bool bHandleGlobalLanguage);
    // Unsubscribes from the global language object.
    ~TTBResStrManager();
    TTBResStrManager(const TTBResStrManager&) = delete;
    TTBResStrManager& operator=(const TTBResStrManager&) = delete;

    TKVRCompsLanguage Language() const { return fLanguage; }
    // Replaces the table with the one of lng (nothing when it is already loaded). A value outside
    // the four languages loads the English table, keeps the value and then throws
    // std::invalid_argument("Language Not Recognized"); the manager stays usable.
    void SetLanguage(TKVRCompsLanguage lng);

    // The text of a string id in the manager's language; empty for an id outside the table.
    QString GetStr(int id) const;

    // The table in use (never null).
    const TTBTranslateMemory* tm() const { return ftm.get(); }

    // The handler it subscribes to the global language object: takes the global language.
    void GlobalLanguageChanged(TKVRComps* Sender, TKVRCompsNotificationType NotifyType);

    // Appends the manager to the cache when no cached manager has its language (the cache takes
    // it and `manager` is left empty) and returns its index; otherwise returns the index of the
    // cached one and the caller keeps `manager`. -1 for an empty `manager`.
    static int RegisterInCache(std::unique_ptr<TTBResStrManager>& manager);

private:
    TKVRCompsNotificationEvent GlobalHandler();

    std::unique_ptr<TTBTranslateMemory> ftm;
    TKVRCompsLanguage fLanguage = kvrLng_EN;
};

// The manager that follows the global language (created on first use or by the module's
// start-up, and owned by the cache). Every text of the browser goes through it.
TTBResStrManager* TB_GlobalResStrManager();

// The cached managers in the order they were cached (the global one included).
const std::vector<std::unique_ptr<TTBResStrManager>>& TB_ResStrManagerCache();

// Index of the first cached manager whose current language is `language`; -1 when none.
int TB_ResStrCacheIndexOf(TKVRCompsLanguage language);

// The text of `id` in `language`, from the cached manager of that language (a manager of that
// language is made and cached on first need; it does not follow the global language).
QString TB_GetResStrLang(TKVRCompsLanguage language, int id);

// Frees every cached manager (the global one too) and empties the cache. The next call of
// TB_GlobalResStrManager makes a new global manager.
void TB_ResStrCacheClear();

// Start-up: the cache and the global manager (after KVRComps_Types_Initialization).
// Shut-down: TB_ResStrCacheClear (before KVRComps_Types_Finalization).
void KVRComps_ThumbsBrowser_RES_Initialization();
void KVRComps_ThumbsBrowser_RES_Finalization();
