/*
 * Sets up, configures and tears down a thumbnail browser widget, together with the index lists and
 * small helpers it relies on. The constructor builds the parts; finishSetup later fills the sample
 * thumb, creates the first loader, opens the cache session and navigates to the starting folder.
 * The sample thumb acts as the template: caption texts, show settings and handlers live in it, and
 * the setters change it before they touch the listed thumbs. Updates, loading and the folder
 * monitor are each held back by a counter, and the last unlock does the postponed work, except
 * through UnlockUpdateEx. The destructor silences callbacks and ends the workers before it deletes
 * the thumbs.
 */
#include "KVRComps_ThumbsBrowser.h"

#include <QFileInfo>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>

#include <algorithm>

using namespace std::chrono_literals;

// ==== Thumb lists ================================================================================

int TTBThumbsList::Add(const QString& key, TThumbEx* item)
{
    if (!item)
        return -1;
    const int i = TNamedList<TThumbEx>::Add(key, item);
    // The thumb remembers its own index as a hint, so that IndexOf can usually answer without a
    // search.
    item->ThumbTag = i;
    return i;
}

int TTBThumbsList::Insert(int index, const QString& key, TThumbEx* item)
{
    if (!item)
        return -1;
    // Only the inserted thumb gets a fresh tag. The thumbs behind it keep tags that are now one
    // too low, and IndexOf corrects each of them when it is next asked for.
    const int i = TNamedList<TThumbEx>::Insert(index, key, item);
    item->ThumbTag = i;
    return i;
}

int TTBThumbsList::IndexOf(const TThumbEx* item) const
{
    if (!item)
        return -1;
    // The tag is trusted only after the list confirms that this very thumb sits at that index. The
    // range test has to come first, because a tag may be -1 or lie past the end of a list that has
    // shrunk.
    const int tag = item->ThumbTag;
    if (tag >= 0 && tag < Count() && List()[size_t(tag)] == item)
        return tag;
    // A stale tag falls back to the base class search, and the result is stored, -1 included. The
    // const_cast is there because the tag is a cache: refreshing it does not change what the thumb
    // is.
    const int i = TNamedList<TThumbEx>::IndexOf(item);
    const_cast<TThumbEx*>(item)->ThumbTag = i;
    return i;
}

int TTBVisibleThumbsList::Add(TThumbEx* item)
{
    if (!item)
        return -1;
    fItems.push_back(item);
    // LastVisibleIdx plays the same part here as ThumbTag does in the full list, so a thumb can
    // hold a position in both lists at once.
    item->SetLastVisibleIdx(int(fItems.size()) - 1);
    return int(fItems.size()) - 1;
}

// The index must lie in 0..Count()-1, as nothing is checked here. The thumb itself is not deleted,
// and the hints of later thumbs are left stale: after Delete(2) the thumb from index 3 sits at 2
// but still says 3, until IndexOf misses and stores 2.
void TTBVisibleThumbsList::Delete(int index)
{
    fItems.erase(fItems.begin() + index);
}

// Returns the index the thumb had before removal, or -1 when it was null or not in the list.
int TTBVisibleThumbsList::Remove(TThumbEx* item)
{
    const int i = IndexOf(item);
    if (i >= 0)
        Delete(i);
    return i;
}

int TTBVisibleThumbsList::IndexOf(const TThumbEx* item) const
{
    if (!item)
        return -1;
    const int tag = item->LastVisibleIdx();
    if (tag >= 0 && tag < Count() && fItems[size_t(tag)] == item)
        return tag;
    const auto it = std::find(fItems.begin(), fItems.end(), item);
    const int i = it == fItems.end() ? -1 : int(it - fItems.begin());
    const_cast<TThumbEx*>(item)->SetLastVisibleIdx(i);
    return i;
}

// ==== Drag and drop options ======================================================================

void TThumbsBrowser_DragDropOptions::SetIS_DropTarget_Explorer(bool v)
{
    // The callback runs on every call, even when the value stays the same.
    fIS_DropTarget_Explorer = v;
    if (OnPropertyChanged)
        OnPropertyChanged(this);
}

