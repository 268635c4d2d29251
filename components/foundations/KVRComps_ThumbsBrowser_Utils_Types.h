#pragma once

// Shared types of the thumbnail component library:
//   - shared lists: TNamedList (pointers with text keys) and TThreadObjectList (an owning list
//     behind one lock);
//   - the thumb graphic resources with their cached gradient and drop shadow;
//   - thumb layout elements, caption rows, the browser's style, caption, drop-shadow and
//     internet options, and the enumerations and event types the thumb and browser share;
//   - two small helpers: TB_SetTransparentColor and TB_IsGenCaptionSetting;
//   - the metadata tag model and its records (KVRComps_ThumbsBrowser_Utils_Types_Meta.h).
//
// Sources: the lists are templates in this header, the graphic resources in
// KVRComps_ThumbsBrowser_Utils_Types_Graphics.cpp, the rest in
// KVRComps_ThumbsBrowser_Utils_Types.cpp.

#include "Numeric.h"

#include <QColor>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

class TThumb;

// ---------------------------------------------------------------------------------------------
// TNamedList
// ---------------------------------------------------------------------------------------------

// A list of borrowed pointers with one text key per item, at the same index. Keys may repeat and
// are not sorted; an item added without a key has the empty key. Keys compare exactly (they are
// file paths, and "IMG_1.JPG" and "img_1.jpg" are two files). Beside the ordered list a hash
// holds, for each key, the items listed under it, each with the index it was last seen at; every
// change (add, insert, delete, new key, new item) updates only the entries it touches, so a run
// of deletes between look-ups never re-reads the whole list. A look-up checks the remembered
// index and, when items moved meanwhile, searches outward from it. The hash is made by the first
// look-up by key, in one pass: a list that is only filled and walked (a folder's new thumbs, by
// the hundred thousand) never pays for it. The items are never freed by the list.
template<class T> class TNamedList
{
public:
    TNamedList() = default;
    virtual ~TNamedList() = default;
    TNamedList(const TNamedList&) = delete;
    TNamedList& operator=(const TNamedList&) = delete;

    int Count() const { return int(fItems.size()); }
    // The item at `index`; throws std::out_of_range outside the list.
    T* Items(int index) const { return fItems.at(CheckIndex(index)); }
    void SetItems(int index, T* item)
    {
        CheckIndex(index);
        if (fIndexed) {
            Unindex(fNames.at(index), fItems[size_t(index)], index);
            Index(fNames.at(index), item, index);
        }
        fItems[size_t(index)] = item;
    }

    virtual int Add(const QString& key, T* item)
    {
        fItems.push_back(item);
        fNames.append(key);
        const int index = int(fItems.size()) - 1;
        if (fIndexed)
            Index(key, item, index);
        return index;
    }
    int Add(T* item) { return Add(QString(), item); }

    // Inserts at `index` (0..Count) and returns it.
    virtual int Insert(int index, const QString& key, T* item)
    {
        if (index < 0 || index > Count())
            throw std::out_of_range(IndexError(index));
        if (index == Count())
            return Add(key, item);
        fItems.insert(fItems.begin() + index, item);
        fNames.insert(index, key);
        if (fIndexed)
            Index(key, item, index);
        return index;
    }
    int Insert(int index, T* item) { return Insert(index, QString(), item); }

    void Delete(int index)
    {
        CheckIndex(index);
        if (fIndexed)
            Unindex(fNames.at(index), fItems[size_t(index)], index);
        fItems.erase(fItems.begin() + index);
        fNames.removeAt(index);
    }
    // Removes the first item whose key is `key`, or every such item with `bFindAll`.
    void Delete(const QString& key, bool bFindAll)
    {
        if (!bFindAll) {
            const int i = IndexOf(key);
            if (i >= 0)
                Delete(i);
            return;
        }
        EnsureIndex();
        if (!fIndex.contains(key))
            return;
        for (int i = Count() - 1; i >= 0; --i) {
            if (fNames.at(i) == key) {
                fItems.erase(fItems.begin() + i);
                fNames.removeAt(i);
            }
        }
        fIndex.remove(key);
    }
    // Removes every item for which pred(item) holds, in one pass over the list; returns how
    // many went.
    template<class Pred> int RemoveIf(Pred pred)
    {
        std::vector<T*> items;
        QStringList names;
        items.reserve(fItems.size());
        for (size_t i = 0; i < fItems.size(); ++i) {
            if (!pred(fItems[i])) {
                items.push_back(fItems[i]);
                names.append(fNames.at(qsizetype(i)));
            }
        }
        const int removed = int(fItems.size() - items.size());
        if (removed == 0)
            return 0;
        fItems = std::move(items);
        fNames = std::move(names);
        DropIndex();
        return removed;
    }
    // Removes the item found by IndexOf(item); returns its former index or -1.
    int Remove(T* item)
    {
        const int i = IndexOf(item);
        if (i >= 0)
            Delete(i);
        return i;
    }
    // Moves the key and the item together.
    void Move(int curIndex, int newIndex)
    {
        CheckIndex(curIndex);
        CheckIndex(newIndex);
        if (curIndex == newIndex)
            return;
        T* item = fItems[curIndex];
        fItems.erase(fItems.begin() + curIndex);
        fItems.insert(fItems.begin() + newIndex, item);
        fNames.move(curIndex, newIndex);
    }

    // Index of the first item whose key is `key`, -1 if none.
    virtual int IndexOf(const QString& key) const
    {
        EnsureIndex();
        const auto it = fIndex.find(key);
        if (it == fIndex.end())
            return -1;
        std::vector<Entry>& entries = *it;
        for (size_t a = 1; a < entries.size(); ++a) {
            for (size_t b = 0; b < a; ++b) {
                if (entries[a].item == entries[b].item)
                    return int(fNames.indexOf(key)); // one item twice under one key: search
            }
        }
        int first = -1;
        for (Entry& e : entries) {
            const int i = Locate(key, e);
            if (i >= 0 && (first < 0 || i < first))
                first = i;
        }
        return first;
    }
    // Index of the pointer, -1 if none.
    virtual int IndexOf(const T* item) const
    {
        const auto it = std::find(fItems.begin(), fItems.end(), item);
        return it == fItems.end() ? -1 : int(it - fItems.begin());
    }

    // The item of the first key that matches; false (and *item null) when none does.
    bool Get(const QString& key, T** item) const
    {
        const int i = IndexOf(key);
        if (item)
            *item = i >= 0 ? fItems[i] : nullptr;
        return i >= 0;
    }
    T* GetItems(const QString& key) const
    {
        const int i = IndexOf(key);
        return i >= 0 ? fItems[i] : nullptr;
    }

    QString GetKey(int index) const { return fNames.at(CheckIndex(index)); }
    // Replaces a key; index -1 does nothing.
    void SetKey(int index, const QString& key)
    {
        if (index == -1)
            return;
        CheckIndex(index);
        if (fNames.at(index) == key)
            return;
        if (fIndexed) {
            Unindex(fNames.at(index), fItems[size_t(index)], index);
            Index(key, fItems[size_t(index)], index);
        }
        fNames[index] = key;
    }

    void Clear()
    {
        fItems.clear();
        fNames.clear();
        DropIndex();
    }
    // Copies keys and items of `source` (the items are shared, not copied).
    void Assign(const TNamedList& source)
    {
        if (&source == this)
            return;
        fItems = source.fItems;
        fNames = source.fNames;
        DropIndex();
    }

    const std::vector<T*>& List() const { return fItems; }

protected:
    int CheckIndex(int index) const
    {
        if (index < 0 || index >= Count())
            throw std::out_of_range(IndexError(index));
        return index;
    }

private:
    // One item listed under a key, with the index it was last seen at.
    struct Entry
    {
        T* item;
        int at;
    };

    static std::string IndexError(int index)
    {
        return "List index out of bounds (" + std::to_string(index) + ")";
    }
    bool IsAt(int i, const QString& key, const T* item) const
    {
        return i >= 0 && i < Count() && fItems[size_t(i)] == item && fNames.at(i) == key;
    }
    void Index(const QString& key, T* item, int at) const { fIndex[key].push_back({ item, at }); }
    // The hash, made from the list when a look-up by key first needs it.
    void EnsureIndex() const
    {
        if (fIndexed)
            return;
        fIndex.reserve(fNames.size());
        for (int i = 0; i < fNames.size(); ++i)
            Index(fNames.at(i), fItems[size_t(i)], i);
        fIndexed = true;
    }
    void DropIndex()
    {
        fIndex.clear();
        fIndexed = false;
    }
    // Takes one entry of this item off the key (the one seen at `at` when there is one).
    void Unindex(const QString& key, const T* item, int at)
    {
        const auto it = fIndex.find(key);
        if (it == fIndex.end())
            return;
        std::vector<Entry>& entries = *it;
        auto found = std::find_if(entries.begin(), entries.end(),
                                  [&](const Entry& e) { return e.item == item && e.at == at; });
        if (found == entries.end())
            found = std::find_if(entries.begin(), entries.end(),
                                 [&](const Entry& e) { return e.item == item; });
        if (found != entries.end())
            entries.erase(found);
        if (entries.empty())
            fIndex.erase(it);
    }
    // The index of the entry's item under `key`, searched outward from where it was last seen
    // (inserts and deletes move an item by as many places as there were of them before it);
    // the entry remembers it.
    int Locate(const QString& key, Entry& e) const
    {
        if (IsAt(e.at, key, e.item))
            return e.at;
        const int n = Count();
        const int from = std::clamp(e.at, 0, std::max(0, n - 1));
        for (int d = 0; d < n; ++d) {
            if (from - d < 0 && from + d >= n)
                break;
            if (IsAt(from - d, key, e.item))
                return e.at = from - d;
            if (IsAt(from + d, key, e.item))
                return e.at = from + d;
        }
        return -1;
    }

    std::vector<T*> fItems;
    QStringList fNames;
    mutable QHash<QString, std::vector<Entry>> fIndex;
    mutable bool fIndexed = false; // fIndex is made and kept in line with the list
};

