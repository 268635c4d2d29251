// The browser's properties: loader settings, folder options, show options, the look of the
// thumbs kept in the sample thumb, the caption columns, per-thumb accessors and the cache
// clean-up.

#include "KVRComps_ThumbsBrowser.h"
#include "KVRComps_ThumbsBrowser_DB.h"
#include "KVRComps_ThumbsBrowser_utils.h"

#include "Prompts.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStorageInfo>

#include <stdexcept>

// ==== Loader and scanning ========================================================================

void TThumbsBrowser::SetMultiThread_Pool_Count(int v)
{
    // At least one loader remains, whatever is asked.
    fMultiThread_Pool_Count = std::max(1, v);
    // The timeout's limits depend on the pool count, so the timeout is clamped again after each
    // change of the count. The clamp starts from the stored value, not from what a caller once
    // asked for.
    SetMultiThread_Timeout(fMultiThread_Timeout);
}

void TThumbsBrowser::SetMultiThread_Timeout(int v)
{
    fMultiThread_Timeout = TB_ClampLoaderTimeout(v, fMultiThread_Pool_Count);
}

// ==== Folders and content ========================================================================

namespace {

// The visibility pass after a content switch, a re-sort when it was switched on, a redraw.
void ContentSwitched(TThumbsBrowser* b, bool v)
{
    // Visibility is settled before the sort and the redraw, so both work on the new set of thumbs.
    // Switching content off only removes thumbs, and what remains needs no sort.
    b->ApplyVisibility(tblt_None, nullptr);
    if (v)
        b->SortThumbs(false, b->SortType());
    b->RefreshDisplay();
}

} // namespace

void TThumbsBrowser::SetFileThumbs(bool v)
{
    // The same value again returns early, as the visibility pass, the sort and the redraw run over
    // the whole browser. The other content switches and the filters do the same.
    if (v == fFileThumbs)
        return;
    fFileThumbs = v;
    ContentSwitched(this, v);
}

void TThumbsBrowser::SetFolderThumbs(bool v)
{
    if (v == fFolderThumbs)
        return;
    fFolderThumbs = v;
    ContentSwitched(this, v);
}

void TThumbsBrowser::SetFolderNavigation(bool v)
{
    if (v == fFolderNavigation)
        return;
    fFolderNavigation = v;
    ContentSwitched(this, v);
}

void TThumbsBrowser::SetFilter(const QString& v)
{
    if (v == fFilter)
        return;
    fFilter = v;
    // The field is set before this call so that the visibility pass sees the new filter.
    FilterChanged();
}

void TThumbsBrowser::SetFilterExclude(const QString& v)
{
    if (v == fFilterExclude)
        return;
    fFilterExclude = v;
    FilterChanged();
}

void TThumbsBrowser::FilterChanged()
{
    ApplyVisibility(tblt_None, nullptr);
    RefreshDisplay();
    // Counted after the visibility pass, since the filter may have hidden thumbs.
    const int n = fVisibleThumbs.Count();
    // The position is kept by index, not by thumb: with 5 thumbs left, a selected index of 3 stays
    // 3 although another thumb may stand there now. An index of 7, or none (-1), goes to the first
    // thumb. An empty list moves nowhere.
    if (n > 0)
        GotoThumbPosition(fSelectedIndex >= 0 && fSelectedIndex < n ? fSelectedIndex : 0, false);
}

void TThumbsBrowser::SetFolderUpNavThumb(bool v)
{
    fFolderUpNavThumb = v;
    // An existing navigator thumb is deleted whichever value is set; this setter creates none.
    if (fNavigatorThumb)
        Delete_a_Thumb(fNavigatorThumb);
}

void TThumbsBrowser::SetNavMemoryMaxThumbs(int v)
{
    fNavMemoryMaxThumbs = std::max(0, v);
    // Drops thumbs from the end of the list until the limit holds. A limit of 0 empties it, and a
    // negative one counts as 0.
    while (fHiddenThumbs_NavMem.Count() > fNavMemoryMaxThumbs)
        fHiddenThumbs_NavMem.Delete(fHiddenThumbs_NavMem.Count() - 1);
}