void TThumbsBrowser_DragDropOptions::RegisterTarget(QWidget* ctrl)
{
    if (!ctrl)
        return;
    // A widget is listed once however often it registers. The entries are QPointers, so a widget
    // destroyed without unregistering leaves a null entry rather than a dangling pointer.
    if (!IsRegistered(ctrl))
        fTargets.emplace_back(ctrl);
    fIS_DragSource_TB = true;
}

void TThumbsBrowser_DragDropOptions::UnRegisterTarget(QWidget* ctrl)
{
    // Entries of destroyed widgets are swept out on the same pass, so a call with null removes
    // just those.
    std::erase_if(fTargets, [ctrl](const QPointer<QWidget>& p) { return p.isNull() || p == ctrl; });
}

bool TThumbsBrowser_DragDropOptions::IsRegistered(QWidget* ctrl) const
{
    // Without this test a null argument would compare equal to the entry of a destroyed widget and
    // count as registered.
    if (!ctrl)
        return false;
    return std::any_of(fTargets.begin(), fTargets.end(),
                       [ctrl](const QPointer<QWidget>& p) { return p == ctrl; });
}

// ==== Path shortening ============================================================================

QString TB_ShortenPathForDisplay(const QString& path, const QFont& font, int width)
{
    // Cuts folders out of the middle, pass by pass, until the text fits.
    // "/home/user/pictures/a.jpg" has 25 characters, so n is 12: the prefix is "/home/user/", the
    // suffix "/a.jpg", and the result "/home/user/.../a.jpg" has 20. If that is still too wide,
    // the next pass gives "/home/.../.../a.jpg" with 19. A further pass would produce the same
    // text again, so the loop ends there and plain eliding does the rest.
    const QChar sep = QLatin1Char('/');
    if (!path.contains(sep))
        return path;
    const QFontMetrics fm(font);
    QString text = path;
    if (width <= 0)
        return fm.elidedText(text, Qt::ElideMiddle, std::max(0, width));
    bool found = true;
    while (found && fm.horizontalAdvance(text) > width) {
        const int len = int(text.size());
        const int n = len / 2;
        // Prefix: up to and including the last separator at a 1-based position n-1 .. 1.
        QString prefix;
        int start = n;
        // Positions are 1-based, hence at(p - 1). The search runs backwards from the middle to
        // keep as much of the leading path as possible.
        for (int p = n - 1; p >= 1; --p) {
            if (text.at(p - 1) == sep) {
                prefix = text.left(p);
                break;
            }
        }
        // Starting at 1 also covers a text of a single character, where n is 0 and at(p - 1) would
        // otherwise read index -1.
        if (prefix.isEmpty())
            start = 1;
        // Suffix: from the first separator at or after `start` to the end (the path's last
        // characters are always shown).
        QString suffix;
        for (int p = start; p <= len; ++p) {
            if (text.at(p - 1) == sep) {
                suffix = text.mid(p - 1);
                break;
            }
        }
        found = !prefix.isEmpty() || !suffix.isEmpty();
        if (!found)
            break;
        QString next;
        if (!prefix.isEmpty())
            next = prefix + QStringLiteral("...") + suffix;
        else
            next = text.left(1) + QStringLiteral("...") + suffix;
        if (next.size() >= text.size())
            break; // a pass that shortens nothing would repeat for ever
        text = next;
    }
    // Reached with a text that is still too wide when no pass could shorten it further. Eliding by
    // characters then makes it fit, even if that cuts through a folder name.
    if (fm.horizontalAdvance(text) > width)
        text = fm.elidedText(text, Qt::ElideMiddle, width);
    return text;
}

// ==== Construction and destruction ===============================================================

namespace {

// The index in this array is the caption's position, and the constructor copies it into
// fThumbCaption_Info entry by entry. That array therefore needs room for at least as many entries,
// and the count given here has to follow when a kind is added, since unfilled places would become
// zero values.
constexpr std::array<TTB_Thumb_CaptionsSetting, 29> kDefaultCaptionOrder {
    cap_ShowFileName,
    cap_ShowFilePath,
    cap_ShowDateTime,
    cap_ShowCreateDate,
    cap_ShowCreateDateAndTime,
    cap_ShowEditDate,
    cap_ShowEditDateAndTime,
    cap_ShowEXIFDateTime,
    cap_ShowFileDimensionsAndSize,
    cap_ShowFileSize,
    cap_ShowDimensions,
    cap_ShowFileType,
    cap_ShowEXIF_XPAuthor,
    cap_ShowEXIF_XPTitle,
    cap_ShowEXIF_XPSubject,
    cap_ShowEXIF_XPComment,
    cap_ShowEXIF_XPKeywords,
    cap_ShowEXIF_XPRating,
    cap_ShowKeywords,
    cap_ShowRating,
    cap_ShowFileNameWithoutExtension,
    cap_ShowTopTitle,
    cap_ShowBottomTitle,
    cap_ShowCustomMetaData,
    cap_General,
    cap_Other1,
    cap_Other2,
    cap_Other3,
    cap_Other4,
};

} // namespace

