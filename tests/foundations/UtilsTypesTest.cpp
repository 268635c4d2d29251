/*
 * Checks two kinds of lists, a store of pictures, layout rectangles, captions and option objects,
 * with each test working on objects of its own. The lists differ in ownership: the named list
 * refers to items that live in the test, while the thread list deletes what it holds unless that
 * is switched off, which a counter of live objects makes visible. The gradient and shadow tests
 * follow a kept picture from call to call, so the order of their lines is part of the test. The
 * caption tests lead from a setting through its string id to a text, and the option tests count
 * the calls of a notifier for changed and unchanged values.
 */
#include "KVRComps_ThumbsBrowser_RES.h"
#include "KVRComps_ThumbsBrowser_Utils_Types.h"

#include <QPainter>

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

namespace {

// A bare element for the named list. The tests compare addresses and not the id, so it matters
// that the items do not move while a list refers to them.
struct Item
{
    int id;
};

// Gives the keys in list order, so that one comparison checks count, order and spelling. An item
// added without a key shows up as an empty string.
QStringList Keys(const TNamedList<Item>& list)
{
    QStringList keys;
    for (int i = 0; i < list.Count(); ++i)
        keys << list.GetKey(i);
    return keys;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// TNamedList
// ---------------------------------------------------------------------------------------------

TEST(NamedList, KeysCompareExactlyAndFindTheFirstMatch)
{
    // The items live on the stack, so the list must not delete them.
    Item a { 0 }, A { 1 }, b { 2 };
    TNamedList<Item> list;
    EXPECT_EQ(list.Add("a", &a), 0);
    EXPECT_EQ(list.Add("A", &A), 1);
    EXPECT_EQ(list.Add("b", &b), 2);

    struct Case
    {
        const char* key;
        int index;
    };
    // "B" and "a " differ from a stored key by case or by one blank and must not be found. The
    // empty key is not found either, because no item was added without a key.
    for (const Case& c : { Case { "a", 0 }, Case { "A", 1 }, Case { "b", 2 }, Case { "B", -1 },
                           Case { "", -1 }, Case { "a ", -1 } }) {
        EXPECT_EQ(list.IndexOf(QString::fromLatin1(c.key)), c.index) << c.key;
    }
    Item* got = nullptr;
    EXPECT_TRUE(list.Get("A", &got));
    EXPECT_EQ(got, &A);
    // A failed Get sets the pointer to null; got still held the address of A from the call before.
    EXPECT_FALSE(list.Get("B", &got));
    EXPECT_EQ(got, nullptr);
    EXPECT_EQ(list.GetItems("b"), &b);
    EXPECT_EQ(list.GetItems("x"), nullptr);
    // This overload looks for the item's address and not for a key.
    EXPECT_EQ(list.IndexOf(&A), 1);

    // Two file names that differ only in case are two thumbs.
    list.Delete("a", true);
    // Deleting all matches of "a" must leave "A" alone.
    EXPECT_EQ(Keys(list), QStringList({ "A", "b" }));
}

TEST(NamedList, DuplicateKeysDeleteFirstOrAll)
{
    Item items[5] { { 0 }, { 1 }, { 2 }, { 3 }, { 4 } };
    TNamedList<Item> list;
    list.Add("x", &items[0]);
    list.Add("y", &items[1]);
    list.Add("x", &items[2]);
    // The item still takes a place in the order, and the null string used in the lookup below
    // finds it at 3.
    list.Add(&items[3]); // no key
    list.Add("x", &items[4]);

    EXPECT_EQ(list.IndexOf("x"), 0);
    EXPECT_EQ(list.IndexOf(QString()), 3);
    // Deletes just the first "x". The list is now y, x, no key, x, so the next "x" is at 1 and is
    // items[2].
    list.Delete("x", false);
    EXPECT_EQ(list.IndexOf("x"), 1);
    EXPECT_EQ(list.Items(1), &items[2]);

    // Deletes both remaining "x" entries, although the one without a key stands between them.
    list.Delete("x", true);
    EXPECT_EQ(Keys(list), QStringList({ "y", "" }));
    EXPECT_EQ(list.IndexOf("x"), -1);
    EXPECT_EQ(list.Items(0), &items[1]);
    EXPECT_EQ(list.Items(1), &items[3]);

    // Deleting an unknown key changes nothing and does not throw.
    list.Delete("nothing", true);
    EXPECT_EQ(list.Count(), 2);
}

TEST(NamedList, InsertMoveRemoveAndSetKeyKeepKeysWithTheirItems)
{
    Item items[4] { { 0 }, { 1 }, { 2 }, { 3 } };
    TNamedList<Item> list;
    list.Add("k0", &items[0]);
    list.Add("k1", &items[1]);
    list.Add("k2", &items[2]);
    // A lookup before the insert matters: a position remembered for k2 has to be corrected from 2
    // to 3 afterwards.
    EXPECT_EQ(list.IndexOf("k2"), 2);

    EXPECT_EQ(list.Insert(0, "k3", &items[3]), 0);
    EXPECT_EQ(list.IndexOf("k2"), 3);
    EXPECT_EQ(list.IndexOf("k3"), 0);

    list.Move(0, 3); // k0 k1 k2 k3
    EXPECT_EQ(Keys(list), QStringList({ "k0", "k1", "k2", "k3" }));
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(list.Items(i), &items[i]);
        EXPECT_EQ(list.IndexOf(QStringLiteral("k%1").arg(i)), i);
    }
    // The target index counts after the entry has been taken out: without k3 the list is k0 k1 k2,
    // and k3 then goes to index 1.
    list.Move(3, 1); // k0 k3 k1 k2
    EXPECT_EQ(Keys(list), QStringList({ "k0", "k3", "k1", "k2" }));
    EXPECT_EQ(list.Items(1), &items[3]);
    EXPECT_EQ(list.IndexOf("k1"), 2);

    // Remove gives the index where the item stood, and -1 once it is gone. It takes the key along
    // with the item.
    EXPECT_EQ(list.Remove(&items[3]), 1);
    EXPECT_EQ(list.Remove(&items[3]), -1);
    EXPECT_EQ(list.IndexOf("k3"), -1);
    EXPECT_EQ(list.IndexOf("k2"), 2);

    // A negative index is ignored here, unlike in Delete and Move, which throw for an index
    // outside the list.
    list.SetKey(-1, "ignored");
    list.SetKey(0, "renamed");
    EXPECT_EQ(list.IndexOf("k0"), -1);
    EXPECT_EQ(list.IndexOf("renamed"), 0);

    // Three entries are left, so 0 to 2 are valid for Delete and Move. Insert would also take 3,
    // the end, which makes 4 its first wrong index.
    EXPECT_THROW(list.Delete(7), std::out_of_range);
    EXPECT_THROW(list.Move(0, 3), std::out_of_range);
    EXPECT_THROW(list.Insert(4, "x", nullptr), std::out_of_range);

    TNamedList<Item> copy;
    // Gives the target an entry of its own, to show that Assign replaces the contents and does not
    // append to them.
    copy.Add("old", &items[0]);
    copy.Assign(list);
    EXPECT_EQ(Keys(copy), Keys(list));
    EXPECT_EQ(copy.Items(2), list.Items(2));
    EXPECT_EQ(copy.IndexOf("old"), -1);

    // Clear has to forget the keys as well: k1 must not be found until it is added again, and then
    // at 0 and not at its old place.
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.IndexOf("k1"), -1);
    list.Add("k1", &items[1]);
    EXPECT_EQ(list.IndexOf("k1"), 0);
}