void TThumbsBrowser::SetFolderCurrent(const QString& v)
{
    // Paths compare exactly: "/a/Photos" and "/a/photos" are two folders here.
    if (v == fFolderCurrent)
        return;
    // Before the browser is set up, an empty path simply means no folder and skips the check. Once
    // it is set up, an empty path fails the check below like any missing folder, with the message,
    // and the current folder stays.
    if (v.isEmpty() && !fSetUp) {
        fFolderCurrent.clear();
        return;
    }
    if (!QFileInfo(v).isDir()) {
        Platform::CurrentPrompts().Message(
            QString(), QStringLiteral("Folder: ") + v + QStringLiteral(" does not exist."),
            Platform::PromptIcon::None);
        return;
    }
    // Stored only after the check, so a refused path changes nothing. Before the set-up the folder
    // is just remembered; afterwards the browser goes there at once.
    fFolderCurrent = v;
    fFolderDefault = tbdfSpecified; // a folder of its own replaces the default
    if (fSetUp)
        NavigateToFolder(v);
}

QString TThumbsBrowser::DefaultFolderPath(TTB_Browser_DefaultFolder v)
{
    // The cases list every value by name without a default label, so a compiler can warn when a
    // new one is added. The two without a folder of their own fall out to the empty string.
    switch (v) {
    case tbdfDesktop:
        return QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    case tbdfDrives:
        return QStringLiteral("/"); // every drive is mounted below the root
    case tbdfRootDir:
        // The root of the volume the program itself is stored on, which can differ from "/".
        return QStorageInfo(QCoreApplication::applicationFilePath()).rootPath();
    case tbdfMyDocuments:
        return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    case tbdfMyPictures:
        return QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    case tbdfMyVideos:
        return QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
    case tbdfNone:
    case tbdfSpecified:
        break;
    }
    return QString();
}

void TThumbsBrowser::SetFolderDefault(TTB_Browser_DefaultFolder v)
{
    fFolderDefault = v;
    // The path is written straight to the field. SetFolderCurrent would set the default back to
    // tbdfSpecified, and would check the folder and navigate to it. tbdfNone clears the current
    // folder; tbdfSpecified keeps it.
    if (v != tbdfSpecified)
        fFolderCurrent = DefaultFolderPath(v);
}

void TThumbsBrowser::SetMultiSelect(bool v)
{
    fMultiSelect = v;
    // A single selected thumb is still valid without multi-selection and stays. With several there
    // is no choice of which to keep, so all are deselected.
    if (!v && fSelectedThumbs.size() > 1)
        DeselectAllThumbs();
}

void TThumbsBrowser::SetBrowsingOrientation(TTB_Browser_Orientation v)
{
    if (v == fBrowsingOrientation)
        return;
    fBrowsingOrientation = v;
    RefreshDisplay();
}

// ==== Show options ===============================================================================

void TThumbsBrowser::SetShowTopTitle(bool v)
{
    ChangeShowSetting(th_ShowTopTitle, v, fShowTopTitle);
}

void TThumbsBrowser::SetShowBottomTitle(bool v)
{
    ChangeShowSetting(th_ShowBottomTitle, v, fShowBottomTitle);
}

void TThumbsBrowser::SetShowThumbnailHint(bool v)
{
    if (v == fShowThumbnailHint)
        return;
    fShowThumbnailHint = v;
    // The widget would go on showing the last hint's text if it were not cleared here.
    if (!v)
        setToolTip(QString());
}

// ==== Thumb look =================================================================================

void TThumbsBrowser::ReapplyLook(bool bCaptionsChanged, bool bLeavePreset)
{
    // Brings a change of the sample thumb to the thumbs. The sample must already hold the new
    // values; bCaptionsChanged also rebuilds the caption texts, and bLeavePreset turns a preset
    // style into the custom one.
    if (bLeavePreset) {
        // While the style is locked the change may come from applying a style, and must not turn
        // that style into the custom one.
        if (fStyleLocked <= 0 && fStyleOptions->BrowserStyle() != tbStyle_Custom) {
            LockStyle(); // leaving the preset re-applies nothing
            fStyleOptions->SetBrowserStyle(tbStyle_Custom);
            UnlockStyle();
        }
        // The backup follows the sample even when the style was custom already or is locked.
        fBackupLayoutThumb->AssignLayout(fSampleThumb.get(), true);
    }
    // While the layout is locked the change stays in the sample, and in the backup if it was
    // copied above; the thumbs are left alone.
    if (fLayoutLocked > 0)
        return;
    UpdateLockGuard lock(this);
    EnsureLayoutSetup();
    TThumbEx* s = fSampleThumb.get();
    // Runs over all thumbs, not just the visible ones, so that a hidden thumb has the right look
    // when it is shown again.
    for (TThumbEx* t : fThumbs.List()) {
        // The settings are copied before RefreshCaptions, which would otherwise work from the
        // thumb's old ones.
        if (bCaptionsChanged) {
            t->SetCaptionSettings(s->CaptionSettings());
            t->SetCaptionMissingText(s->CaptionMissingText());
            t->RefreshCaptions();
        }
        t->AssignLayout(s, true);
        // The handler comes after the layout is assigned, so what it changes on a single thumb is
        // not overwritten in this pass. The index it gets is the position among the visible
        // thumbs.
        if (OnThumbLayoutAssigned)
            OnThumbLayoutAssigned(this, t, fVisibleThumbs.IndexOf(t));
    }
}

