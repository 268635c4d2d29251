// The global language object, the string managers and the per-language cache.

#include "KVRComps_ThumbsBrowser_RES.h"
#include "KVRComps_Types.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// A subscriber that records what it was told, in a log shared by several of them.
struct Listener
{
    // The log is borrowed, not owned, so the vector must outlive the listeners that write into it.
    Listener(std::vector<std::string>* log, std::string name)
        : log(log)
        , name(std::move(name))
    {
    }

    void Changed(TKVRComps* Sender, TKVRCompsNotificationType NotifyType)
    {
        // Everything is recorded before onChange runs, so a callback that changes the
        // subscriptions finds this call already in the log.
        log->push_back(name);
        lastSender = Sender;
        lastType = NotifyType;
        // Reading the language back from the sender during the call shows whether the new value
        // was stored before the subscribers were told.
        seenLanguage = Sender ? Sender->Language() : kvrLng_EN;
        if (onChange)
            onChange();
    }
    void Other(TKVRComps*, TKVRCompsNotificationType) { log->push_back(name + ".Other"); }

    // Builds a new event value at each call; two of them count as the same handler because object
    // and routine agree.
    TKVRCompsNotificationEvent Handler() { return { this, &Listener::Changed }; }

    std::vector<std::string>* log;
    std::string name;
    TKVRComps* lastSender = nullptr;
    int lastType = -1;
    TKVRCompsLanguage seenLanguage = kvrLng_EN;
    std::function<void()> onChange;
};

} // namespace

TEST(LanguageObject, SubscribesEachHandlerOnce)
{
    TKVRComps comps;
    EXPECT_EQ(comps.Language(), kvrLng_EN);
    EXPECT_EQ(comps.SubscriberCount(), 0);

    std::vector<std::string> log;
    Listener a(&log, "a");
    Listener b(&log, "b");
    comps.Subscribe(a.Handler());
    // The handler is already listed, so this adds nothing and the count below is one, not two.
    comps.Subscribe(a.Handler());
    comps.Subscribe(TKVRCompsNotificationEvent());
    // An event that names an object but has no routine is ignored just like the empty event above
    // it.
    comps.Subscribe(TKVRCompsNotificationEvent(&a, nullptr, nullptr));
    EXPECT_EQ(comps.SubscriberCount(), 1);

    // Another object with the same routine, or another routine of the same object, is another
    // handler.
    comps.Subscribe(b.Handler());
    comps.Subscribe({ &a, &Listener::Other });
    EXPECT_EQ(comps.SubscriberCount(), 3);
    EXPECT_TRUE(comps.IsSubscribed(a.Handler()));

    comps.Unsubscribe(a.Handler());
    // Taking out a handler that is no longer there, or an empty one, changes nothing: of three
    // subscriptions exactly one goes and two stay.
    comps.Unsubscribe(a.Handler());
    comps.Unsubscribe(TKVRCompsNotificationEvent());
    EXPECT_EQ(comps.SubscriberCount(), 2);
    EXPECT_FALSE(comps.IsSubscribed(a.Handler()));
    EXPECT_TRUE(comps.IsSubscribed({ &a, &Listener::Other }));
}

TEST(LanguageObject, NotifiesInSubscriptionOrderOnlyOnAChange)
{
    TKVRComps comps;
    std::vector<std::string> log;
    Listener a(&log, "a");
    Listener b(&log, "b");
    // Subscribed in reverse order of the names, so the expected "b", "a" can come only from the
    // order of subscription.
    comps.Subscribe(b.Handler());
    comps.Subscribe(a.Handler());

    // A new object is already English, so this is no change and nobody is told.
    comps.SetLanguage(kvrLng_EN);
    EXPECT_TRUE(log.empty());

    comps.SetLanguage(kvrLng_DE);
    EXPECT_EQ(log, (std::vector<std::string> { "b", "a" }));
    EXPECT_EQ(a.lastSender, &comps);
    EXPECT_EQ(a.lastType, kvrNotTyp_Lang);
    EXPECT_EQ(a.seenLanguage, kvrLng_DE);

    comps.SetLanguage(kvrLng_DE);
    EXPECT_EQ(log.size(), 2u);
}