TEST(NamedList, ManyKeysStayConsistentWithTheIndex)
{
    // Sized once and not grown later, because a reallocation would move the items away from the
    // addresses in the list.
    std::vector<Item> items(2000);
    TNamedList<Item> list;
    for (int i = 0; i < 2000; ++i) {
        items[size_t(i)].id = i;
        // Look-ups between adds, as the browser does while it collects thumbs.
        EXPECT_EQ(list.IndexOf(QStringLiteral("IMG_%1.JPG").arg(i)), -1);
        list.Add(QStringLiteral("IMG_%1.JPG").arg(i), &items[size_t(i)]);
        // Looks up an older key after each add, such as IMG_5.JPG at 5 when i is 10, so that
        // earlier positions are tested while the list grows.
        EXPECT_EQ(list.IndexOf(QStringLiteral("IMG_%1.JPG").arg(i / 2)), i / 2);
    }
    EXPECT_EQ(list.IndexOf("img_5.jpg"), -1);
    // Moves 1999 entries one place forward, so the last key has to be found at 1998 instead of
    // 1999.
    list.Delete(0);
    EXPECT_EQ(list.IndexOf("IMG_1999.JPG"), 1998);
}

TEST(NamedList, LookupsStayExactThroughAMixOfChanges)
{
    // Adds, inserts, deletes (by index, key and item), renames, moves and replaced items in a
    // fixed random order; after each step every key, live or gone, is looked up and compared
    // with a plain search of the list.
    std::vector<Item> items(64);
    for (int i = 0; i < 64; ++i)
        items[size_t(i)].id = i;
    // Just 24 different keys for 3000 steps, so that duplicates, renames onto an existing key and
    // lookups of deleted keys come up often.
    const auto keyOf = [](unsigned n) { return QStringLiteral("/p/IMG_%1.JPG").arg(n % 24); };
    // The measure for the test: a search from the front that gives the first match or -1, without
    // any help from the list's own lookup.
    const auto plainIndexOf = [](const TNamedList<Item>& list, const QString& key) {
        for (int i = 0; i < list.Count(); ++i) {
            if (list.GetKey(i) == key)
                return i;
        }
        return -1;
    };
    // The fixed seed gives the same numbers in each run, so a failing step can be repeated.
    std::mt19937 rng(20161217);
    TNamedList<Item> list;
    for (int step = 0; step < 3000; ++step) {
        const unsigned r = rng();
        // With 64 items, the same item may stand in the list more than once and under different
        // keys.
        Item* item = &items[rng() % items.size()];
        const int n = list.Count();
        // An empty list would mean a division by zero. The 0 is a placeholder there, as the cases
        // that use the index check n first.
        const int at = n > 0 ? int(rng() % unsigned(n)) : 0;
        // Adds have two of the nine cases and inserts one more, so that the list does not run
        // empty between the deletes.
        switch (r % 9) {
        case 0:
        case 1:
            list.Add(keyOf(rng()), item);
            break;
        case 2:
            // n + 1 lets the insert position reach the end of the list, which is allowed for
            // Insert but not for the other calls.
            list.Insert(n > 0 ? int(rng() % unsigned(n + 1)) : 0, keyOf(rng()), item);
            break;
        case 3:
            if (n > 0)
                list.Delete(at);
            break;
        case 4:
            // About one in four of these calls deletes all entries with the key, the others just
            // the first.
            list.Delete(keyOf(rng()), rng() % 4 == 0);
            break;
        case 5:
            list.Remove(item);
            break;
        case 6:
            if (n > 0)
                list.SetKey(at, keyOf(rng()));
            break;
        case 7:
            // With fewer than two entries there is nothing to move. Source and target may still be
            // equal.
            if (n > 1)
                list.Move(at, int(rng() % unsigned(n)));
            break;
        case 8:
            // Replaces the item while its key stays, so GetItems must then give the new item.
            if (n > 0)
                list.SetItems(at, item);
            break;
        }
        for (unsigned k = 0; k < 24; ++k) {
            const QString key = keyOf(k);
            const int want = plainIndexOf(list, key);
            // Stops at the first step that differs, since later differences would merely follow
            // from it.
            ASSERT_EQ(list.IndexOf(key), want) << "step " << step << " key " << k;
            if (want >= 0) {
                ASSERT_EQ(list.GetItems(key), list.Items(want));
            }
        }
    }
    TNamedList<Item> copy;
    copy.Assign(list);
    // The copy is compared with a plain search of the original, so both the copied order and the
    // copy's own lookup are tested.
    for (unsigned k = 0; k < 24; ++k)
        EXPECT_EQ(copy.IndexOf(keyOf(k)), plainIndexOf(list, keyOf(k)));
}