// The shared path of the property setters generated below: an unchanged value ends here, another
// goes into the sample and from there to all thumbs. The current value is passed as a copy, so the
// comparison does not depend on the sample being edited. Neither the caption texts nor the style
// preset are touched.
template<typename T, typename Setter> void TThumbsBrowser::SetLook(T current, T v, Setter set)
{
    if (current == v)
        return;
    set(fSampleThumb.get(), v);
    ReapplyLook(false, false);
}

// Defines a colour's getter and setter. QColor(v.rgb()) drops the alpha, so a half transparent red
// is stored as solid red; opacity has properties of its own. The new value is converted before the
// comparison too, so the same colour with another alpha counts as unchanged.
#define TB_LOOK_COLOR(Name, Field)                                                                 \
    QColor TThumbsBrowser::Name() const                                                            \
    {                                                                                              \
        return fSampleThumb->Colors().Field;                                                       \
    }                                                                                              \
    void TThumbsBrowser::Set##Name(QColor v)                                                       \
    {                                                                                              \
        SetLook(fSampleThumb->Colors().Field, QColor(v.rgb()),                                     \
                [](TThumbEx* s, QColor c) { s->EditColors().Field = c; });                         \
    }
// The same for plain fields such as opacities and flags, which are stored as given.
#define TB_LOOK_FIELD(Type, Name, Field)                                                           \
    Type TThumbsBrowser::Name() const                                                              \
    {                                                                                              \
        return fSampleThumb->Colors().Field;                                                       \
    }                                                                                              \
    void TThumbsBrowser::Set##Name(Type v)                                                         \
    {                                                                                              \
        SetLook(fSampleThumb->Colors().Field, v,                                                   \
                [](TThumbEx* s, Type c) { s->EditColors().Field = c; });                           \
    }
// For values that the thumb guards with a getter and a setter of its own. The casts bridge
// differing types: the screen sizes, for example, are unsigned in the thumb and int here.
#define TB_LOOK_ACCESSOR(Type, Name, Getter, Setter)                                               \
    Type TThumbsBrowser::Name() const                                                              \
    {                                                                                              \
        return Type(fSampleThumb->Getter());                                                       \
    }                                                                                              \
    void TThumbsBrowser::Set##Name(Type v)                                                         \
    {                                                                                              \
        SetLook(Type(fSampleThumb->Getter()), v, [](TThumbEx* s, Type c) { s->Setter(c); });       \
    }