TEST(LanguageObject, NotifiesASnapshotOfItsSubscribers)
{
    TKVRComps comps;
    std::vector<std::string> log;
    Listener a(&log, "a");
    // Held by pointer so that the callback below can destroy it in the middle of a notification; a
    // call to it afterwards would use freed memory.
    auto b = std::make_unique<Listener>(&log, "b");
    Listener c(&log, "c");
    Listener late(&log, "late");
    comps.Subscribe(a.Handler());
    comps.Subscribe(b->Handler());
    comps.Subscribe(c.Handler());

    // The first subscriber makes the second go away and brings a new one in; the one gone is not
    // called, the new one waits for the next change.
    a.onChange = [&] {
        // Unsubscribing has to come before the reset, because the handler is built from the
        // listener that the reset destroys.
        comps.Unsubscribe(b->Handler());
        b.reset();
        comps.Subscribe(late.Handler());
    };
    // At the start the list is a, b, c. While a is told, b leaves and late joins, so the log gets
    // "a" and "c".
    comps.SetLanguage(kvrLng_IT);
    EXPECT_EQ(log, (std::vector<std::string> { "a", "c" }));

    // A subscriber that unsubscribes itself while it is being told.
    log.clear();
    // The callback must not run again: b is null by now and it would be dereferenced.
    a.onChange = nullptr;
    c.onChange = [&] { comps.Unsubscribe(c.Handler()); };
    // The list is now a, c, late. All three are told, although c leaves during its own call, and
    // two remain.
    comps.SetLanguage(kvrLng_ES);
    EXPECT_EQ(log, (std::vector<std::string> { "a", "c", "late" }));
    EXPECT_EQ(comps.SubscriberCount(), 2);
}

TEST(LanguageObject, ASubscriptionEndsWithItsHolder)
{
    TKVRComps* global = KVRCompsGlobal();
    ASSERT_NE(global, nullptr);
    EXPECT_EQ(KVRCompsGlobal(), global);
    // The global object is shared by the whole test program, so the counts are compared with what
    // was there before instead of with zero.
    const int before = global->SubscriberCount();

    std::vector<std::string> log;
    Listener a(&log, "a");
    {
        TKVRCompsSubscription subscription(a.Handler());
        EXPECT_EQ(global->SubscriberCount(), before + 1);
        // Moving hands the subscription over without adding a second one. When the block ends both
        // holders are destroyed, and the count must fall by one only.
        TKVRCompsSubscription moved(std::move(subscription));
        EXPECT_EQ(global->SubscriberCount(), before + 1);
        // This reaches the listener only if the global language is not Spanish yet, so tests that
        // change it set it back to English.
        global->SetLanguage(kvrLng_ES);
    }
    EXPECT_EQ(global->SubscriberCount(), before);
    // The holder is gone, so this change must not reach the log; it also leaves English for the
    // tests that follow.
    global->SetLanguage(kvrLng_EN);
    EXPECT_EQ(log, (std::vector<std::string> { "a" }));
}

TEST(StringManager, AnswersIdsInItsLanguage)
{
    TTBResStrManager manager(kvrLng_EN, false);
    EXPECT_EQ(manager.Language(), kvrLng_EN);
    EXPECT_EQ(manager.GetStr(1001), QStringLiteral("Name ->"));
    // Ids without a text, zero and negative ones included, give an empty string instead of an
    // error.
    for (int id : { 0, 1000, 9000, -5 })
        EXPECT_TRUE(manager.GetStr(id).isEmpty()) << id;

    const struct
    {
        TKVRCompsLanguage language;
        // Kept as UTF-8 bytes because the Spanish text has an accented letter; the loop decodes it
        // with fromUtf8 before comparing.
        const char* text2006;
    } rows[] = { { kvrLng_IT, "Comuni" },
                 { kvrLng_ES, "Común" },
                 { kvrLng_DE, "Allgemein" },
                 { kvrLng_EN, "Common" } };
    for (const auto& row : rows) {
        manager.SetLanguage(row.language);
        EXPECT_EQ(manager.Language(), row.language);
        EXPECT_EQ(manager.GetStr(2006), QString::fromUtf8(row.text2006));
    }

    // The same language keeps the table it has.
    const TTBTranslateMemory* table = manager.tm();
    // The loop ended with English, so this repeats the current language and the table pointer must
    // not move.
    manager.SetLanguage(kvrLng_EN);
    EXPECT_EQ(manager.tm(), table);
}

TEST(StringManager, RefusesAnUnknownLanguageButStaysUsable)
{
    TTBResStrManager manager(kvrLng_DE, false);
    // A value outside the four languages of the table above, to reach the branch that throws.
    const auto bad = static_cast<TKVRCompsLanguage>(7);
    try {
        manager.SetLanguage(bad);
        FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Language Not Recognized");
    }
    // The refused value is stored all the same, and the texts come from the English table, not
    // from the German one the manager had before.
    EXPECT_EQ(manager.Language(), bad);
    EXPECT_EQ(manager.GetStr(2006), QStringLiteral("Common"));

    // The constructor makes the same check, so no manager can be created with an unknown language.
    EXPECT_THROW(TTBResStrManager(static_cast<TKVRCompsLanguage>(-1), true), std::invalid_argument);
}