// ---------------------------------------------------------------------------------------------
// TThreadObjectList
// ---------------------------------------------------------------------------------------------

enum TDuplicates : int { dupIgnore, dupAccept, dupError };
enum TListNotification : int { lnAdded, lnExtracted, lnDeleted };

// An object list behind one recursive lock. It owns its objects unless OwnsObjects is switched
// off. Every operation, reads included, takes the lock, so a caller that holds LockList (or a
// ScopedListLock) may call them too and sees a consistent list. Notify runs outside the lock and,
// for a deleted item, before the list frees it.
template<class T> class TThreadObjectList
{
public:
    using TCompare = std::function<int(const T*, const T*)>;

    TThreadObjectList() = default;
    virtual ~TThreadObjectList()
    {
        std::lock_guard<std::recursive_mutex> guard(FLock);
        if (FOwnsObjects)
            FreeAll(FList);
    }
    TThreadObjectList(const TThreadObjectList&) = delete;
    TThreadObjectList& operator=(const TThreadObjectList&) = delete;

    TDuplicates Duplicates() const
    {
        std::lock_guard<std::recursive_mutex> guard(FLock);
        return FDuplicates;
    }
    void SetDuplicates(TDuplicates value)
    {
        std::lock_guard<std::recursive_mutex> guard(FLock);
        FDuplicates = value;
    }
    bool OwnsObjects() const
    {
        std::lock_guard<std::recursive_mutex> guard(FLock);
        return FOwnsObjects;
    }
    void SetOwnsObjects(bool value)
    {
        std::lock_guard<std::recursive_mutex> guard(FLock);
        FOwnsObjects = value;
    }

    int Count() const { return GetCount(); }
    virtual int GetCount() const
    {
        std::lock_guard<std::recursive_mutex> guard(FLock);
        return int(FList.size());
    }

    // Appends; -1 (list unchanged) when the item is already there and Duplicates is not
    // dupAccept. An item refused this way stays the caller's.
    virtual int Add(T* item)
    {
        int index;
        {
            std::lock_guard<std::recursive_mutex> guard(FLock);
            if (FDuplicates != dupAccept && Find(item) >= 0)
                return -1;
            FList.push_back(item);
            index = int(FList.size()) - 1;
        }
        if (item)
            Notify(item, lnAdded);
        return index;
    }
    virtual int Insert(int pos, T* item)
    {
        {
            std::lock_guard<std::recursive_mutex> guard(FLock);
            if (FDuplicates != dupAccept && Find(item) >= 0)
                return -1;
            if (pos < 0 || pos > int(FList.size()))
                throw std::out_of_range(IndexError(pos));
            FList.insert(FList.begin() + pos, item);
        }
        if (item)
            Notify(item, lnAdded);
        return pos;
    }
    virtual void Clear()
    {
        std::vector<T*> old;
        {
            std::lock_guard<std::recursive_mutex> guard(FLock);
            old.swap(FList);
            if (!FOwnsObjects)
                return;
            FreeAll(old);
        }
    }
    // Removes the first occurrence (freeing it when owned); no notification.
    virtual int Remove(T* item)
    {
        std::lock_guard<std::recursive_mutex> guard(FLock);
        const int i = Find(item);
        if (i < 0)
            return -1;
        FList.erase(FList.begin() + i);
        if (FOwnsObjects && item && Find(item) < 0)
            delete item;
        return i;
    }
    // Removes the item at `index`; throws std::out_of_range outside the list.
    virtual void Delete(int index)
    {
        T* item;
        bool owned;
        {
            std::lock_guard<std::recursive_mutex> guard(FLock);
            if (index < 0 || index >= int(FList.size()))
                throw std::out_of_range(IndexError(index));
            item = FList[index];
            FList.erase(FList.begin() + index);
            // An object still listed elsewhere (dupAccept) is not freed.
            owned = FOwnsObjects && item && Find(item) < 0;
        }
        if (item)
            Notify(item, lnDeleted);
        if (owned)
            delete item;
    }

    T* Items(int index) const
    {
        std::lock_guard<std::recursive_mutex> guard(FLock);
        if (index < 0 || index >= int(FList.size()))
            throw std::out_of_range(IndexError(index));
        return FList[index];
    }
    // Replaces the item at `index`, freeing the old one when the list owns it.
    void SetItems(int index, T* item)
    {
        std::lock_guard<std::recursive_mutex> guard(FLock);
        if (index < 0 || index >= int(FList.size()))
            throw std::out_of_range(IndexError(index));
        T* old = FList[index];
        FList[index] = item;
        if (FOwnsObjects && old && Find(old) < 0)
            delete old;
    }
    int IndexOf(const T* item) const
    {
        std::lock_guard<std::recursive_mutex> guard(FLock);
        return Find(item);
    }
    void Sort(const TCompare& compare)
    {
        std::lock_guard<std::recursive_mutex> guard(FLock);
        std::stable_sort(FList.begin(), FList.end(),
                         [&](const T* a, const T* b) { return compare(a, b) < 0; });
    }

    // Enters the lock and hands out the inner list; every LockList needs its UnlockList
    // (prefer ScopedListLock).
    std::vector<T*>& LockList()
    {
        FLock.lock();
        return FList;
    }
    void UnlockList() { FLock.unlock(); }
    bool TryLockList() { return FLock.try_lock(); }
    void Lock() { FLock.lock(); }
    void Unlock() { FLock.unlock(); }

    // Holds the lock for its lifetime.
    class ScopedListLock
    {
    public:
        explicit ScopedListLock(TThreadObjectList& list)
            : fOwner(list)
            , fList(list.LockList())
        {
        }
        ~ScopedListLock() { fOwner.UnlockList(); }
        ScopedListLock(const ScopedListLock&) = delete;
        ScopedListLock& operator=(const ScopedListLock&) = delete;
        std::vector<T*>& List() const { return fList; }

    private:
        TThreadObjectList& fOwner;
        std::vector<T*>& fList;
    };

protected:
    // Called outside the lock after an item was added, and after one was taken out by Delete
    // but before it is freed. Empty here.
    virtual void Notify(T* item, TListNotification action)
    {
        (void)item;
        (void)action;
    }

private:
    int Find(const T* item) const
    {
        const auto it = std::find(FList.begin(), FList.end(), item);
        return it == FList.end() ? -1 : int(it - FList.begin());
    }
    static void FreeAll(std::vector<T*>& list)
    {
        // An object listed twice (dupAccept) is freed once.
        std::vector<T*> seen;
        for (T* p : list) {
            if (p && std::find(seen.begin(), seen.end(), p) == seen.end()) {
                seen.push_back(p);
                delete p;
            }
        }
        list.clear();
    }
    static std::string IndexError(int index)
    {
        return "List index out of bounds (" + std::to_string(index) + ")";
    }

    mutable std::recursive_mutex FLock;
    std::vector<T*> FList;
    TDuplicates FDuplicates = dupIgnore;
    bool FOwnsObjects = true;
};