// Each line makes a pair such as ThumbsFrameBgColor() and SetThumbsFrameBgColor(). The first name
// is the browser's property, the second the field in the sample. They do not match everywhere: the
// title properties end in FontSelectedColor, their fields in SelectedFontColor.
TB_LOOK_COLOR(ThumbsFrameBgColor, FrameBgColor)
TB_LOOK_COLOR(ThumbsFrameBgSelectedColor, FrameBgSelectedColor)
TB_LOOK_COLOR(ThumbsFrameBorderColor, FrameBorderColor)
TB_LOOK_COLOR(ThumbsFrameBorderSelectedColor, FrameBorderSelectedColor)
TB_LOOK_COLOR(ThumbsCaptionFontColor, CaptionFontColor)
TB_LOOK_COLOR(ThumbsCaptionFontSelectedColor, CaptionFontSelectedColor)
TB_LOOK_COLOR(ThumbsCaptionBackColor, CaptionBackColor)
TB_LOOK_COLOR(ThumbsCaptionBackSelectedColor, CaptionBackSelectedColor)
TB_LOOK_COLOR(ThumbsTopTitleFontColor, TopTitleFontColor)
TB_LOOK_COLOR(ThumbsTopTitleFontSelectedColor, TopTitleSelectedFontColor)
TB_LOOK_COLOR(ThumbsTopTitleBackColor, TopTitleBackColor)
TB_LOOK_COLOR(ThumbsTopTitleBackSelectedColor, TopTitleBackSelectedColor)
TB_LOOK_COLOR(ThumbsBottomTitleFontColor, BottomTitleFontColor)
TB_LOOK_COLOR(ThumbsBottomTitleFontSelectedColor, BottomTitleSelectedFontColor)
TB_LOOK_COLOR(ThumbsBottomTitleBackColor, BottomTitleBackColor)
TB_LOOK_COLOR(ThumbsBottomTitleBackSelectedColor, BottomTitleBackSelectedColor)
TB_LOOK_FIELD(quint8, ThumbsBackOpacity, BackOpacity)
TB_LOOK_FIELD(quint8, ThumbsBackOpacitySelected, BackOpacitySelected)
TB_LOOK_FIELD(quint8, ThumbsFrameBgOpacity, FrameBgOpacity)
TB_LOOK_FIELD(quint8, ThumbsFrameBgOpacitySelected, FrameBgOpacitySelected)
TB_LOOK_FIELD(quint8, ThumbsFrameBorderOpacity, FrameBorderOpacity)
TB_LOOK_FIELD(quint8, ThumbsFrameBorderOpacitySelected, FrameBorderOpacitySelected)
TB_LOOK_FIELD(quint8, ThumbsCaptionOpacity, CaptionOpacity)
TB_LOOK_FIELD(quint8, ThumbsCaptionOpacitySelected, CaptionOpacitySelected)
TB_LOOK_FIELD(quint8, ThumbsTitleOpacity, TitleOpacity)
TB_LOOK_FIELD(quint8, ThumbsTitleOpacitySelected, TitleOpacitySelected)
TB_LOOK_FIELD(bool, ThumbsTitleDrawFocusRectIfEmpty, TitleDrawFocusRectIfEmpty)
TB_LOOK_ACCESSOR(int, ThumbsBackPadding_Left, BackPadding_Left, SetBackPadding_Left)
TB_LOOK_ACCESSOR(int, ThumbsBackPadding_Right, BackPadding_Right, SetBackPadding_Right)
TB_LOOK_ACCESSOR(int, ThumbsBackPadding_Top, BackPadding_Top, SetBackPadding_Top)
TB_LOOK_ACCESSOR(int, ThumbsBackPadding_Bottom, BackPadding_Bottom, SetBackPadding_Bottom)
TB_LOOK_ACCESSOR(int, ThumbsFramePadding_Left, FramePadding_Left, SetFramePadding_Left)
TB_LOOK_ACCESSOR(int, ThumbsFramePadding_Right, FramePadding_Right, SetFramePadding_Right)
TB_LOOK_ACCESSOR(int, ThumbsFramePadding_Top, FramePadding_Top, SetFramePadding_Top)
TB_LOOK_ACCESSOR(int, ThumbsFramePadding_Bottom, FramePadding_Bottom, SetFramePadding_Bottom)
TB_LOOK_ACCESSOR(int, ThumbsFrameRoundnessPerc, FrameRoundnessPerc, SetFrameRoundnessPerc)
TB_LOOK_ACCESSOR(int, ThumbsCaptionRoundnessPerc, CaptionRoundnessPerc, SetCaptionRoundnessPerc)
TB_LOOK_ACCESSOR(int, ThumbsTitleRoundnessPerc, TitleRoundnessPerc, SetTitleRoundnessPerc)
TB_LOOK_ACCESSOR(int, ThumbsFrameSize, FrameSize, SetFrameSize)
TB_LOOK_ACCESSOR(TTB_Thumb_MouseOverOptions, ThumbsMouseOverOptions, MouseOverOptions,
                 SetMouseOverOptions)