TThumbsBrowser::TThumbsBrowser(QWidget* owner)
    : TKVRCompsStyledControl(owner)
    , fFileScannerCriticalSection(std::make_shared<std::mutex>())
    , fBrowseFoldersRecursiveCriticalSection(std::make_shared<std::mutex>())
    , fBrowseFoldersProgress_CriticalSection(std::make_shared<std::mutex>())
{
    fLanguageSubscription = TKVRCompsSubscription(
        TKVRCompsNotificationEvent(this, &TThumbsBrowser::HandleGlobalNotification));
    // The language is only stored here; finishSetup passes it to SetLanguage once the sample thumb
    // is ready.
    fLanguage = KVRCompsGlobal()->Language();
    resize(100, 100);
    // Both thumbs are bare at this point. SetupSampleThumb gives them their options and handlers,
    // which needs the style, internet and shadow objects created further down.
    fSampleThumb = std::make_unique<TBrowserThumb>(tborig_Auto, this, false);
    fBackupLayoutThumb = std::make_unique<TBrowserThumb>(tborig_Auto, this, false);
    fSampleThumb->SetLayoutType(ltVertical);
    fBackupLayoutThumb->SetLayoutType(ltVertical);
    // Every thumb takes it from the sample: the pictures decoded for thumbs kept coded.
    fSampleThumb->SetPixelBuffers(std::make_shared<TThumbPixelBuffers>());

    fStyleOptions = std::make_unique<TTB_Browser_StyleOptions>();
    // A style change re-applies the style once the browser is set up.
    fStyleOptions->SetNotifier([this](TTB_Browser_StyleOptions*) {
        if (fSetUp)
            ApplyStyle(true);
    });
    fInternetOptions = std::make_unique<TTB_Browser_InternetParams>();
    fDragDropOptions = std::make_unique<TThumbsBrowser_DragDropOptions>();
    fThumbDropShadow = std::make_unique<TTB_Thumb_DropShadowOptions>(
        [this](TTB_Thumb_DropShadowOptions*) { RefreshDisplay(); });
    SetupMetaData();
    fDB = std::make_unique<TThumbsBrowser_CacheLink>();

    for (size_t i = 0; i < kDefaultCaptionOrder.size(); ++i) {
        fThumbCaption_Info[i].capIdx = kDefaultCaptionOrder[i];
        fThumbCaption_Info[i].ColPercWidth = -1;
    }

    // The child widgets have this browser as their direct or indirect parent, so Qt deletes them
    // and the destructor does not.
    fScroller = new QScrollBar(Qt::Vertical, this);
    fScroller->setRange(0, 1);
    fScroller->setPageStep(0);
    fScroller->setValue(0);
    fScroller->hide();

    // Progress panel of a folder-tree collection: the text on the left, Abort on the right.
    fBrowseFoldersProgress_Panel = new QFrame(this);
    fBrowseFoldersProgress_Panel->setFrameShape(QFrame::NoFrame);
    fBrowseFoldersProgress_Panel->setFixedHeight(30);
    auto* layout = new QHBoxLayout(fBrowseFoldersProgress_Panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    fBrowseFoldersProgress_Display = new QLabel(fBrowseFoldersProgress_Panel);
    // The stretch of 1 gives the label all the width that the fixed 80 pixels on the right leave
    // over.
    layout->addWidget(fBrowseFoldersProgress_Display, 1);
    auto* right = new QWidget(fBrowseFoldersProgress_Panel);
    right->setFixedWidth(80);
    fBrowseFoldersProgress_Button = new QPushButton(QStringLiteral("Abort"), right);
    fBrowseFoldersProgress_Button->setGeometry(4, 2, 60, 24);
    connect(fBrowseFoldersProgress_Button, &QPushButton::clicked, this,
            [this] { AbortBrowsingRecursively(); });
    layout->addWidget(right);
    fBrowseFoldersProgress_Panel->setGeometry(0, 0, width(), 30);
    fBrowseFoldersProgress_Panel->hide();
    InitInput();
}

TThumbsBrowser::~TThumbsBrowser()
{
    // The order of the steps below matters: first nothing may call in, then whatever produces work
    // is stopped, then the threads are joined, and only then are the thumbs freed.
    fDestroying = true;
    // From here on no synchronised call of a thread reaches this browser, nor a language change.
    fAlive.Reset();
    fLanguageSubscription.Reset();
    // The information window uses this browser's tag model: it goes first, without telling.
    if (TThumbsbrowser_InfoForm* form = fThumbsbrowser_InfoForm.data()) {
        form->disconnect(this);
        form->OnClose = nullptr;
        form->OnSaveFileMetadata = nullptr;
        form->OnAcceptFilenameChange = nullptr;
        delete form;
    }
    // The owner's handlers are dropped before anything is stopped, so that ending the loader
    // cannot call into code that expects a working browser.
    OnfinishedLoading = nullptr;
    OnInitialized = nullptr;
    OnStartedLoading = nullptr;
    if (TThumbsBrowser_FolderMonitor* m = TThumbsBrowser_FolderMonitor::Global())
        m->RemoveListener(this);
    AbortBrowsingRecursively();
    StopFileScanner();
    // Device browses end without events; their workers are joined.
    EndWIABrowse(false);
    StopBrowsing_WPD();
    JoinDeviceWorkers();
    TerminateLoader(true);
    // Workers still ending hold copies that point at this browser's thumbs' options, metadata
    // options and resources: nothing goes before they have.
    fLoadingSession.Join();
    // Collection threads are joined (their calls to the browser are skipped meanwhile).
    fBrowseFoldersRecursionThreads.clear();
    FreeRetiredLoaders(true);
    // The other lists and fNavigatorThumb refer to thumbs that the loop below deletes, so they are
    // emptied first and never hold a dangling pointer.
    fVisibleThumbs.Clear();
    ClearMarkLists();
    fHiddenThumbs_Filter.clear();
    fHiddenThumbs_User.clear();
    fHiddenThumbs_NavMem.Clear();
    fNavigatorThumb = nullptr;
    // The browser owns its thumbs through raw pointers in fThumbs, so each is deleted by hand
    // before the list is cleared.
    for (TThumbEx* t : fThumbs.List())
        delete t;
    fThumbs.Clear();
}

// Fills the sample thumb that stands for the look of all thumbs. The objects handed over as raw
// pointers belong to this browser, so they must outlive every thumb that uses them.
void TThumbsBrowser::SetupSampleThumb()
{
    TThumbEx* s = fSampleThumb.get();
    s->Layout_Lock();
    s->Events_Lock();
    s->SetExploringStatus(thbNotExplored);
    s->SetInternetOptions(fInternetOptions.get());
    s->SetDropShadowOptions(fThumbDropShadow.get());
    s->SetSourceExifFileDate(0);
    s->SetZeroBitmap();
    s->SetCaptionFont(&font());
    s->SetBrowserStyleOptions(fStyleOptions.get());
    s->SetCaptionStyle(fStyleOptions->CaptionsOptions()->Style());
    TTB_Thumb_Handlers& handlers = s->EditHandlers();
    // Maps a caption position to its kind; with the default order, position 2 gives
    // cap_ShowDateTime. A position outside the array leaves the caller's value as it was.
    handlers.OnGetCaptionIdx = [this](int position, TTB_Thumb_CaptionsSetting& kind) {
        if (position >= 0 && position < int(fThumbCaption_Info.size()))
            kind = TTB_Thumb_CaptionsSetting(fThumbCaption_Info[size_t(position)].capIdx);
    };
    handlers.OnSyncPropertyChanged = [this](TThumb* t, TThumbsbrowser_MetaData_SyncType syncType) {
        // The cast holds only as long as these handlers are given to TThumbEx objects.
        SyncPropertyChanged(static_cast<TThumbEx*>(t), syncType);
    };
    handlers.OnGetCaptionInfo
        = [this](TTB_Thumb_CaptionsSetting kind, TTB_Thumb_CaptionInfo& info) {
              // Searches by kind rather than by position, so it still finds the entry after the
              // captions are reordered. An unknown kind leaves info unchanged.
              for (const TTB_Thumb_CaptionInfo& c : fThumbCaption_Info) {
                  if (c.capIdx == int(kind)) {
                      info = c;
                      return;
                  }
              }
          };
    s->Events_UnLock();
    s->Layout_UnLock();
    // The copy comes last, so that the backup starts from the finished layout of the sample.
    fBackupLayoutThumb->AssignLayout(s, true);
}

void TThumbsBrowser::finishSetup()
{
    // Setup runs once; later calls do nothing. The flag is raised before the steps below, and from
    // then on style changes and resizes have their full effect.
    if (fSetUp)
        return;
    fSetUp = true;
    SetupSampleThumb();
    ComputeCaptionColumnWidths();
    // The tag lists as the options' field lists name them.
    for (const TThumbsbrowser_MetaData_Type kind : { mdft_Exif, mdft_Iptc, mdft_Xmp, mdft_Common })
        RebuildTagList(kind);
    SetLanguage(fLanguage);
    CreateLoader(); // the first loader is never started; the first browse frees it
    // The session id is kept in the browser as well as in the loader, because this first loader is
    // soon replaced.
    fLoaderDBSessionGuid = fDB->OpenSession(800);
    if (fLoader)
        fLoader->fDBSessionGuid = fLoaderDBSessionGuid;
    RefreshDisplay();
    ApplyThemeColors();
    // Any default other than tbdfSpecified replaces a folder set earlier. If the resulting path is
    // empty or is not an existing folder, the browser starts without navigating.
    if (fFolderDefault != tbdfSpecified)
        fFolderCurrent = DefaultFolderPath(fFolderDefault);
    if (!fFolderCurrent.isEmpty() && QFileInfo(fFolderCurrent).isDir())
        NavigateToFolder(fFolderCurrent);
}

void TThumbsBrowser::SetCache(std::unique_ptr<TThumbsBrowser_CacheLink> cache)
{
    // A null argument installs a plain cache link instead, so fDB can be used without a null test,
    // as finishSetup does.
    fDB = cache ? std::move(cache) : std::make_unique<TThumbsBrowser_CacheLink>();
    FollowCacheForCodedPictures();
}

void TThumbsBrowser::resizeEvent(QResizeEvent* event)
{
    TKVRCompsStyledControl::resizeEvent(event);
    // The panel is not in a layout of the browser, so its width has to be followed by hand.
    fBrowseFoldersProgress_Panel->setGeometry(0, 0, width(), 30);
    RefreshDisplay();
    if (fSetUp)
        PostTimedEvent(TimedEvent_FitCaptions, 800, false);
}

// ==== Locks ======================================================================================

void TThumbsBrowser::UnlockUpdate()
{
    // Locks nest: with two held, the first unlock goes from 2 to 1 and draws nothing, and the
    // second reaches 0 and refreshes once. A surplus unlock is ignored, which keeps the counter
    // from going negative.
    if (fUpdateLocked <= 0)
        return;
    --fUpdateLocked;
    if (fUpdateLocked == 0)
        RefreshDisplay();
}

// Releases a lock without the refresh, so the caller has to see to the display itself.
void TThumbsBrowser::UnlockUpdateEx()
{
    if (fUpdateLocked > 0)
        --fUpdateLocked;
}

void TThumbsBrowser::UnlockFolderMonitor()
{
    // An extra unlock is ignored: it must not switch off the next lock in advance.
    if (FFolderMonitor_Locked <= 0)
        return;
    // Tested before the counter drops, because the pending events must be read while the lock
    // still counts. An inner unlock of a nested lock skips this and leaves the reading to the last
    // one.
    if (FFolderMonitor_Locked == 1) {
        // What the lock's holder changed is still queued in the kernel when nothing read it
        // meanwhile: it is read (and dropped) while the lock still holds.
        if (TThumbsBrowser_FolderMonitor* m = TThumbsBrowser_FolderMonitor::Global())
            m->ReadPending();
    }
    --FFolderMonitor_Locked;
    // A batch that came before the lock waited for it.
    if (FFolderMonitor_Locked == 0 && (fFolderMonitor_List.Count() > 0 || fFolderMonitor_ReRead))
        FolderMonitor_Arm();
}

void TThumbsBrowser::LockLoading()
{
    // Each call needs its own UnLockLoading; the loader is started when the count returns to 0.
    ++fLoadingLocked;
}

void TThumbsBrowser::UnLockLoading()
{
    if (fLoadingLocked <= 0)
        return;
    --fLoadingLocked;
    if (fLoadingLocked == 0)
        StartLoader(); // a run explored under the lock loads its pictures now
}

// TThumbsBrowser::RefreshDisplay: KVRComps_ThumbsBrowser_Layout.cpp.

void TThumbsBrowser::SetFolderMonitor_Active(bool v)
{
    if (v == FFolderMonitor_Active)
        return;
    FFolderMonitor_Active = v;
    // Folders browsed while monitoring was off have to be watched now. Switching off only clears
    // the flag here.
    if (v) {
        for (const QString& p : fBrowsedPaths)
            WatchPath(p);
    }
}

bool TThumbsBrowser::FolderMonitor_Reporting() const
{
    // The test for an empty list is needed because all_of is true for no elements, which would
    // report monitoring with nothing watched. One unwatched folder among several is enough to
    // return false.
    if (!FFolderMonitor_Active || !TThumbsBrowser_FolderMonitor::Global() || fBrowsedPaths.isEmpty())
        return false;
    return std::all_of(fBrowsedPaths.begin(), fBrowsedPaths.end(),
                       [this](const QString& p) { return FolderMonitor_IsFolderWatched(p); });
}

// ==== Show options ===============================================================================

void TThumbsBrowser::ChangeShowSetting(TTB_Thumb_ShowSetting setting, bool v, bool& flag,
                                       const std::function<bool(TThumbEx*)>& perThumb)
{
    // Shared path of the show setters: flag is the browser's own field, changed in place, and the
    // sample thumb follows it. perThumb runs before the setting is applied to a listed thumb and
    // can return false to leave that thumb out; an empty function lets all through.
    if (v == flag)
        return;
    flag = v;
    const auto apply = [setting, v](TThumbEx* t) {
        TTB_Thumb_ShowSettings s = t->ShowSettings();
        if (v)
            s.Include(setting);
        else
            s.Exclude(setting);
        t->SetShowSettings(s);
    };
    apply(fSampleThumb.get());
    // Holds back display updates while the thumbs are changed one after another.
    UpdateLockGuard lock(this);
    for (TThumbEx* t : fThumbs.List()) {
        if (!perThumb || perThumb(t)) {
            apply(t);
            // Folder and up-folder thumbs keep their own rules whatever the browser shows.
            const TTB_SourceType st = t->SourceType();
            if (st == st_Folder || st == st_WPDFolder || st == st_FolderNav
                || st == st_WPDFolderNav)
                ApplySpecialCaseLayout(t);
        }
    }
}

void TThumbsBrowser::SetShowCaptions(bool v)
{
    ChangeShowSetting(th_ShowCaption, v, fShowCaptions);
}

void TThumbsBrowser::SetShowCheckBoxes(bool v)
{
    // Hiding the boxes also unchecks the thumbs, so no invisible check mark stays behind. Showing
    // them passes true for each thumb that is Checkable and false for the others.
    ChangeShowSetting(th_ShowCheckBox, v, fShowCheckBoxes, [this, v](TThumbEx* t) {
        CheckThumb(t, v && Checkable(t));
        return true;
    });
}

void TThumbsBrowser::SetShowRotateButtons(bool v)
{
    ChangeShowSetting(th_ShowRotateButtons, v, fShowRotateButtons, [this](TThumbEx* t) {
        // Only files and device pictures take part; other thumbs keep their settings. For those
        // that do, the rotation mark is reset both when the buttons appear and when they go.
        const TTB_SourceType st = t->SourceType();
        if (st != st_File && st != st_WIA && st != st_WPDFile)
            return false;
        RotateMarkThumb(t, TRmNone);
        return true;
    });
}

void TThumbsBrowser::SetShowInfoButton(bool v)
{
    ChangeShowSetting(th_ShowInfoBox, v, fShowInfoButton);
}

void TThumbsBrowser::SetShowRatingBox(bool v)
{
    ChangeShowSetting(th_ShowRatingBox, v, fShowRatingBox);
}

QString TThumbsBrowser::ThumbCaption_MissingText() const
{
    return fSampleThumb->CaptionMissingText();
}

void TThumbsBrowser::SetThumbCaption_MissingText(const QString& v)
{
    if (v == fSampleThumb->CaptionMissingText())
        return;
    // The sample thumb is the only store of this text, and ReapplyLook then brings the change to
    // the display.
    fSampleThumb->SetCaptionMissingText(v);
    ReapplyLook(true, false);
}

TTB_Thumb_CaptionsSettings TThumbsBrowser::ThumbCaption_Settings() const
{
    return fSampleThumb->CaptionSettings();
}

void TThumbsBrowser::SetThumbCaption_Settings(TTB_Thumb_CaptionsSettings v)
{
    fSampleThumb->SetCaptionSettings(v);
    // The column widths depend on which captions are shown, so they are computed before the look
    // is reapplied.
    ComputeCaptionColumnWidths();
    ReapplyLook(true, false);
}

void TThumbsBrowser::SetSortType(TTB_Browser_SortType v)
{
    if (v == fSortType)
        return;
    fSortType = v;
    // The order is marked outdated before the call, so that ResortThumbs finds both the new type
    // and the flag in place.
    fSortOutdated = true;
    ResortThumbs();
}

// ==== Progress panel =============================================================================

QString TThumbsBrowser::ShortenPathForDisplay(const QString& path) const
{
    // Leaves 4 pixels spare. In a browser 400 pixels wide the label gets 320, so the path is
    // shortened to fit 316.
    return TB_ShortenPathForDisplay(path, fBrowseFoldersProgress_Display->font(),
                                    fBrowseFoldersProgress_Display->width() - 4);
}

void TThumbsBrowser::Handle_RecursiveProgress(const QString& folder)
{
    std::lock_guard<std::mutex> g(*fBrowseFoldersProgress_CriticalSection);
    // The tooltip keeps the full path, since the label may show only a shortened one.
    fBrowseFoldersProgress_Display->setToolTip(folder);
    fBrowseFoldersProgress_Display->setText(ShortenPathForDisplay(folder));
    fBrowseFoldersProgress_Button->update();
}

void TThumbsBrowser::UpdateRecursiveProgressPanel()
{
    int running = 0;
    int ended = 0;
    for (const auto& t : fBrowseFoldersRecursionThreads) {
        if (t && t->Running()) {
            ++running;
            // A thread can have reached its result while it is still running, so it counts in both
            // numbers. With two running and one of them successful, 1 < 2 keeps the panel visible;
            // once the second succeeds too, 2 < 2 is false and it hides. With no threads at all it
            // hides as well.
            if (t->Success() || t->Aborted())
                ++ended;
        }
    }
    fBrowseFoldersProgress_Panel->setVisible(ended < running);
    RefreshDisplay();
    if (ended >= running) {
        // The finished threads leave the list before they are let go: joining one serves the
        // main queue, where a call of another thread may come back here and change the list.
        std::vector<std::unique_ptr<TThumbsBrowser_BrowseFoldersRecursiveThread>> finished;
        auto& list = fBrowseFoldersRecursionThreads;
        for (auto& t : list) {
            // Threads that have their result but still run stay in the list, and a later call
            // collects them.
            if (t && !t->Running())
                finished.push_back(std::move(t));
        }
        // Moving a pointer out leaves an empty slot, which is removed here before clear() destroys
        // the threads, so the list is consistent if a call comes back in.
        std::erase_if(list, [](const auto& t) { return !t; });
        finished.clear();
    }
}

int TThumbsBrowser::RecursionThreadCount() const
{
    // Includes threads that have finished but are not yet removed by UpdateRecursiveProgressPanel,
    // so it can exceed RunningRecursionThreadCount.
    return int(fBrowseFoldersRecursionThreads.size());
}

int TThumbsBrowser::RunningRecursionThreadCount() const
{
    return int(std::count_if(fBrowseFoldersRecursionThreads.cbegin(),
                             fBrowseFoldersRecursionThreads.cend(),
                             [](const auto& t) { return t && t->Running(); }));
}

bool TThumbsBrowser::FileScannerRunning() const
{
    // Without a scanner object the answer is false.
    return fScanner && fScanner->IsAlive();
}