// ---------------------------------------------------------------------------------------------
// Thumb graphic resources
// ---------------------------------------------------------------------------------------------

enum TTB_Thumb_GraphicResourceType : int {
    gr_Bg,
    gr_Checked,
    gr_Unchecked,
    gr_Info,
    gr_RotStrip,
    gr_RotRight_Up,
    gr_RotRight_Down,
    gr_RotLeft_Up,
    gr_RotLeft_Down,
    gr_FolderNormal,
    gr_FolderUp,
    gr_ThumbBg,
    gr_ThumbBgSel,
    gr_ThumbFrame,
    gr_ThumbFrameSel,
    gr_ThumbCapBg,
    gr_ThumbCapBgSel,
    gr_RatingStar,
    gr_RatingStarEmpty,
};
CV_ENUM_LAST(TTB_Thumb_GraphicResourceType, gr_RatingStarEmpty);
static_assert(int(gr_RatingStarEmpty) + 1 == 19);

// The small pictures a browser paints its thumbs with, one slot each, plus two generated
// pictures kept in a cache: a gradient background and a drop shadow. Load workers and painting
// share one object, so every member takes the object's lock and pictures are handed out as
// QImage copies (implicitly shared: a copy costs nothing and stays valid when the cache is
// redrawn later).
class TTB_GraphicResources
{
public:
    using TNotifyEvent = std::function<void(TTB_GraphicResources* sender)>;