TB_LOOK_ACCESSOR(bool, ThumbCaptionIncludeInFrame, CaptionIncludeInFrame, SetCaptionIncludeInFrame)
TB_LOOK_ACCESSOR(TResampleFilter, DisplayMethod, DisplayFilter, SetDisplayFilter)
TB_LOOK_ACCESSOR(int, ThumbSizeW, SizeOnScreenW, SetSizeOnScreenW)
TB_LOOK_ACCESSOR(int, ThumbSizeH, SizeOnScreenH, SetSizeOnScreenH)

#undef TB_LOOK_COLOR
#undef TB_LOOK_FIELD
#undef TB_LOOK_ACCESSOR

void TThumbsBrowser::ThumbsSetColors(
    const QColor& theBackcolor, const QColor& theBackSelectedcolor,
    const QColor& theCaptionFontColor, const QColor& theCaptionFontSelectedColor,
    const QColor& theCaptionBackColor, const QColor& theCaptionBackSelectedColor,
    const QColor& theTopTitleFontColor, const QColor& theTopTitleFontSelectedColor,
    const QColor& theTopTitleBackColor, const QColor& theTopTitleBackSelectedColor,
    const QColor& theBottomTitleFontColor, const QColor& theBottomTitleFontSelectedColor,
    const QColor& theBottomTitleBackColor, const QColor& theBottomTitleBackSelectedColor,
    const QColor& theFrameBorderColor, const QColor& theSelFrameBorderColor)
{
    // Writes all sixteen colours into the sample and applies them once at the end; the single
    // setters would run over all thumbs for each changed colour. Nothing is compared, so the look
    // is applied again even when no colour differs.
    TTB_Thumb_Colors& s = fSampleThumb->EditColors();
    // Drops the alpha as the single colour setters do, so that both ways store equal colours.
    const auto rgb = [](const QColor& c) { return QColor(c.rgb()); };
    s.FrameBgColor = rgb(theBackcolor);
    s.FrameBgSelectedColor = rgb(theBackSelectedcolor);
    s.CaptionFontColor = rgb(theCaptionFontColor);
    s.CaptionFontSelectedColor = rgb(theCaptionFontSelectedColor);
    s.CaptionBackColor = rgb(theCaptionBackColor);
    s.CaptionBackSelectedColor = rgb(theCaptionBackSelectedColor);
    s.TopTitleFontColor = rgb(theTopTitleFontColor);
    s.TopTitleSelectedFontColor = rgb(theTopTitleFontSelectedColor);
    s.TopTitleBackColor = rgb(theTopTitleBackColor);
    s.TopTitleBackSelectedColor = rgb(theTopTitleBackSelectedColor);
    s.BottomTitleFontColor = rgb(theBottomTitleFontColor);
    s.BottomTitleSelectedFontColor = rgb(theBottomTitleFontSelectedColor);
    s.BottomTitleBackColor = rgb(theBottomTitleBackColor);
    s.BottomTitleBackSelectedColor = rgb(theBottomTitleBackSelectedColor);
    s.FrameBorderColor = rgb(theFrameBorderColor);
    s.FrameBorderSelectedColor = rgb(theSelFrameBorderColor);
    ReapplyLook(false, false);
}

int TThumbsBrowser::ThumbSize() const
{
    // One number for a cell that need not be square: 200 x 150 reports 200.
    return int(std::max(fSampleThumb->SizeOnScreenW(), fSampleThumb->SizeOnScreenH()));
}

void TThumbsBrowser::SetThumbSize(int v)
{
    TThumbEx* s = fSampleThumb.get();
    // Both sides must match. ThumbSize() alone would call 200 x 150 unchanged for 200, while this
    // setter has to make it 200 x 200.
    if (int(s->SizeOnScreenW()) == v && int(s->SizeOnScreenH()) == v)
        return;
    // Clamped before the cast, since a negative int would become a huge unsigned size.
    s->SetSizeOnScreenW(unsigned(std::max(0, v)));
    s->SetSizeOnScreenH(unsigned(std::max(0, v)));
    ReapplyLook(false, false);
}

int TThumbsBrowser::Buffer_ThumbSize() const
{
    // -1 stands for keeping the full picture, and SetBuffer_ThumbSize takes it back in the same
    // sense.
    return fSampleThumb->StoreType() == tbstore_FullImage ? -1 : fSampleThumb->SizeOffScreen();
}