// ---------------------------------------------------------------------------------------------
// TThreadObjectList
// ---------------------------------------------------------------------------------------------

namespace {

// Adds itself to a counter when constructed and takes itself off when destroyed, so a test sees
// how many objects are alive. The counter is atomic because objects are created in several
// threads, and it has to outlive them.
struct Tracked
{
    explicit Tracked(std::atomic<int>* alive)
        : fAlive(alive)
    {
        ++*fAlive;
    }
    ~Tracked() { --*fAlive; }
    std::atomic<int>* fAlive;
    bool fValid = true;
};

// Records for each notification how many objects were alive at that moment, together with the
// action. This shows whether the list tells of a deletion before or after it frees the item. The
// alive pointer has to be set before the first item is added, because Notify reads through it.
class NotifyingList : public TThreadObjectList<Tracked>
{
public:
    std::vector<std::pair<int, TListNotification>> events;
    std::atomic<int>* alive = nullptr;
    bool lockFreeDuringNotify = true;

protected:
    void Notify(Tracked* item, TListNotification action) override
    {
        // The item is still alive when the deletion is told.
        events.emplace_back(item->fValid ? alive->load() : -1, action);
        // Notify runs outside the lock: another thread could take it.
        std::thread other([this] {
            if (TryLockList())
                UnlockList();
            else
                lockFreeDuringNotify = false;
        });
        // Waits for the thread, so its write to lockFreeDuringNotify is finished before the test
        // reads the flag.
        other.join();
    }
};

} // namespace

TEST(ThreadObjectList, DuplicatesAreRefusedUnlessAccepted)
{
    std::atomic<int> alive { 0 };
    {
        TThreadObjectList<Tracked> list;
        EXPECT_EQ(list.Duplicates(), dupIgnore);
        EXPECT_TRUE(list.OwnsObjects());
        auto* a = new Tracked(&alive);
        EXPECT_EQ(list.Add(a), 0);
        // A refused item gives -1 instead of an index, and the list neither stores nor frees it.
        EXPECT_EQ(list.Add(a), -1);
        EXPECT_EQ(list.Insert(0, a), -1);
        // dupError refuses in the same way as dupIgnore: the result is -1 and nothing is thrown.
        list.SetDuplicates(dupError);
        EXPECT_EQ(list.Add(a), -1);
        list.SetDuplicates(dupAccept);
        EXPECT_EQ(list.Add(a), 1);
        EXPECT_EQ(list.Count(), 2);
        // Deleting one of the two entries leaves the object alive for the other.
        list.Delete(1);
        EXPECT_EQ(alive, 1);
        EXPECT_EQ(list.Count(), 1);
        EXPECT_THROW(list.Delete(5), std::out_of_range);
        EXPECT_THROW(list.Items(-1), std::out_of_range);
    }
    // The remaining entry frees the object when the list goes out of scope, once for the two
    // entries it had.
    EXPECT_EQ(alive, 0);
}

TEST(ThreadObjectList, NotifyRunsOutsideTheLockBeforeTheItemIsFreed)
{
    // Declared before the list, so that it still exists when the list is destroyed.
    std::atomic<int> alive { 0 };
    NotifyingList list;
    list.alive = &alive;
    auto* a = new Tracked(&alive);
    list.Add(a);
    auto* b = new Tracked(&alive);
    // The list is now b, a, and with the null item below it has three entries, which is why index
    // 1 stands for a.
    list.Insert(0, b);
    list.Add(nullptr); // no notification for a null item
    ASSERT_EQ(list.Count(), 3);
    list.Delete(1); // a
    ASSERT_EQ(list.events.size(), 3u);
    // The numbers are the objects alive at the time: 1 after a was created, 2 after b, and still 2
    // when the deletion of a is told. A notification sent after the delete would show 1.
    EXPECT_EQ(list.events[0], std::make_pair(1, lnAdded));
    EXPECT_EQ(list.events[1], std::make_pair(2, lnAdded));
    EXPECT_EQ(list.events[2], std::make_pair(2, lnDeleted)); // a still alive when told
    EXPECT_EQ(alive, 1);
    EXPECT_TRUE(list.lockFreeDuringNotify);

    // Remove frees the object as Delete does, but it does not notify: the count of events stays at
    // 3.
    EXPECT_EQ(list.Remove(b), 0); // no notification
    EXPECT_EQ(list.events.size(), 3u);
    EXPECT_EQ(alive, 0);
}

TEST(ThreadObjectList, OwnershipCanBeSwitchedOff)
{
    std::atomic<int> alive { 0 };
    // Lives on the stack, so a delete by the list would be an error. It has to stay alive through
    // the whole test.
    Tracked kept(&alive);
    {
        TThreadObjectList<Tracked> list;
        list.SetOwnsObjects(false);
        list.Add(&kept);
        list.Clear();
        // Added again after Clear, so that the destructor of the list meets an entry too and has
        // to leave the object alone.
        list.Add(&kept);
    }
    EXPECT_EQ(alive, 1);
    TThreadObjectList<Tracked> owning;
    owning.Add(new Tracked(&alive));
    owning.Add(new Tracked(&alive));
    owning.Clear();
    // The two owned objects are gone; the one still counted is kept.
    EXPECT_EQ(alive, 1);
}