    TTB_GraphicResources();
    ~TTB_GraphicResources();
    TTB_GraphicResources(const TTB_GraphicResources&) = delete;
    TTB_GraphicResources& operator=(const TTB_GraphicResources&) = delete;

    // Reads the ten built-in pictures into their slots (no transparent colour). Returns false
    // when one of them could not be read (that slot then stays as it was).
    bool LoadFromResources();

    // Stores a copy of `source` into `slot` and marks the slot present; with `makeTransparent`
    // the pixels of `transparentColor` become fully transparent. A null `source` only clears
    // the present flag (the old picture stays). For gr_RotStrip the strip is also cut into the
    // four rotate-button slots. A slot outside the 19 does nothing.
    void SetResource(int slot, const QImage& source, const QColor& transparentColor,
                     bool makeTransparent);
    // SetResource without a transparent colour.
    void AssignResource(const QImage& bitmap, int slot);
    // Copies every slot's picture and present flag of `source`.
    void Assign(const TTB_GraphicResources& source);

    QImage Resource(int slot) const;
    bool HasResource(int slot) const;

    // The cached gradient (24-bit), redrawn unless colours and direction are those cached and
    // each asked side lies between 90 % (rounded) of the cached side and the cached side.
    QImage GetGradientBg(int width, int height, const QColor& startColor, const QColor& endColor,
                         bool vertical);
    // The cached drop shadow: black with the shadow in its alpha channel, square, of side
    // s + 4d (s = twice the larger of width and height, d = shadowSize); reused while d is
    // unchanged and its side is within 20 % of s from s.
    QImage GetDropShadow(int width, int height, int shadowSize);

    // Property writers use magenta as the transparent colour, with the flag off.
    QImage bmp_Bg() const { return Resource(gr_Bg); }
    void Setbmp_Bg(const QImage& v) { SetProperty(gr_Bg, v); }
    QImage bmp_ThumbBg() const { return Resource(gr_ThumbBg); }
    void Setbmp_ThumbBg(const QImage& v) { SetProperty(gr_ThumbBg, v); }
    QImage bmp_ThumbBgSelected() const { return Resource(gr_ThumbBgSel); }
    void Setbmp_ThumbBgSelected(const QImage& v) { SetProperty(gr_ThumbBgSel, v); }
    QImage bmp_ThumbFrame() const { return Resource(gr_ThumbFrame); }
    void Setbmp_ThumbFrame(const QImage& v) { SetProperty(gr_ThumbFrame, v); }
    QImage bmp_ThumbFrameSelected() const { return Resource(gr_ThumbFrameSel); }
    void Setbmp_ThumbFrameSelected(const QImage& v) { SetProperty(gr_ThumbFrameSel, v); }
    QImage bmp_ThumbCaptionBg() const { return Resource(gr_ThumbCapBg); }
    void Setbmp_ThumbCaptionBg(const QImage& v) { SetProperty(gr_ThumbCapBg, v); }
    QImage bmp_ThumbCaptionBgSelected() const { return Resource(gr_ThumbCapBgSel); }
    void Setbmp_ThumbCaptionBgSelected(const QImage& v) { SetProperty(gr_ThumbCapBgSel, v); }
    QImage bmp_Checked() const { return Resource(gr_Checked); }
    void Setbmp_Checked(const QImage& v) { SetProperty(gr_Checked, v); }
    QImage bmp_UnChecked() const { return Resource(gr_Unchecked); }
    void Setbmp_UnChecked(const QImage& v) { SetProperty(gr_Unchecked, v); }
    QImage bmp_Info() const { return Resource(gr_Info); }
    void Setbmp_Info(const QImage& v) { SetProperty(gr_Info, v); }
    QImage BMP_FolderUpLevel() const { return Resource(gr_FolderUp); }
    void SetBMP_FolderUpLevel(const QImage& v) { SetProperty(gr_FolderUp, v); }
    QImage BMP_FolderNormal() const { return Resource(gr_FolderNormal); }
    void SetBMP_FolderNormal(const QImage& v) { SetProperty(gr_FolderNormal, v); }
    QImage BMP_Rotatebtns_Strip() const { return Resource(gr_RotStrip); }
    // Stores the strip and cuts it into six frames of equal width (width div 6, full height),
    // each made 24-bit with magenta transparent: frame 0 is the right button up, 3 the right
    // button down, 2 the left button up, 5 the left button down; 1 and 4 are not used.
    void SetBMP_Rotatebtns_Strip(const QImage& v) { SetProperty(gr_RotStrip, v); }
    QImage bmp_RotRight_Up() const { return Resource(gr_RotRight_Up); }
    void Setbmp_RotRight_Up(const QImage& v) { SetProperty(gr_RotRight_Up, v); }
    QImage bmp_RotRight_Down() const { return Resource(gr_RotRight_Down); }
    void Setbmp_RotRight_Down(const QImage& v) { SetProperty(gr_RotRight_Down, v); }
    QImage bmp_RotLeft_Up() const { return Resource(gr_RotLeft_Up); }
    void Setbmp_RotLeft_Up(const QImage& v) { SetProperty(gr_RotLeft_Up, v); }
    QImage bmp_RotLeft_Down() const { return Resource(gr_RotLeft_Down); }
    void Setbmp_RotLeft_Down(const QImage& v) { SetProperty(gr_RotLeft_Down, v); }
    QImage bmp_RatingStar() const { return Resource(gr_RatingStar); }
    void Setbmp_RatingStar(const QImage& v) { SetProperty(gr_RatingStar, v); }
    QImage bmp_RatingStarEmpty() const { return Resource(gr_RatingStarEmpty); }
    void Setbmp_RatingStarEmpty(const QImage& v) { SetProperty(gr_RatingStarEmpty, v); }