void TThumbsBrowser::SetBuffer_ThumbSize(int v)
{
    if (v == Buffer_ThumbSize())
        return;
    TThumbEx* s = fSampleThumb.get();
    // -1 selects the full picture; any other value is the side of a reduced one.
    const TTB_Thumb_StoreType store = v == -1 ? tbstore_FullImage : tbstore_Thumb;
    s->SetStoreType(store);
    s->SetSizeOffScreen(v);
    for (TThumbEx* t : fThumbs.List())
        t->SetStoreType(store);
    ReapplyLook(false, false);
    // The buffers loaded so far have the old size, so the thumbs are loaded again. Before the
    // set-up the values are only stored.
    if (fSetUp)
        ReLoadThumbs();
}

TTB_Thumb_StoreType TThumbsBrowser::StoreType() const
{
    return fSampleThumb->StoreType();
}

void TThumbsBrowser::SetStoreType(TTB_Thumb_StoreType v)
{
    if (v == fSampleThumb->StoreType())
        return;
    fSampleThumb->SetStoreType(v);
    // Set on the existing thumbs directly, as SetBuffer_ThumbSize does. Unlike that setter, this
    // one starts no reload.
    for (TThumbEx* t : fThumbs.List())
        t->SetStoreType(v);
    ReapplyLook(false, false);
}

TResampleFilter TThumbsBrowser::ResampleMethod() const
{
    return fSampleThumb->ResampleFilter();
}

void TThumbsBrowser::SetResampleMethod(TResampleFilter v)
{
    if (v == fSampleThumb->ResampleFilter())
        return;
    fSampleThumb->SetResampleFilter(v);
    ReapplyLook(false, false);
    // A new look alone does not redo the pictures in the buffers, so they are loaded again.
    // DisplayMethod, the filter for drawing, goes through SetLook and needs no reload.
    if (fSetUp)
        ReloadRun();
}

void TThumbsBrowser::SetThumbLayoutType(TTB_Thumb_Layout_Type v)
{
    if (v == fSampleThumb->LayoutType())
        return;
    fSampleThumb->SetLayoutType(v);
    // The one setter here that asks for both: another layout type needs its captions built anew,
    // and a hand-picked layout no longer matches the preset style.
    ReapplyLook(true, true);
}

bool TThumbsBrowser::OwnUserObjects() const
{
    return fSampleThumb->OwnUserObject();
}

void TThumbsBrowser::SetOwnUserObjects(bool v)
{
    // Changed in the sample and in every existing thumb together, so that OwnUserObjects(), which
    // asks the sample, speaks for all of them. The look is not affected, so nothing is re-applied.
    fSampleThumb->SetOwnUserObject(v);
    for (TThumbEx* t : fThumbs.List())
        t->SetOwnUserObject(v);
}

void TThumbsBrowser::SetStyleOptions(const TTB_Browser_StyleOptions& v)
{
    // Compared by address: a caller may pass the browser's own options back, and assigning an
    // object to itself has no use.
    if (&v == fStyleOptions.get())
        return;
    fStyleOptions->Assign(v); // a change notifies once, which applies the style
    RefreshDisplay();
}

void TThumbsBrowser::SetThumbDropShadow(const TTB_Thumb_DropShadowOptions& v)
{
    if (&v == fThumbDropShadow.get())
        return;
    fThumbDropShadow->Assign(v);
    RefreshDisplay();
}

// ==== Caption columns ============================================================================

TTB_Thumb_CaptionsSetting TThumbsBrowser::GetThumbCaptionOrder(int Idx) const
{
    // at() throws std::out_of_range for a column that does not exist. A negative index becomes a
    // huge size_t and throws as well.
    return TTB_Thumb_CaptionsSetting(fThumbCaption_Info.at(size_t(Idx)).capIdx);
}

void TThumbsBrowser::SetThumbCaptionOrder(int Idx, int Value)
{
    // The handler runs only when a column really moved, after the new order is in place.
    if (!TB_MoveCaptionColumn(fThumbCaption_Info, Idx, Value))
        return;
    if (OnCaptionsOrderChanged)
        OnCaptionsOrderChanged(this);
}

float TThumbsBrowser::GetThumbCaptionColumnPercWidth(int Idx) const
{
    return fThumbCaption_Info.at(size_t(Idx)).ColPercWidth;
}

void TThumbsBrowser::SetThumbCaptionColumnPercWidth(int Idx, float Value)
{
    // A negative width is ignored and the old one stays; 0 is accepted. This setter does not
    // redraw.
    if (Value < 0)
        return;
    fThumbCaption_Info.at(size_t(Idx)).ColPercWidth = Value;
}