TEST(ThreadObjectList, ReadsUnderLockListAndConcurrentAdds)
{
    std::atomic<int> alive { 0 };
    TThreadObjectList<Tracked> list;
    constexpr int kThreads = 4;
    constexpr int kPerThread = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kPerThread; ++i) {
                // Each add brings a new object, so the refusal of duplicates takes nothing away
                // from the expected count. The other two calls read the list while other threads
                // change it.
                list.Add(new Tracked(&alive));
                (void)list.Count();
                (void)list.IndexOf(nullptr);
            }
        });
    }
    // All threads have to be finished before the count is read: 4 * 500 = 2000.
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(list.Count(), kThreads * kPerThread);

    {
        // The caller's lock is re-entered by the reads.
        TThreadObjectList<Tracked>::ScopedListLock locked(list);
        // Count locks the list itself while this thread already holds the lock. If the lock could
        // not be taken twice by one thread, the test would hang here.
        EXPECT_EQ(int(locked.List().size()), list.Count());
        EXPECT_EQ(list.IndexOf(locked.List().front()), 0);
        // Starts as true, so the expected false has to come from the other thread.
        bool other = true;
        std::thread t([&] { other = list.TryLockList(); });
        t.join();
        EXPECT_FALSE(other);
    }
    // The comparison gives a negative number, zero or a positive number for the order of the
    // addresses. The objects are distinct, so the sorted neighbours differ strictly.
    list.Sort([](const Tracked* a, const Tracked* b) { return a < b ? -1 : (a > b ? 1 : 0); });
    for (int i = 1; i < list.Count(); ++i)
        EXPECT_LT(list.Items(i - 1), list.Items(i));
    list.Clear();
    EXPECT_EQ(alive, 0);
}

// ---------------------------------------------------------------------------------------------
// TTB_GraphicResources
// ---------------------------------------------------------------------------------------------

TEST(GraphicResources, BuiltInPicturesLoadIntoTheirSlots)
{
    // A new object has none of its 19 slots filled; loading is a separate call.
    TTB_GraphicResources res;
    for (int slot = 0; slot < 19; ++slot)
        EXPECT_FALSE(res.HasResource(slot));
    ASSERT_TRUE(res.LoadFromResources());

    struct Case
    {
        TTB_Thumb_GraphicResourceType slot;
        QSize size;
        bool alpha;
    };
    const Case cases[] = {
        { gr_Checked, { 13, 13 }, false },     { gr_Unchecked, { 13, 13 }, false },
        { gr_Info, { 13, 16 }, true },         { gr_FolderUp, { 128, 128 }, true },
        { gr_RotLeft_Up, { 20, 20 }, false },  { gr_RotLeft_Down, { 20, 20 }, false },
        { gr_RotRight_Up, { 20, 20 }, false }, { gr_RotRight_Down, { 20, 20 }, false },
        { gr_RatingStar, { 20, 20 }, true },   { gr_RatingStarEmpty, { 20, 20 }, true },
    };
    // Size and alpha are fixed per slot: a picture with an alpha channel brings its own
    // transparency, the others are expected without one.
    for (const Case& c : cases) {
        EXPECT_TRUE(res.HasResource(c.slot)) << c.slot;
        EXPECT_EQ(res.Resource(c.slot).size(), c.size) << c.slot;
        EXPECT_EQ(res.Resource(c.slot).hasAlphaChannel(), c.alpha) << c.slot;
    }
    // Loading leaves the background and the rotate strip empty, as they are filled by a caller.
    EXPECT_FALSE(res.HAS_Bg());
    EXPECT_FALSE(res.HAS_Rotatebtns_Strip());
    EXPECT_TRUE(res.HAS_FolderUpLevel());
    // The two check pictures differ (one is ticked).
    EXPECT_NE(res.bmp_Checked(), res.bmp_UnChecked());
}

TEST(GraphicResources, SetResourceCopiesAndClearsOnlyTheFlag)
{
    TTB_GraphicResources res;
    QImage red(4, 4, QImage::Format_RGB32);
    red.fill(QColor(255, 0, 0));
    // One magenta pixel in a red picture tells whether the transparent colour was applied.
    red.setPixelColor(0, 0, QColor(255, 0, 255));

    res.Setbmp_Bg(red); // magenta, flag off: no transparency
    EXPECT_TRUE(res.HAS_Bg());
    EXPECT_EQ(res.bmp_Bg().pixelColor(0, 0).alpha(), 255);
    // Changes the source after the call, which must not show in the slot.
    red.fill(Qt::blue); // the slot holds its own copy
    EXPECT_EQ(res.bmp_Bg().pixelColor(1, 1), QColor(255, 0, 0));

    // The same magenta pixel, now with the flag on: alpha 0 for it and 255 for the red neighbour.
    // The source is a picture from another slot of the same object.
    res.SetResource(gr_ThumbBg, res.bmp_Bg(), QColor(255, 0, 255), true);
    EXPECT_EQ(res.bmp_ThumbBg().pixelColor(0, 0).alpha(), 0);
    EXPECT_EQ(res.bmp_ThumbBg().pixelColor(1, 0).alpha(), 255);

    // A null image takes back the flag alone. HAS_Bg is therefore the question to ask, as the old
    // 4 x 4 picture can still be read.
    res.SetResource(gr_Bg, QImage(), QColor(), false);
    EXPECT_FALSE(res.HAS_Bg());
    EXPECT_EQ(res.bmp_Bg().size(), QSize(4, 4)); // the old picture stays

    // Valid slots are 0 to 18, so 19 and -1 are the nearest wrong ones. They are ignored without
    // an exception.
    res.SetResource(19, red, QColor(), false); // outside the slots: nothing
    res.SetResource(-1, red, QColor(), false);
    EXPECT_TRUE(res.Resource(19).isNull());

    TTB_GraphicResources other;
    other.Assign(res);
    // Assign takes over flag and picture separately: the cleared background stays marked as
    // missing, yet its picture is copied.
    EXPECT_FALSE(other.HAS_Bg());
    EXPECT_TRUE(other.HAS_ThumbBg());
    EXPECT_EQ(other.bmp_Bg().size(), QSize(4, 4));
}