TEST(StringManager, FollowsTheGlobalLanguageWhenAsked)
{
    TKVRComps* global = KVRCompsGlobal();
    // Starting from English makes the switch to German below a real change; setting the same
    // language again would notify nobody.
    global->SetLanguage(kvrLng_EN);
    const int before = global->SubscriberCount();
    {
        TTBResStrManager follower(kvrLng_EN, true);
        TTBResStrManager loner(kvrLng_ES, false);
        // Two managers exist but only the one created with true has subscribed.
        EXPECT_EQ(global->SubscriberCount(), before + 1);

        global->SetLanguage(kvrLng_DE);
        EXPECT_EQ(follower.Language(), kvrLng_DE);
        EXPECT_EQ(follower.GetStr(6001), QStringLiteral("Titel"));
        EXPECT_EQ(loner.Language(), kvrLng_ES);
        global->SetLanguage(kvrLng_EN);
        EXPECT_EQ(follower.GetStr(6001), QStringLiteral("Title"));
    }
    // Each manager unsubscribes as it goes, followers or not.
    EXPECT_EQ(global->SubscriberCount(), before);
}

// The cache starts from the state of a fresh start: global language English, only the global
// manager cached.
class LanguageCache : public ::testing::Test
{
protected:
    // The order matters: the cache is emptied first, so that the initialization puts back the
    // global manager alone and every test sees it at index 0.
    void SetUp() override
    {
        KVRCompsGlobal()->SetLanguage(kvrLng_EN);
        TB_ResStrCacheClear();
        // Holds only if no earlier test left a subscription behind; the exact counts in the tests
        // below rely on it.
        EXPECT_EQ(KVRCompsGlobal()->SubscriberCount(), 0);
        KVRComps_ThumbsBrowser_RES_Initialization();
    }
    // Runs after a failed test as well, so a failure halfway does not pass its language or its
    // cached managers on to the next test.
    void TearDown() override
    {
        KVRCompsGlobal()->SetLanguage(kvrLng_EN);
        TB_ResStrCacheClear();
    }

    static int CacheSize() { return static_cast<int>(TB_ResStrManagerCache().size()); }
};

TEST_F(LanguageCache, StartsWithTheGlobalManager)
{
    TTBResStrManager* global = TB_GlobalResStrManager();
    ASSERT_NE(global, nullptr);
    EXPECT_EQ(CacheSize(), 1);
    EXPECT_EQ(TB_ResStrManagerCache()[0].get(), global);
    EXPECT_EQ(global->Language(), kvrLng_EN);
    // The one subscriber is the global manager itself, which follows the global language.
    EXPECT_EQ(KVRCompsGlobal()->SubscriberCount(), 1);
    EXPECT_EQ(TB_ResStrCacheIndexOf(kvrLng_EN), 0);
    EXPECT_EQ(TB_ResStrCacheIndexOf(kvrLng_IT), -1);
    EXPECT_EQ(TB_ResStrCacheIndexOf(kvrLng_DE), -1);
}

TEST_F(LanguageCache, MakesOneManagerPerLanguageOnDemand)
{
    struct Step
    {
        TKVRCompsLanguage language;
        int id;
        const char* text;
        int cacheSize;
        int index;
    };
    // German is not cached at first, so it is appended at index 1 and the size becomes 2; asking
    // again reuses it. English is found at 0, Spanish and Italian are appended at 2 and 3. An
    // unknown id gives an empty text and adds no manager.
    const Step steps[] = {
        { kvrLng_DE, 6001, "Titel", 2, 1 }, { kvrLng_DE, 6001, "Titel", 2, 1 },
        { kvrLng_EN, 6001, "Title", 2, 0 }, { kvrLng_ES, 8058, "Título (Windows)", 3, 2 },
        { kvrLng_IT, 4001, "Data:", 4, 3 }, { kvrLng_DE, 3004, "Dateien werden kopiert..", 4, 1 },
        { kvrLng_IT, 9000, "", 4, 3 },
    };
    for (const Step& step : steps) {
        EXPECT_EQ(TB_GetResStrLang(step.language, step.id), QString::fromUtf8(step.text))
            << step.id;
        EXPECT_EQ(CacheSize(), step.cacheSize) << step.id;
        EXPECT_EQ(TB_ResStrCacheIndexOf(step.language), step.index) << step.id;
    }
    // The managers made for the lookups do not follow the global language.
    EXPECT_EQ(KVRCompsGlobal()->SubscriberCount(), 1);
    EXPECT_EQ(TB_GlobalResStrManager()->Language(), kvrLng_EN);
    EXPECT_EQ(TB_GlobalResStrManager()->GetStr(1001), QStringLiteral("Name ->"));
}