// ==== Per-thumb accessors ========================================================================

TThumbEx* TThumbsBrowser::CheckedThumbAt(int Idx) const
{
    // The one range check for the accessors by index below. The index counts visible thumbs, so
    // after a filter, a sort or a folder change the same number can mean another thumb. An index
    // outside the list throws and never yields a null pointer.
    if (Idx < 0 || Idx >= fVisibleThumbs.Count())
        throw std::out_of_range("List index out of bounds (" + std::to_string(Idx) + ")");
    return fVisibleThumbs.Items(Idx);
}

QString TThumbsBrowser::GetThumbFileName(int Idx) const
{
    return CheckedThumbAt(Idx)->SourceFileName();
}

bool TThumbsBrowser::GetThumbSelected(int Idx) const
{
    return CheckedThumbAt(Idx)->Selected();
}

void TThumbsBrowser::SetThumbSelected(int Idx, bool Value)
{
    // The index is resolved before anything changes, so a bad one throws with the selection
    // untouched. The work is done by the overload that takes a thumb; the redraw is added here.
    SetThumbSelected(CheckedThumbAt(Idx), Value);
    RefreshDisplay();
}

bool TThumbsBrowser::GetThumbChecked(int Idx) const
{
    return CheckedThumbAt(Idx)->Checked();
}

QString TThumbsBrowser::GetThumbTopTitle(int Idx) const
{
    return CheckedThumbAt(Idx)->TopTitle();
}

void TThumbsBrowser::SetThumbTopTitle(int Idx, const QString& Value)
{
    // Like the other text and tag setters here, this asks for no redraw, unlike SetThumbSelected.
    CheckedThumbAt(Idx)->SetTopTitle(Value);
}

QString TThumbsBrowser::GetThumbBottomTitle(int Idx) const
{
    return CheckedThumbAt(Idx)->BottomTitle();
}

void TThumbsBrowser::SetThumbBottomTitle(int Idx, const QString& Value)
{
    CheckedThumbAt(Idx)->SetBottomTitle(Value);
}

QString TThumbsBrowser::GetThumbCaption(int Idx) const
{
    return CheckedThumbAt(Idx)->GetCaption();
}

void TThumbsBrowser::SetThumbCaption(int Idx, const QString& Value)
{
    CheckedThumbAt(Idx)->SetCaption(Value);
}

std::shared_ptr<TThumbUserObject> TThumbsBrowser::GetThumbUserObject(int Idx) const
{
    // The caller gets a share of the object, which therefore stays alive while the caller holds
    // it, even if the thumb is given another one.
    return CheckedThumbAt(Idx)->UserObject();
}

void TThumbsBrowser::SetThumbUserObject(int Idx, std::shared_ptr<TThumbUserObject> Value)
{
    // The pointer is taken by value and moved on, so the thumb takes over the caller's share
    // without another count.
    CheckedThumbAt(Idx)->SetUserObject(std::move(Value));
}

int TThumbsBrowser::GetThumbUserTag(int Idx) const
{
    return CheckedThumbAt(Idx)->UserTag();
}

void TThumbsBrowser::SetThumbUserTag(int Idx, int Value)
{
    CheckedThumbAt(Idx)->SetUserTag(Value);
}

// ==== Cache and formats ==========================================================================

int TThumbsBrowser::CleanDatabase(bool bNonExisting_Only, bool bInPath_Only)
{
    // The local pointer keeps the database object alive until the clean-up returns, even if fDB
    // lets go of it meanwhile.
    const std::shared_ptr<TThumbsBrowser_DB> db = fDB->Database();
    // Without an open database there is nothing to clean. The 0 returned here does not tell a
    // caller why nothing was done.
    if (!db || !fDB->Active())
        return 0;
    // Both switches go on unchanged, together with the paths browsed so far, which the restriction
    // to paths needs.
    return db->CleanDatabase(QUuid(), bNonExisting_Only, bInPath_Only, fBrowsedPaths);
}

bool TThumbsBrowser::IsUserFormat(const QString& theExt) const
{
    // The lookup gives a position, and 0 is the first format in the list, so the test is for 0 or
    // more.
    return TB_IndexOfFileFormat(fUserFileFormats_Read, theExt) >= 0;
}