TEST(GraphicResources, RotateStripIsCutIntoFourButtons)
{
    const QColor frames[6] = { Qt::red, Qt::green, Qt::blue, Qt::yellow, Qt::cyan, Qt::gray };
    // Six frames of 20 pixels make the width of 120. Each has a colour of its own, so a button
    // shows which frame it was cut from.
    QImage strip(120, 20, QImage::Format_ARGB32);
    QPainter p(&strip);
    for (int i = 0; i < 6; ++i)
        p.fillRect(i * 20, 0, 20, 20, frames[i]);
    p.fillRect(0, 0, 2, 2, QColor(255, 0, 255)); // magenta corner of frame 0
    // Ends the painting before the strip is handed on, since an image should not be copied while a
    // painter is active on it.
    p.end();

    TTB_GraphicResources res;
    res.SetBMP_Rotatebtns_Strip(strip);
    EXPECT_TRUE(res.HAS_Rotatebtns_Strip());
    struct Case
    {
        TTB_Thumb_GraphicResourceType slot;
        int frame;
    };
    // Four of the six frames are used. Frames 1 and 4, green and cyan, go to none of these
    // buttons.
    for (const Case& c : { Case { gr_RotRight_Up, 0 }, Case { gr_RotLeft_Up, 2 },
                           Case { gr_RotRight_Down, 3 }, Case { gr_RotLeft_Down, 5 } }) {
        EXPECT_TRUE(res.HasResource(c.slot));
        const QImage b = res.Resource(c.slot);
        EXPECT_EQ(b.size(), QSize(20, 20));
        // The centre of the button, well away from the magenta corner and from the neighbouring
        // frames.
        EXPECT_EQ(b.pixelColor(10, 10), frames[c.frame]) << c.slot;
    }
    // Magenta turns transparent in the cut button. The corner covers pixels 0 and 1, so (2, 2) is
    // the first opaque one on the diagonal.
    EXPECT_EQ(res.bmp_RotRight_Up().pixelColor(0, 0).alpha(), 0);
    EXPECT_EQ(res.bmp_RotRight_Up().pixelColor(2, 2).alpha(), 255);

    // A strip narrower than six pixels gives no buttons.
    res.SetBMP_Rotatebtns_Strip(QImage(5, 20, QImage::Format_RGB32));
    EXPECT_FALSE(res.HAS_RotRight_Up());
}

TEST(GraphicResources, GradientIsReusedWithinNinetyPercentRoundedHalfToEven)
{
    TTB_GraphicResources res;
    const QColor black(0, 0, 0), white(255, 255, 255);
    QImage g = res.GetGradientBg(105, 105, black, white, true);
    ASSERT_EQ(g.size(), QSize(105, 105));
    // The last argument chooses the direction: true runs from the first colour at the top to the
    // second at the bottom.
    EXPECT_EQ(g.pixelColor(50, 0), black);
    EXPECT_EQ(g.pixelColor(50, 104), white);
    EXPECT_EQ(g.pixelColor(0, 52).red(), 128); // 255 * 52 / 104 = 127.5 -> 128
    // Within a row the colour does not change, as the gradient runs from top to bottom.
    EXPECT_EQ(g.pixelColor(0, 52), g.pixelColor(104, 52));

    struct Case
    {
        int w, h;
        QSize expected;
    };
    // 90 % of 105 is 94.5, which rounds to 94 (half to even): 94 still reuses the picture.
    for (const Case& c : { Case { 100, 100, { 105, 105 } }, Case { 94, 105, { 105, 105 } },
                           Case { 105, 94, { 105, 105 } } }) {
        EXPECT_EQ(res.GetGradientBg(c.w, c.h, black, white, true).size(), c.expected)
            << c.w << "x" << c.h;
    }
    // 93 is below the limit of 94, so a new picture is drawn and kept in place of the old one. The
    // checks after this depend on that and cannot be reordered.
    EXPECT_EQ(res.GetGradientBg(93, 105, black, white, true).size(), QSize(93, 105));
    // The kept picture is now 93 wide, too narrow for 105, so it is drawn again.
    EXPECT_EQ(res.GetGradientBg(105, 105, black, white, true).size(), QSize(105, 105));
    // 80 is below 90 % of 105 and therefore draws anew, which leaves 80 x 80 as the kept picture
    // for the next line.
    EXPECT_EQ(res.GetGradientBg(80, 80, black, white, true).size(), QSize(80, 80));
    EXPECT_EQ(res.GetGradientBg(81, 80, black, white, true).size(), QSize(81, 80)); // wider
    // Another colour or direction redraws.
    QImage h = res.GetGradientBg(80, 80, black, QColor(255, 0, 0), false);
    EXPECT_EQ(h.size(), QSize(80, 80));
    // With false the gradient runs from left to right: the right edge has the end colour in the
    // top row and in the bottom row.
    EXPECT_EQ(h.pixelColor(79, 0), QColor(255, 0, 0));
    EXPECT_EQ(h.pixelColor(79, 79), QColor(255, 0, 0));
    // A copy handed out earlier stays intact.
    EXPECT_EQ(g.size(), QSize(105, 105));
    // A width of 0 gives a null image.
    EXPECT_TRUE(res.GetGradientBg(0, 10, black, white, true).isNull());
}