    bool HAS_Bg() const { return HasResource(gr_Bg); }
    bool HAS_Checked() const { return HasResource(gr_Checked); }
    bool HAS_UnChecked() const { return HasResource(gr_Unchecked); }
    bool HAS_Info() const { return HasResource(gr_Info); }
    bool HAS_Rotatebtns_Strip() const { return HasResource(gr_RotStrip); }
    bool HAS_RotRight_Up() const { return HasResource(gr_RotRight_Up); }
    bool HAS_RotRight_Down() const { return HasResource(gr_RotRight_Down); }
    bool HAS_RotLeft_Up() const { return HasResource(gr_RotLeft_Up); }
    bool HAS_RotLeft_Down() const { return HasResource(gr_RotLeft_Down); }
    bool HAS_FolderNormal() const { return HasResource(gr_FolderNormal); }
    bool HAS_FolderUpLevel() const { return HasResource(gr_FolderUp); }
    bool HAS_ThumbBg() const { return HasResource(gr_ThumbBg); }
    bool HAS_ThumbBgSelected() const { return HasResource(gr_ThumbBgSel); }
    bool HAS_ThumbFrame() const { return HasResource(gr_ThumbFrame); }
    bool HAS_ThumbFrameSelected() const { return HasResource(gr_ThumbFrameSel); }
    bool HAS_ThumbCaptionBg() const { return HasResource(gr_ThumbCapBg); }
    bool HAS_ThumbCaptionBgSelected() const { return HasResource(gr_ThumbCapBgSel); }

    // For the owner; this class does not raise it.
    TNotifyEvent OnResourceChanged;

    // The resource names of the built-in pictures, in the order LoadFromResources reads them,
    // with their slots.
    struct BuiltInPicture
    {
        const char* name;
        TTB_Thumb_GraphicResourceType slot;
    };
    static const std::array<BuiltInPicture, 10>& BuiltInPictures();
    // The path of a built-in picture inside the program's resources.
    static QString BuiltInPicturePath(const char* name);

private:
    static constexpr int SlotCount = 19;
    void SetProperty(int slot, const QImage& v);
    void SetResourceLocked(int slot, const QImage& source, const QColor& transparentColor,
                           bool makeTransparent);
    void CutRotateStripLocked();

    mutable std::mutex fLock;
    std::array<QImage, SlotCount> fBitmaps;
    std::array<bool, SlotCount> fHas {};

    bool fGradBgMade = false;
    QImage fGradBg;
    QColor fGradBgStartColor;
    QColor fGradBgEndColor;
    bool fGradVertical = false;

    bool fDropShadowMade = false;
    QImage fDropShadow;
    int fDropShadowSize = 0;
};

// ---------------------------------------------------------------------------------------------
// Thumb layout elements
// ---------------------------------------------------------------------------------------------

enum TTB_Thumb_LayoutElementType : int {
    leCheck,
    leInfoBox,
    leRotateButtonLeft,
    leRotateButtonRight,
    leTopTitle,
    leBottomTitle,
    leRatingBox,
};
CV_ENUM_LAST(TTB_Thumb_LayoutElementType, leRatingBox);
static_assert(int(leRatingBox) + 1 == 7);

// One rectangle of a thumb's layout. Rectangles hold both their right and bottom edges, as
// QRect does: Width = right - left + 1. A new element has the null rectangle and size 0 x 0.
class TTB_Thumb_LayoutElement
{
public:
    explicit TTB_Thumb_LayoutElement(TTB_Thumb_LayoutElementType elementType)
        : fElementType(elementType)
    {
    }
    void Assign(const TTB_Thumb_LayoutElement& source);

    TTB_Thumb_LayoutElementType ElementType() const { return fElementType; }
    QRect Rect() const { return fRect; }
    void SetRect(const QRect& r);
    int Width() const { return fWidth; }
    int Height() const { return fHeight; }

private:
    QRect fRect;
    TTB_Thumb_LayoutElementType fElementType;
    int fWidth = 0;
    int fHeight = 0;
};

// The seven layout elements of a thumb, one of each type in type order.
class TTB_Thumb_LayoutElements
{
public:
    TTB_Thumb_LayoutElements();
    TTB_Thumb_LayoutElements(const TTB_Thumb_LayoutElements&) = delete;
    TTB_Thumb_LayoutElements& operator=(const TTB_Thumb_LayoutElements&) = delete;

    QRect GetRect(TTB_Thumb_LayoutElementType elementType) const;
    void SetRect(TTB_Thumb_LayoutElementType elementType, const QRect& r);
    void Assign(const TTB_Thumb_LayoutElements& source);

    int Count() const { return int(fElements.size()); }
    TTB_Thumb_LayoutElement* Items(int index) const { return fElements.at(size_t(index)).get(); }

    TTB_Thumb_LayoutElement* CheckBox() const { return fCheckBox; }
    TTB_Thumb_LayoutElement* InfoBox() const { return fInfoBox; }
    TTB_Thumb_LayoutElement* RotateButtons_L() const { return fRotateButtons_L; }
    TTB_Thumb_LayoutElement* RotateButtons_R() const { return fRotateButtons_R; }
    TTB_Thumb_LayoutElement* TopTitle() const { return fTopTitle; }
    TTB_Thumb_LayoutElement* BottomTitle() const { return fBottomTitle; }
    TTB_Thumb_LayoutElement* RatingBox() const { return fRatingBox; }

private:
    void PointReferences();
    TTB_Thumb_LayoutElement* Find(TTB_Thumb_LayoutElementType elementType) const;

    std::vector<std::unique_ptr<TTB_Thumb_LayoutElement>> fElements;
    TTB_Thumb_LayoutElement* fCheckBox = nullptr;
    TTB_Thumb_LayoutElement* fInfoBox = nullptr;
    TTB_Thumb_LayoutElement* fRotateButtons_L = nullptr;
    TTB_Thumb_LayoutElement* fRotateButtons_R = nullptr;
    TTB_Thumb_LayoutElement* fTopTitle = nullptr;
    TTB_Thumb_LayoutElement* fBottomTitle = nullptr;
    TTB_Thumb_LayoutElement* fRatingBox = nullptr;
};

// ---------------------------------------------------------------------------------------------
// Captions
// ---------------------------------------------------------------------------------------------