TEST_F(LanguageCache, AGlobalChangeLeavesTheCacheToTheOtherManagers)
{
    KVRCompsGlobal()->SetLanguage(kvrLng_IT);
    TTBResStrManager* global = TB_GlobalResStrManager();
    EXPECT_EQ(global->Language(), kvrLng_IT);
    EXPECT_EQ(global->GetStr(1001), QStringLiteral("Nome ->"));
    // The global manager switched to Italian in place, so the entry at index 0 no longer answers
    // for English.
    EXPECT_EQ(TB_ResStrCacheIndexOf(kvrLng_EN), -1);

    EXPECT_EQ(TB_GetResStrLang(kvrLng_EN, 1001), QStringLiteral("Name ->"));
    EXPECT_EQ(CacheSize(), 2);
    EXPECT_EQ(TB_ResStrCacheIndexOf(kvrLng_EN), 1);
    EXPECT_EQ(TB_ResStrCacheIndexOf(kvrLng_IT), 0);

    // Two cached managers with one language: the first in the list answers.
    KVRCompsGlobal()->SetLanguage(kvrLng_EN);
    EXPECT_EQ(TB_ResStrCacheIndexOf(kvrLng_EN), 0);
    // With the entry at 0 back to English no Italian manager is left, so a third one is made
    // beside the two English ones.
    EXPECT_EQ(TB_GetResStrLang(kvrLng_IT, 1001), QStringLiteral("Nome ->"));
    EXPECT_EQ(CacheSize(), 3);
}

TEST_F(LanguageCache, RegistersOnlyLanguagesNotYetCached)
{
    auto english = std::make_unique<TTBResStrManager>(kvrLng_EN, false);
    // The result is the index of the manager that already serves the language, here the global one
    // at 0.
    EXPECT_EQ(TTBResStrManager::RegisterInCache(english), 0);
    ASSERT_NE(english, nullptr); // left out: the caller keeps it
    EXPECT_EQ(CacheSize(), 1);

    auto spanish = std::make_unique<TTBResStrManager>(kvrLng_ES, false);
    // The address is noted beforehand because the registration empties the unique_ptr.
    TTBResStrManager* raw = spanish.get();
    EXPECT_EQ(TTBResStrManager::RegisterInCache(spanish), 1);
    EXPECT_EQ(spanish, nullptr); // the cache took it
    EXPECT_EQ(TB_ResStrManagerCache()[1].get(), raw);

    std::unique_ptr<TTBResStrManager> none;
    // A null manager is answered with -1 and caches nothing.
    EXPECT_EQ(TTBResStrManager::RegisterInCache(none), -1);
}

TEST_F(LanguageCache, ClearingFreesEveryManagerAndUnsubscribes)
{
    TB_GetResStrLang(kvrLng_DE, 1001);
    auto follower = std::make_unique<TTBResStrManager>(kvrLng_EN, true);
    // The global manager and the follower; the German manager made by the lookup does not
    // subscribe.
    EXPECT_EQ(KVRCompsGlobal()->SubscriberCount(), 2);

    TB_ResStrCacheClear();
    EXPECT_EQ(KVRCompsGlobal()->SubscriberCount(), 1); // only the one outside the cache
    EXPECT_EQ(TB_ResStrCacheIndexOf(kvrLng_DE), -1);

    // A later use finds a new global manager, never a freed one.
    TTBResStrManager* global = TB_GlobalResStrManager();
    ASSERT_NE(global, nullptr);
    EXPECT_EQ(global->GetStr(2006), QStringLiteral("Common"));
    EXPECT_EQ(CacheSize(), 1);
    // With the follower gone, the subscriber left is the new global manager, which subscribed when
    // it was made.
    follower.reset();
    EXPECT_EQ(KVRCompsGlobal()->SubscriberCount(), 1);
}

TEST_F(LanguageCache, AnUnknownLanguageCachesNothing)
{
    // The exception reaches the caller and no half-made entry stays in the list.
    EXPECT_THROW(TB_GetResStrLang(static_cast<TKVRCompsLanguage>(4), 1001), std::invalid_argument);
    EXPECT_EQ(CacheSize(), 1);
}