TEST(GraphicResources, DropShadowIsReusedForTheSameSize)
{
    TTB_GraphicResources res;
    const QImage s = res.GetDropShadow(100, 50, 3);
    // Twice the longer side plus four times the shadow size: 2 * 100 + 4 * 3 = 212, on both sides
    // of the square.
    ASSERT_EQ(s.size(), QSize(212, 212));
    EXPECT_EQ(s.pixelColor(100, 100), QColor(0, 0, 0, 200));
    EXPECT_EQ(s.pixelColor(0, 0).alpha(), 0);
    EXPECT_EQ(s.pixelColor(211, 211).alpha(), 0);
    // The square starts 2 * 3 = 6 pixels from the border, so this pixel lies where the blur passes
    // from 0 to 200.
    EXPECT_GT(s.pixelColor(6, 100).alpha(), 50); // blurred edge of the square
    EXPECT_LT(s.pixelColor(6, 100).alpha(), 200);

    // Equal cache keys mean the very same picture and not one drawn again with the same contents.
    EXPECT_EQ(res.GetDropShadow(110, 60, 3).cacheKey(), s.cacheKey());
    // The limit is a fifth of twice the longer side: 2 * 130 = 260 allows 52, and the difference
    // is 48.
    EXPECT_EQ(res.GetDropShadow(130, 60, 3).cacheKey(), s.cacheKey()); // |212 - 260| <= 52
    // Another shadow size draws anew, although 110 x 60 had just been served from the kept
    // picture.
    const QImage t = res.GetDropShadow(110, 60, 4);
    EXPECT_EQ(t.size(), QSize(220 + 16, 220 + 16));
    EXPECT_EQ(res.GetDropShadow(140, 60, 4).cacheKey(), t.cacheKey()); // |236 - 280| <= 56
    // 2 * 160 = 320 allows 64, but the difference is 84. The new picture measures 320 + 4 * 4 =
    // 336.
    EXPECT_EQ(res.GetDropShadow(160, 60, 4).size(), QSize(336, 336)); // |236 - 320| > 64
}

TEST(GraphicResources, SharedBetweenThreads)
{
    TTB_GraphicResources res;
    res.LoadFromResources();
    std::atomic<bool> ok { true };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                // The widths run from 40 to 59, shifted per thread, and the direction alternates.
                // The threads therefore keep replacing each other's gradient while they use their
                // own copy of the image.
                const QImage g
                    = res.GetGradientBg(40 + (i + t) % 20, 30, Qt::black, Qt::white, (i & 1) != 0);
                const QImage f = res.BMP_FolderUpLevel();
                // The folder picture is 128 wide. It is read here while other threads write to the
                // background slot of the same object.
                if (g.isNull() || f.width() != 128)
                    ok = false;
                res.Setbmp_Bg(f);
            }
        });
    }
    for (auto& t : threads)
        t.join();
    // The threads report through one atomic flag that can only go from true to false, so a single
    // failure stays visible.
    EXPECT_TRUE(ok);
}

TEST(GraphicResources, SetTransparentColorAddsAnOpaqueAlphaFirst)
{
    // This format has no alpha channel, so one has to be added before a pixel can become
    // transparent.
    QImage img(3, 1, QImage::Format_RGB888);
    img.setPixelColor(0, 0, QColor(1, 2, 3));
    // Differs from the transparent colour by 1 in blue and must stay opaque: the match is exact.
    img.setPixelColor(1, 0, QColor(1, 2, 4));
    img.setPixelColor(2, 0, QColor(1, 2, 3));
    TB_SetTransparentColor(img, QColor(1, 2, 3));
    ASSERT_TRUE(img.hasAlphaChannel());
    EXPECT_EQ(img.pixelColor(0, 0).alpha(), 0);
    EXPECT_EQ(img.pixelColor(1, 0), QColor(1, 2, 4, 255));
    EXPECT_EQ(img.pixelColor(2, 0).alpha(), 0);
    // A null image is accepted and stays null.
    QImage none;
    TB_SetTransparentColor(none, Qt::red);
    EXPECT_TRUE(none.isNull());
}

// ---------------------------------------------------------------------------------------------
// Layout elements and captions
// ---------------------------------------------------------------------------------------------

TEST(LayoutElements, RectHoldsBothEdges)
{
    TTB_Thumb_LayoutElements elements;
    ASSERT_EQ(elements.Count(), 7);
    for (int i = 0; i < 7; ++i) {
        // The position of an element equals the ordinal of its type, so the type can serve as the
        // index.
        EXPECT_EQ(elements.Items(i)->ElementType(), i);
        EXPECT_EQ(elements.Items(i)->Width(), 0);
        EXPECT_EQ(elements.Items(i)->Height(), 0);
    }
    EXPECT_EQ(elements.RatingBox()->ElementType(), leRatingBox);
    EXPECT_EQ(elements.RotateButtons_L()->ElementType(), leRotateButtonLeft);

    // A QRect built from two points contains both of them: 29 - 10 + 1 = 20 wide and 59 - 20 + 1 =
    // 40 high.
    elements.SetRect(leInfoBox, QRect(QPoint(10, 20), QPoint(29, 59)));
    EXPECT_EQ(elements.InfoBox()->Width(), 20);
    EXPECT_EQ(elements.InfoBox()->Height(), 40);
    EXPECT_EQ(elements.GetRect(leInfoBox), QRect(10, 20, 20, 40));

    TTB_Thumb_LayoutElements copy;
    copy.Assign(elements);
    // Assign copies the values into elements of the target and does not share the pointers, so
    // emptying the source below leaves the copy unchanged.
    EXPECT_NE(copy.InfoBox(), elements.InfoBox());
    EXPECT_EQ(copy.InfoBox()->Rect(), elements.InfoBox()->Rect());
    EXPECT_EQ(copy.InfoBox()->Width(), 20);
    elements.SetRect(leInfoBox, QRect());
    EXPECT_EQ(copy.GetRect(leInfoBox), QRect(10, 20, 20, 40));
}