enum TTB_Thumb_CaptionsSetting : int {
    cap_ShowFileName,
    cap_ShowDateTime,
    cap_ShowFileSize,
    cap_ShowDimensions,
    cap_ShowEXIFDateTime,
    cap_ShowEXIF_XPAuthor,
    cap_ShowEXIF_XPTitle,
    cap_ShowEXIF_XPSubject,
    cap_ShowEXIF_XPComment,
    cap_ShowEXIF_XPKeywords,
    cap_ShowEXIF_XPRating,
    cap_ShowKeywords,
    cap_ShowRating,
    cap_ShowFileNameWithoutExtension,
    cap_ShowFilePath,
    cap_ShowFileDimensionsAndSize,
    cap_ShowCreateDate,
    cap_ShowCreateDateAndTime,
    cap_ShowEditDate,
    cap_ShowEditDateAndTime,
    cap_ShowFileType,
    cap_ShowTopTitle,
    cap_ShowBottomTitle,
    cap_ShowCustomMetaData,
    cap_General,
    cap_Other1,
    cap_Other2,
    cap_Other3,
    cap_Other4,
};
CV_ENUM_LAST(TTB_Thumb_CaptionsSetting, cap_Other4);
static_assert(int(cap_Other4) + 1 == 29);
using TTB_Thumb_CaptionsSettings = Platform::EnumSet<TTB_Thumb_CaptionsSetting>;

// True for the general kinds whose texts the host sets: cap_General and cap_Other1..4.
bool TB_IsGenCaptionSetting(TTB_Thumb_CaptionsSetting setting);

// The string id of a caption kind's name in the details header: 5001 + ordinal up to
// cap_ShowBottomTitle, none (0) for cap_ShowCustomMetaData, 5000 + ordinal for cap_General and
// cap_Other1..4 (ids 5024-5028). 0 for a value outside the enumeration.
int TB_CaptionSettingStringId(int setting);

class TTB_Thumb_Caption
{
public:
    TTB_Thumb_Caption(const QString& text, TTB_Thumb_CaptionsSetting captionSetting)
        : fCaptionSetting(captionSetting)
        , fText(text)
    {
    }
    void Assign(const TTB_Thumb_Caption& source);

    QString Text() const { return fText; }
    void SetText(const QString& v) { fText = v; }
    TTB_Thumb_CaptionsSetting CaptionSetting() const { return fCaptionSetting; }
    void SetCaptionSetting(TTB_Thumb_CaptionsSetting v) { fCaptionSetting = v; }

private:
    TTB_Thumb_CaptionsSetting fCaptionSetting;
    QString fText;
};

// The caption rows of one thumb, in display order; a kind may occur more than once.
class TTB_Thumb_Captions
{
public:
    TTB_Thumb_Captions() = default;
    TTB_Thumb_Captions(const TTB_Thumb_Captions&) = delete;
    TTB_Thumb_Captions& operator=(const TTB_Thumb_Captions&) = delete;

    int Count() const { return int(fItems.size()); }
    int Add(const QString& text, TTB_Thumb_CaptionsSetting setting);
    // Inserts at `index` (0..Count); throws std::out_of_range outside.
    void Insert(int index, const QString& text, TTB_Thumb_CaptionsSetting setting);
    void Delete(int index);
    void Clear() { fItems.clear(); }

    // The row at `index`; throws std::out_of_range outside the list.
    TTB_Thumb_Caption* GetCaption(int index) const;
    // Replaces the row at `index` with a copy of `caption`.
    void SetCaptionAt(int index, const TTB_Thumb_Caption& caption);

    // The first row of that kind, or null.
    TTB_Thumb_Caption* GetCaptionbySetting(TTB_Thumb_CaptionsSetting setting) const;
    // Sets the text of the first row of that kind, or appends a row when there is none.
    void SetCaption(const QString& text, TTB_Thumb_CaptionsSetting setting);

    // Copies every row of `source` in order. With bExcludeGenCaptions the source's cap_General
    // rows go to the end, after the other rows in their order; each row appears once.
    void Assign(const TTB_Thumb_Captions& source, bool bExcludeGenCaptions = false);

private:
    std::vector<std::unique_ptr<TTB_Thumb_Caption>> fItems;
};

enum TTB_Thumb_CaptionStyle : int {
    capSt_Rows,
    capSt_Cols,
    capSt_RowsCentered,
    capSt_ColsCentered
};
CV_ENUM_LAST(TTB_Thumb_CaptionStyle, capSt_ColsCentered);
static_assert(int(capSt_ColsCentered) + 1 == 4);

struct TTB_Thumb_CaptionInfo
{
    qint32 capIdx = 0;
    float ColPercWidth = 0; // a column's width in percent
};

// ---------------------------------------------------------------------------------------------
// Style options
// ---------------------------------------------------------------------------------------------

// The caption layout of a browser. A writer stores a new value and calls the notifier (the
// options object as sender) only when the value changed.
class TTB_Browser_Style_CaptionOptions
{
public:
    using TNotifyEvent = std::function<void(TTB_Browser_Style_CaptionOptions* sender)>;

    explicit TTB_Browser_Style_CaptionOptions(TNotifyEvent notifier = {})
        : fNotifier(std::move(notifier))
    {
    }
    TTB_Browser_Style_CaptionOptions(const TTB_Browser_Style_CaptionOptions&) = delete;
    TTB_Browser_Style_CaptionOptions& operator=(const TTB_Browser_Style_CaptionOptions&) = delete;

    // Copies the values, notifying once when any changed.
    void Assign(const TTB_Browser_Style_CaptionOptions& source);

    TTB_Thumb_CaptionStyle Style() const { return fStyle; }
    void SetStyle(TTB_Thumb_CaptionStyle v);
    quint32 SizePerc_HorzLayout() const { return fSizePerc_HorzLayout; }
    void SetSizePerc_HorzLayout(quint32 v);
    quint32 TextPadding() const { return fTextPadding; }
    void SetTextPadding(quint32 v);

    // An empty notifier unhooks the owner.
    void SetNotifier(TNotifyEvent notifier) { fNotifier = std::move(notifier); }

private:
    void Changed();

    TTB_Thumb_CaptionStyle fStyle = capSt_RowsCentered;
    quint32 fSizePerc_HorzLayout = 150;
    quint32 fTextPadding = 6;
    TNotifyEvent fNotifier;
};

enum TTB_Browser_Style_ThemeElement : int { thmele_CheckBox, thmele_InfoBox, thmele_RotateButtons };
CV_ENUM_LAST(TTB_Browser_Style_ThemeElement, thmele_RotateButtons);
static_assert(int(thmele_RotateButtons) + 1 == 3);
using TTB_Browser_Style_ThemeElements = Platform::EnumSet<TTB_Browser_Style_ThemeElement>;

struct TTB_Browser_Style_ThemeElement_Info
{
    QSize Size { 0, 0 };
};
using TTB_Browser_Style_ThemeElement_InfoArray = std::array<TTB_Browser_Style_ThemeElement_Info, 3>;

enum TTB_Browser_Style_ThemeColorOption : int {
    thmcl_BrowserBg,
    thmcl_FrameBg,
    thmcl_FrameBgSel,
    thmcl_FrameBorder,
    thmcl_FrameBorderSel,
    thmcl_CaptionBg,
    thmcl_CaptionBgSel,
    thmcl_CaptionFont,
    thmcl_CaptionFontSel,
};
CV_ENUM_LAST(TTB_Browser_Style_ThemeColorOption, thmcl_CaptionFontSel);
static_assert(int(thmcl_CaptionFontSel) + 1 == 9);
using TTB_Browser_Style_ThemeColorOptions = Platform::EnumSet<TTB_Browser_Style_ThemeColorOption>;

enum TTB_Browser_Style : int {
    tbStyle_Custom,
    tbStyle_ThumbsH,
    tbStyle_ThumbsV,
    tbStyle_DetailsH,
    tbStyle_DetailsV,
    tbStyle_Columns,
};
CV_ENUM_LAST(TTB_Browser_Style, tbStyle_Columns);
static_assert(int(tbStyle_Columns) + 1 == 6);

// The browser's look: its style, whether it follows the visual style (and for which colours and
// elements), the measured sizes of the themed elements, and the caption options (owned). A
// writer notifies (the style options as sender) only when the value changed; a change of the
// caption options notifies too.
class TTB_Browser_StyleOptions
{
public:
    using TNotifyEvent = std::function<void(TTB_Browser_StyleOptions* sender)>;

    explicit TTB_Browser_StyleOptions(TNotifyEvent notifier = {});
    TTB_Browser_StyleOptions(const TTB_Browser_StyleOptions&) = delete;
    TTB_Browser_StyleOptions& operator=(const TTB_Browser_StyleOptions&) = delete;

    // Measures the themed check box (kind 0), drop-down button (kind 2, the info box) and
    // rotate-right button (kind 4, both rotate buttons). Needs a QApplication; without one the
    // sizes stay as they were.
    void RefreshThemeInfo();
    TTB_Browser_Style_ThemeElement_Info
    GetThemeElementInfo(TTB_Browser_Style_ThemeElement element) const;

    // Copies the values and the caption options, notifying once when any changed.
    void Assign(const TTB_Browser_StyleOptions& source);

    TTB_Browser_Style BrowserStyle() const { return fBrowserStyle; }
    void SetBrowserStyle(TTB_Browser_Style v);
    TTB_Browser_Style_CaptionOptions* CaptionsOptions() const { return fCaptionsOptions.get(); }
    bool ThemeEnabled() const { return fThemeEnabled; }
    void SetThemeEnabled(bool v);
    TTB_Browser_Style_ThemeColorOptions ThemeColorOptions() const { return fThemeColorOptions; }
    void SetThemeColorOptions(TTB_Browser_Style_ThemeColorOptions v);
    TTB_Browser_Style_ThemeElements ThemeElements() const { return fThemeElements; }
    void SetThemeElements(TTB_Browser_Style_ThemeElements v);

    void SetNotifier(TNotifyEvent notifier) { fNotifier = std::move(notifier); }

private:
    void Changed();

    bool fThemeEnabled = false;
    TTB_Browser_Style_ThemeColorOptions fThemeColorOptions;
    TTB_Browser_Style_ThemeElements fThemeElements;
    TTB_Browser_Style_ThemeElement_InfoArray fThemeElementsInfos {};
    std::unique_ptr<TTB_Browser_Style_CaptionOptions> fCaptionsOptions;
    TNotifyEvent fNotifier;
    TTB_Browser_Style fBrowserStyle = tbStyle_Custom;
    int fAssigning = 0;
    bool fChangedWhileAssigning = false;
};

// The thumbs' drop shadow. A writer notifies (this object as sender) only on a real change.
class TTB_Thumb_DropShadowOptions
{
public:
    using TNotifyEvent = std::function<void(TTB_Thumb_DropShadowOptions* sender)>;

    explicit TTB_Thumb_DropShadowOptions(TNotifyEvent notifier = {})
        : fNotifier(std::move(notifier))
    {
    }
    TTB_Thumb_DropShadowOptions(const TTB_Thumb_DropShadowOptions&) = delete;
    TTB_Thumb_DropShadowOptions& operator=(const TTB_Thumb_DropShadowOptions&) = delete;

    void Assign(const TTB_Thumb_DropShadowOptions& source);

    bool Enabled() const { return fEnabled; }
    void SetEnabled(bool v);
    quint32 Size() const { return fSize; }
    void SetSize(quint32 v);

    void SetNotifier(TNotifyEvent notifier) { fNotifier = std::move(notifier); }

private:
    void Changed();

    bool fEnabled = false;
    quint32 fSize = 3;
    TNotifyEvent fNotifier;
};

// ---------------------------------------------------------------------------------------------
// Enumerations and records shared by the thumb and browser
// ---------------------------------------------------------------------------------------------

enum TTB_Thumb_Layout_Type : int { ltHorizontal, ltVertical };
CV_ENUM_LAST(TTB_Thumb_Layout_Type, ltVertical);

enum TTB_Thumb_ShowSetting : int {
    th_ShowCaption,
    th_ShowCheckBox,
    th_ShowRotateButtons,
    th_ShowInfoBox,
    th_ShowTopTitle,
    th_ShowBottomTitle,
    th_ShowRatingBox,
};
CV_ENUM_LAST(TTB_Thumb_ShowSetting, th_ShowRatingBox);
static_assert(int(th_ShowRatingBox) + 1 == 7);
using TTB_Thumb_ShowSettings = Platform::EnumSet<TTB_Thumb_ShowSetting>;