TEST(Captions, SetCaptionAndLookups)
{
    TTB_Thumb_Captions caps;
    caps.Add("a.jpg", cap_ShowFileName);
    caps.Add("one", cap_General);
    caps.Add("two", cap_General);
    // Two captions have this setting. Just the first one is changed, and "two" keeps its text.
    caps.SetCaption("changed", cap_General);
    EXPECT_EQ(caps.GetCaption(1)->Text(), "changed");
    EXPECT_EQ(caps.GetCaption(2)->Text(), "two");
    // No caption has this setting yet, so SetCaption appends one as the fourth.
    caps.SetCaption("2026", cap_ShowDateTime);
    EXPECT_EQ(caps.Count(), 4);
    // The lookup gives the stored caption itself, and null for a setting that is not there.
    EXPECT_EQ(caps.GetCaptionbySetting(cap_ShowDateTime), caps.GetCaption(3));
    EXPECT_EQ(caps.GetCaptionbySetting(cap_ShowFileSize), nullptr);
    caps.Insert(0, "top", cap_ShowTopTitle);
    EXPECT_EQ(caps.GetCaption(0)->CaptionSetting(), cap_ShowTopTitle);
    // Replaces text and setting together and does not insert, so the count stays at 5.
    caps.SetCaptionAt(0, TTB_Thumb_Caption("x", cap_Other1));
    EXPECT_EQ(caps.GetCaption(0)->Text(), "x");
    // With 5 captions the indexes run from 0 to 4, and 5 is the first one that throws.
    EXPECT_THROW(caps.GetCaption(5), std::out_of_range);
}

TEST(Captions, AssignWithoutGeneralCaptionsPutsThemLastOnce)
{
    TTB_Thumb_Captions source;
    source.Add("a.jpg", cap_ShowFileName);
    source.Add("host", cap_General);
    source.Add("2026", cap_ShowDateTime);
    source.Add("other", cap_Other2);

    auto rows = [](const TTB_Thumb_Captions& c) {
        QStringList r;
        for (int i = 0; i < c.Count(); ++i)
            r << c.GetCaption(i)->Text();
        return r;
    };
    TTB_Thumb_Captions target;
    // Must be gone after the first Assign, which replaces the rows.
    target.Add("old", cap_ShowFileSize);
    target.Assign(source);
    EXPECT_EQ(rows(target), QStringList({ "a.jpg", "host", "2026", "other" }));
    // Now the cap_General row moves to the end and appears once. The cap_Other2 row stays ahead of
    // it, although TB_IsGenCaptionSetting counts that setting as general too.
    target.Assign(source, true);
    EXPECT_EQ(rows(target), QStringList({ "a.jpg", "2026", "other", "host" }));
    EXPECT_EQ(target.GetCaption(3)->CaptionSetting(), cap_General);
}

TEST(Captions, GeneralSettingsAndStringIds)
{
    // The general settings are the closed range from cap_General to the last ordinal, so a new
    // setting has to be placed on the right side of cap_General.
    for (int s = 0; s <= int(cap_Other4); ++s)
        EXPECT_EQ(TB_IsGenCaptionSetting(TTB_Thumb_CaptionsSetting(s)), s >= int(cap_General)) << s;
    struct Case
    {
        int setting;
        int id;
    };
    // 0 stands for "no text" and is given for cap_ShowCustomMetaData and for ordinals outside 0 to
    // 28. The ids go from 5023 straight on to 5024, although the ordinals go from 22 to 24.
    for (const Case& c : { Case { cap_ShowFileName, 5001 }, Case { cap_ShowDateTime, 5002 },
                           Case { cap_ShowBottomTitle, 5023 }, Case { cap_ShowCustomMetaData, 0 },
                           Case { cap_General, 5024 }, Case { cap_Other1, 5025 },
                           Case { cap_Other4, 5028 }, Case { -1, 0 }, Case { 29, 0 } }) {
        EXPECT_EQ(TB_CaptionSettingStringId(c.setting), c.id) << c.setting;
    }
    static_assert(TRmNone == 1, "ordinal 0 is a right turn");
}

TEST(Captions, EveryCaptionKindButCustomMetaDataHasAHeaderText)
{
    // The ids skip cap_ShowCustomMetaData: cap_General is 5024, not 5025.
    struct Case
    {
        TTB_Thumb_CaptionsSetting setting;
        const char* english;
    };
    for (const Case& c :
         { Case { cap_ShowFileName, "Name" }, Case { cap_ShowFilePath, "Path" },
           Case { cap_ShowBottomTitle, "Bottom Title" }, Case { cap_General, "Info" },
           Case { cap_Other1, "Other" }, Case { cap_Other4, "Other" } }) {
        // Goes the whole way from setting to id to text, so a shift by one in either step gives
        // the caption of a neighbour.
        EXPECT_EQ(TB_GetResStrLang(kvrLng_EN, TB_CaptionSettingStringId(c.setting)),
                  QString::fromUtf8(c.english))
            << c.setting;
    }
    for (int s = 0; s <= int(cap_Other4); ++s) {
        // The one setting without an id gives 0, which lies outside the string table and therefore
        // has an empty text.
        const QString text = TB_GetResStrLang(kvrLng_EN, TB_CaptionSettingStringId(s));
        EXPECT_EQ(text.isEmpty(), s == int(cap_ShowCustomMetaData)) << s;
    }
}

// ---------------------------------------------------------------------------------------------
// Option notifiers
// ---------------------------------------------------------------------------------------------