enum TTB_Thumb_MouseOverOption : int { moFrameBg, moFrameBorder, moCaptionBg, moCaptionText };
CV_ENUM_LAST(TTB_Thumb_MouseOverOption, moCaptionText);
using TTB_Thumb_MouseOverOptions = Platform::EnumSet<TTB_Thumb_MouseOverOption>;

enum TTB_Thumb_HitRectResult : int {
    HitOutside,
    HitInsideGeneral,
    HitPicture,
    HitCheck,
    HitRotateButtonLeft,
    HitRotateButtonRight,
    HitInfoBox,
    HitCaption,
    HitTopTitle,
    HitBottomTitle,
    HitRatingBox,
    HitThumbArea,
};
CV_ENUM_LAST(TTB_Thumb_HitRectResult, HitThumbArea);
static_assert(int(HitThumbArea) + 1 == 12);

enum TTB_Thumb_MouseUpResult : int { mupOutside, mupInside };
CV_ENUM_LAST(TTB_Thumb_MouseUpResult, mupInside);

// The rotation mark of a thumb. Ordinal 0 is a right turn: a field of this type always starts at
// TRmNone, never at a zero-initialised value.
enum TTB_Thumb_RotationMode : int { tRmRight, TRmNone, tRmLeft };
CV_ENUM_LAST(TTB_Thumb_RotationMode, tRmLeft);
static_assert(int(tRmLeft) + 1 == 3);

enum TTB_Thumb_Originator : int { tborig_Auto, tborig_Manual };
CV_ENUM_LAST(TTB_Thumb_Originator, tborig_Manual);

enum TTB_Thumb_StoreType : int { tbStore_Unspecified, tbstore_Thumb, tbstore_FullImage };
CV_ENUM_LAST(TTB_Thumb_StoreType, tbstore_FullImage);

enum TTB_SourceFileType : int { ft_Pic, ft_Video, ft_Other };
CV_ENUM_LAST(TTB_SourceFileType, ft_Other);

enum TTB_Browser_BackgroundType : int {
    tbbgt_SolidColor,
    tbbgt_CheckBoard,
    tbbgt_Wallpaper,
    tbbgt_GradientH,
    tbbgt_GradientV,
};
CV_ENUM_LAST(TTB_Browser_BackgroundType, tbbgt_GradientV);
static_assert(int(tbbgt_GradientV) + 1 == 5);

enum TTB_Browser_Orientation : int { tbo_horz, tbo_vert };
CV_ENUM_LAST(TTB_Browser_Orientation, tbo_vert);

enum TTB_Browser_InfoDlg_ModeItem : int { tbi_editname, tbi_info, tbi_preview };
CV_ENUM_LAST(TTB_Browser_InfoDlg_ModeItem, tbi_preview);
using TTB_Browser_InfoDlg_Mode = Platform::EnumSet<TTB_Browser_InfoDlg_ModeItem>;

enum TTB_Browser_InfoDlg_EditStatusItem : int { tbiEdited_FileName, tbiEdited_MetaInfo };
CV_ENUM_LAST(TTB_Browser_InfoDlg_EditStatusItem, tbiEdited_MetaInfo);
using TTB_Browser_InfoDlg_EditStatus = Platform::EnumSet<TTB_Browser_InfoDlg_EditStatusItem>;

struct TTB_Print_Options
{
    bool ShowName = false;
    bool ShowDate = false;
    bool ShowSize = false;
    bool HasDropShadows = false;
};

// Proxy settings for pictures loaded from URLs. They live in memory only: the password is a
// secret and is never written to the settings hive, a preset or any other file.
class TTB_Browser_InternetParams
{
public:
    void Assign(const TTB_Browser_InternetParams& source) { *this = source; }

    QString ProxyAddress() const { return fProxyAddress; }
    void SetProxyAddress(const QString& v) { fProxyAddress = v; }
    QString ProxyUser() const { return fProxyUser; }
    void SetProxyUser(const QString& v) { fProxyUser = v; }
    QString ProxyPassword() const { return fProxyPassword; }
    void SetProxyPassword(const QString& v) { fProxyPassword = v; }

private:
    QString fProxyAddress;
    QString fProxyUser;
    QString fProxyPassword;
};

// Font styles of a caption text.
enum TFontStyle : int { fsBold, fsItalic, fsUnderline, fsStrikeOut };
CV_ENUM_LAST(TFontStyle, fsStrikeOut);
using TFontStyles = Platform::EnumSet<TFontStyle>;

// Event types of thumbs (the first argument is the sending thumb).
using TTB_Thumb_OnThumbBufferLoaded
    = std::function<void(TThumb* sender, int bufWidth, int bufHeight, bool& bResizeBuffer,
                         int& newbufWidth, int& newbufHeight)>;
using TTB_Thumb_OnCustomDraw
    = std::function<void(TThumb* sender, QPainter& canvas, const QRect& rect, bool& Handled)>;
using TTB_Thumb_OnCustomDrawText = std::function<void(
    TThumb* sender, QPainter& canvas, const QRect& rect, QString& text, QColor& color,
    QColor& selectedColor, QColor& bgColor, QColor& selectedBgColor, TFontStyles& fontStyles,
    TFontStyles& selectedFontStyles, quint8& opacity, quint8& selectedOpacity, bool& Handled)>;
using TTB_Thumb_OnGetCaptionInfo
    = std::function<void(TTB_Thumb_CaptionsSetting setting, TTB_Thumb_CaptionInfo& info)>;
using TTB_Thumb_OnGetCaptionIdx
    = std::function<void(int position, TTB_Thumb_CaptionsSetting& captionIdx)>;

// ---------------------------------------------------------------------------------------------
// Small helpers
// ---------------------------------------------------------------------------------------------

// Gives `bitmap` an alpha channel (fully opaque) when it has none, then makes every pixel whose
// colour is exactly `color` fully transparent. The result is in Format_ARGB32.
void TB_SetTransparentColor(QImage& bitmap, const QColor& color);

// A separable Gaussian blur (sigma = radius / 2) of one plane of w x h values, in place; outside
// the plane counts as 0. A radius of 0 or less does nothing.
void TB_BlurPlane(std::vector<float>& plane, int w, int h, int radius);

// The metadata tag model, file records, fields and options, and the exchange of tag values.
#include "KVRComps_ThumbsBrowser_Utils_Types_Meta.h"