TEST(Options, DefaultsOfTheOptionObjects)
{
    TTB_Browser_StyleOptions style;
    EXPECT_EQ(style.BrowserStyle(), tbStyle_Custom);
    EXPECT_FALSE(style.ThemeEnabled());
    // Runs up to and including the last enumerator, so an option added after it is not covered
    // until the limit is changed.
    for (int i = 0; i <= int(thmcl_CaptionFontSel); ++i)
        EXPECT_TRUE(style.ThemeColorOptions().Contains(TTB_Browser_Style_ThemeColorOption(i)));
    for (int i = 0; i <= int(thmele_RotateButtons); ++i)
        EXPECT_TRUE(style.ThemeElements().Contains(TTB_Browser_Style_ThemeElement(i)));
    EXPECT_EQ(style.CaptionsOptions()->Style(), capSt_RowsCentered);
    EXPECT_EQ(style.CaptionsOptions()->SizePerc_HorzLayout(), 150u);
    EXPECT_EQ(style.CaptionsOptions()->TextPadding(), 6u);
    // Measured at construction: the check box and the larger rotate button.
    EXPECT_GT(style.GetThemeElementInfo(thmele_CheckBox).Size.width(), 0);
    // Holds under the system style, where both sizes start from the menu check mark. Under another
    // style the check box takes that style's indicator size.
    EXPECT_EQ(style.GetThemeElementInfo(thmele_RotateButtons).Size,
              style.GetThemeElementInfo(thmele_CheckBox).Size + QSize(6, 6));

    TTB_Thumb_DropShadowOptions shadow;
    EXPECT_FALSE(shadow.Enabled());
    EXPECT_EQ(shadow.Size(), 3u);

    TTB_Browser_InternetParams net;
    EXPECT_TRUE(net.ProxyAddress().isEmpty());
    EXPECT_TRUE(net.ProxyPassword().isEmpty());
}

TEST(Options, NotifyOnlyOnARealChange)
{
    int styleEvents = 0;
    int shadowEvents = 0;
    TTB_Browser_StyleOptions* styleSender = nullptr;
    TTB_Browser_StyleOptions style([&](TTB_Browser_StyleOptions* s) {
        ++styleEvents;
        styleSender = s;
    });
    // The handler refers to the object that is being constructed, which works because it is called
    // later, on a change, and not by the constructor.
    TTB_Thumb_DropShadowOptions shadow([&](TTB_Thumb_DropShadowOptions* s) {
        ++shadowEvents;
        EXPECT_EQ(s, &shadow);
    });
    // The caption options belong to the style object, and their changes are expected at its
    // notifier. That is why the caption cases below count styleEvents.
    TTB_Browser_Style_CaptionOptions* caps = style.CaptionsOptions();

    // Pairs a call that sets the current value with one that sets a new value, and names the
    // counter that may move. The same calls rely on the defaults, so each property appears once.
    struct Case
    {
        const char* name;
        std::function<void()> same;
        std::function<void()> change;
        int* counter;
    };
    const TTB_Browser_Style_ThemeColorOptions fewer { thmcl_BrowserBg };
    const TTB_Browser_Style_ThemeElements fewerElements { thmele_InfoBox };
    const Case cases[] = {
        { "ThemeEnabled", [&] { style.SetThemeEnabled(false); },
          [&] { style.SetThemeEnabled(true); }, &styleEvents },
        { "BrowserStyle", [&] { style.SetBrowserStyle(tbStyle_Custom); },
          [&] { style.SetBrowserStyle(tbStyle_DetailsV); }, &styleEvents },
        { "ThemeColorOptions", [&] { style.SetThemeColorOptions(style.ThemeColorOptions()); },
          [&] { style.SetThemeColorOptions(fewer); }, &styleEvents },
        { "ThemeElements", [&] { style.SetThemeElements(style.ThemeElements()); },
          [&] { style.SetThemeElements(fewerElements); }, &styleEvents },
        { "Caption Style", [&] { caps->SetStyle(capSt_RowsCentered); },
          [&] { caps->SetStyle(capSt_Cols); }, &styleEvents },
        { "SizePerc_HorzLayout", [&] { caps->SetSizePerc_HorzLayout(150); },
          [&] { caps->SetSizePerc_HorzLayout(120); }, &styleEvents },
        { "TextPadding", [&] { caps->SetTextPadding(6); }, [&] { caps->SetTextPadding(2); },
          &styleEvents },
        { "Shadow Enabled", [&] { shadow.SetEnabled(false); }, [&] { shadow.SetEnabled(true); },
          &shadowEvents },
        { "Shadow Size", [&] { shadow.SetSize(3); }, [&] { shadow.SetSize(4); }, &shadowEvents },
    };
    for (const Case& c : cases) {
        const int before = *c.counter;
        // Setting the value it already has must not notify.
        c.same();
        EXPECT_EQ(*c.counter, before) << c.name;
        c.change();
        EXPECT_EQ(*c.counter, before + 1) << c.name;
        // The same call as before, but the value is now the current one, so no second event may
        // follow.
        c.change();
        EXPECT_EQ(*c.counter, before + 1) << c.name;
    }
    EXPECT_EQ(styleSender, &style);

    // Assign notifies once for many changes, and not at all for none.
    TTB_Browser_StyleOptions fresh;
    // Starts again from 0, since the loop above has already counted seven style changes.
    styleEvents = 0;
    // Seven settings differ from the defaults here, two of them enumerations of other kinds than
    // sets, yet the owner hears of it once. The caption options are taken over as well.
    style.Assign(fresh);
    EXPECT_EQ(styleEvents, 1);
    EXPECT_FALSE(style.ThemeEnabled());
    EXPECT_EQ(style.CaptionsOptions()->TextPadding(), 6u);
    style.Assign(fresh);
    EXPECT_EQ(styleEvents, 1);

    // An empty notifier unhooks the owner.
    shadow.SetNotifier({});
    shadow.SetSize(9);
    // Still the two events from the loop, one for Enabled and one for Size. The size of 9 is set
    // without telling anyone.
    EXPECT_EQ(shadowEvents, 2);
}

TEST(Options, HandlerMayReplaceTheNotifierWhileCalled)
{
    int calls = 0;
    TTB_Thumb_DropShadowOptions shadow;
    shadow.SetNotifier([&](TTB_Thumb_DropShadowOptions* s) {
        ++calls;
        // Replaces the notifier from inside its own call. The captured calls is still read
        // afterwards, so the running function must not be destroyed by this line.
        s->SetNotifier({}); // the running handler is a copy and stays valid
        EXPECT_EQ(calls, 1);
    });
    shadow.SetEnabled(true);
    // A real change again, but the first call has removed the handler, so the count stays at 1.
    shadow.SetEnabled(false);
    EXPECT_EQ(calls, 1);
}
