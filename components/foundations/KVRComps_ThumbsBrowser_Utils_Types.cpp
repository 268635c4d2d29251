/*
 * Holds the state behind a thumbnail and its browser: layout rectangles, caption rows and look
 * options. The two collections own their entries through unique pointers, and their Assign builds
 * a full set of copies before replacing the old ones, so pointers obtained earlier must be fetched
 * again. The options objects compare first, store the value and then call the owner's notifier, so
 * a handler reads the new state. Caption options report through the style options that own them,
 * and a bulk copy of the style options gathers the changes into at most one notification.
 */
#include "KVRComps_ThumbsBrowser_Utils_Types.h"

#include "KVRComps_StyleEngine.h"

#include <QApplication>

// ---------------------------------------------------------------------------------------------
// Layout elements
// ---------------------------------------------------------------------------------------------

void TTB_Thumb_LayoutElement::Assign(const TTB_Thumb_LayoutElement& source)
{
    // The type is copied too, so an element assigned from one of another type is found under the
    // new type afterwards.
    fElementType = source.fElementType;
    fRect = source.fRect;
    fWidth = source.fWidth;
    fHeight = source.fHeight;
}

void TTB_Thumb_LayoutElement::SetRect(const QRect& r)
{
    fRect = r;
    // Both edges belong to the rectangle: left 10 and right 19 give width 10. A null QRect has
    // right = left - 1, which gives 0.
    fWidth = r.right() - r.left() + 1;
    fHeight = r.bottom() - r.top() + 1;
}

TTB_Thumb_LayoutElements::TTB_Thumb_LayoutElements()
{
    // Creating the elements in ordinal order puts each at the index equal to its type, which
    // PointReferences relies on.
    for (int t = 0; t <= int(leRatingBox); ++t)
        fElements.push_back(
            std::make_unique<TTB_Thumb_LayoutElement>(TTB_Thumb_LayoutElementType(t)));
    PointReferences();
}

TTB_Thumb_LayoutElement* TTB_Thumb_LayoutElements::Find(TTB_Thumb_LayoutElementType type) const
{
    for (const auto& e : fElements) {
        if (e->ElementType() == type)
            return e.get();
    }
    return nullptr;
}

// Caches the named pointers by position, not by type. It has to run again whenever fElements is
// replaced, otherwise the named accessors would point at freed elements.
void TTB_Thumb_LayoutElements::PointReferences()
{
    auto at = [this](int i) {
        // A position past the end gives null instead of reading outside the vector.
        return i < int(fElements.size()) ? fElements[size_t(i)].get() : nullptr;
    };
    fCheckBox = at(0);
    fInfoBox = at(1);
    fRotateButtons_L = at(2);
    fRotateButtons_R = at(3);
    fTopTitle = at(4);
    fBottomTitle = at(5);
    fRatingBox = at(6);
}

QRect TTB_Thumb_LayoutElements::GetRect(TTB_Thumb_LayoutElementType elementType) const
{
    const TTB_Thumb_LayoutElement* e = Find(elementType);
    return e ? e->Rect() : QRect();
}

void TTB_Thumb_LayoutElements::SetRect(TTB_Thumb_LayoutElementType elementType, const QRect& r)
{
    // A type that is not in the list is ignored; GetRect answers it with a null rectangle.
    if (TTB_Thumb_LayoutElement* e = Find(elementType))
        e->SetRect(r);
}

void TTB_Thumb_LayoutElements::Assign(const TTB_Thumb_LayoutElements& source)
{
    if (&source == this)
        return;
    // The copies are complete before fElements is touched, so a failed allocation leaves this
    // layout as it was.
    std::vector<std::unique_ptr<TTB_Thumb_LayoutElement>> copies;
    copies.reserve(source.fElements.size());
    for (const auto& e : source.fElements) {
        auto c = std::make_unique<TTB_Thumb_LayoutElement>(e->ElementType());
        c->Assign(*e);
        copies.push_back(std::move(c));
    }
    fElements = std::move(copies);
    PointReferences();
}

// ---------------------------------------------------------------------------------------------
// Captions
// ---------------------------------------------------------------------------------------------

bool TB_IsGenCaptionSetting(TTB_Thumb_CaptionsSetting setting)
{
    switch (setting) {
    case cap_General:
    case cap_Other1:
    case cap_Other2:
    case cap_Other3:
    case cap_Other4:
        return true;
    default:
        return false;
    }
}

int TB_CaptionSettingStringId(int setting)
{
    // The offset drops by one after cap_ShowCustomMetaData (ordinal 23), which has no id, so the
    // ids run on without a gap: cap_ShowBottomTitle is 5001 + 22 = 5023 and cap_General is 5000 +
    // 24 = 5024.
    if (setting >= int(cap_ShowFileName) && setting <= int(cap_ShowBottomTitle))
        return 5001 + setting;
    if (setting >= int(cap_General) && setting <= int(cap_Other4))
        return 5000 + setting;
    return 0;
}

void TTB_Thumb_Caption::Assign(const TTB_Thumb_Caption& source)
{
    fText = source.fText;
    fCaptionSetting = source.fCaptionSetting;
}

// Appends without looking for an existing row of the same kind and returns the new row's index.
// SetCaption is the call that reuses a row.
int TTB_Thumb_Captions::Add(const QString& text, TTB_Thumb_CaptionsSetting setting)
{
    fItems.push_back(std::make_unique<TTB_Thumb_Caption>(text, setting));
    return int(fItems.size()) - 1;
}

void TTB_Thumb_Captions::Insert(int index, const QString& text, TTB_Thumb_CaptionsSetting setting)
{
    // An index equal to Count is accepted and appends; Delete and GetCaption stop at Count - 1.
    if (index < 0 || index > Count())
        throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
    fItems.insert(fItems.begin() + index, std::make_unique<TTB_Thumb_Caption>(text, setting));
}

void TTB_Thumb_Captions::Delete(int index)
{
    if (index < 0 || index >= Count())
        throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
    fItems.erase(fItems.begin() + index);
}

TTB_Thumb_Caption* TTB_Thumb_Captions::GetCaption(int index) const
{
    if (index < 0 || index >= Count())
        throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
    return fItems[size_t(index)].get();
}

void TTB_Thumb_Captions::SetCaptionAt(int index, const TTB_Thumb_Caption& caption)
{
    // GetCaption does the range check and throws. The row object stays and takes over both text
    // and kind, so pointers to it remain valid.
    GetCaption(index)->Assign(caption);
}

TTB_Thumb_Caption* TTB_Thumb_Captions::GetCaptionbySetting(TTB_Thumb_CaptionsSetting setting) const
{
    for (const auto& c : fItems) {
        if (c->CaptionSetting() == setting)
            return c.get();
    }
    return nullptr;
}

void TTB_Thumb_Captions::SetCaption(const QString& text, TTB_Thumb_CaptionsSetting setting)
{
    // With several rows of this kind only the first gets the text; later ones keep theirs.
    if (TTB_Thumb_Caption* c = GetCaptionbySetting(setting))
        c->SetText(text);
    else
        Add(text, setting);
}

void TTB_Thumb_Captions::Assign(const TTB_Thumb_Captions& source, bool bExcludeGenCaptions)
{
    if (&source == this)
        return;
    std::vector<std::unique_ptr<TTB_Thumb_Caption>> rows;
    rows.reserve(source.fItems.size());
    auto copyOf = [](const TTB_Thumb_Caption& c) {
        return std::make_unique<TTB_Thumb_Caption>(c.Text(), c.CaptionSetting());
    };
    // With the flag set, rows General "a", FileName, Other1, General "b" become FileName, Other1,
    // General "a", General "b".
    if (!bExcludeGenCaptions) {
        for (const auto& c : source.fItems)
            rows.push_back(copyOf(*c));
    } else {
        // The other rows in their order, then the cap_General rows. The rows of cap_Other1..4
        // keep their place and are not appended a second time.
        for (const auto& c : source.fItems) {
            // This test and the one in the second pass are exact opposites, so each row is copied
            // once. Testing with TB_IsGenCaptionSetting here alone would lose the cap_Other rows.
            if (c->CaptionSetting() != cap_General)
                rows.push_back(copyOf(*c));
        }
        for (const auto& c : source.fItems) {
            if (c->CaptionSetting() == cap_General)
                rows.push_back(copyOf(*c));
        }
    }
    fItems = std::move(rows);
}

// ---------------------------------------------------------------------------------------------
// Options
// ---------------------------------------------------------------------------------------------

void TTB_Browser_Style_CaptionOptions::Changed()
{
    // A copy, so a handler that replaces the notifier does not pull it from under the call.
    const TNotifyEvent notifier = fNotifier;
    // Calling an empty std::function throws, and having no notifier is a normal state.
    if (notifier)
        notifier(this);
}

void TTB_Browser_Style_CaptionOptions::SetStyle(TTB_Thumb_CaptionStyle v)
{
    // Besides sparing the owner needless work, the early return ends the recursion when a handler
    // sets the same value again.
    if (v == fStyle)
        return;
    fStyle = v;
    Changed();
}

void TTB_Browser_Style_CaptionOptions::SetSizePerc_HorzLayout(quint32 v)
{
    if (v == fSizePerc_HorzLayout)
        return;
    fSizePerc_HorzLayout = v;
    Changed();
}

void TTB_Browser_Style_CaptionOptions::SetTextPadding(quint32 v)
{
    if (v == fTextPadding)
        return;
    fTextPadding = v;
    Changed();
}

void TTB_Browser_Style_CaptionOptions::Assign(const TTB_Browser_Style_CaptionOptions& source)
{
    if (&source == this)
        return;
    // The comparison has to come before the copying, since afterwards the fields are equal.
    // Writing the fields directly instead of through the setters keeps it to one notification. The
    // notifier itself is not copied.
    const bool changed = fStyle != source.fStyle
        || fSizePerc_HorzLayout != source.fSizePerc_HorzLayout
        || fTextPadding != source.fTextPadding;
    fStyle = source.fStyle;
    fSizePerc_HorzLayout = source.fSizePerc_HorzLayout;
    fTextPadding = source.fTextPadding;
    if (changed)
        Changed();
}

TTB_Browser_StyleOptions::TTB_Browser_StyleOptions(TNotifyEvent notifier)
    : fThemeColorOptions { thmcl_BrowserBg,    thmcl_FrameBg,        thmcl_FrameBgSel,
                           thmcl_FrameBorder,  thmcl_FrameBorderSel, thmcl_CaptionBg,
                           thmcl_CaptionBgSel, thmcl_CaptionFont,    thmcl_CaptionFontSel }
    , fThemeElements { thmele_CheckBox, thmele_InfoBox, thmele_RotateButtons }
    , fNotifier(std::move(notifier))
{
    // Any caption change is passed on as a change of the whole style object. Capturing this is
    // sound because the class cannot be copied and owns the caption options.
    fCaptionsOptions = std::make_unique<TTB_Browser_Style_CaptionOptions>(
        [this](TTB_Browser_Style_CaptionOptions*) { Changed(); });
    // Without a QApplication at this point the sizes stay 0 x 0 until RefreshThemeInfo is called
    // again.
    RefreshThemeInfo();
}

// Setters and the caption options' callback both end here, so this one check is enough to hold
// back every notification during Assign.
void TTB_Browser_StyleOptions::Changed()
{
    if (fAssigning > 0) {
        fChangedWhileAssigning = true;
        return;
    }
    const TNotifyEvent notifier = fNotifier;
    if (notifier)
        notifier(this);
}

void TTB_Browser_StyleOptions::RefreshThemeInfo()
{
    // The cast gives null both when no application object exists and when it is not a widgets
    // application. New sizes are stored without notifying the owner.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    fThemeElementsInfos[thmele_CheckBox].Size = KVRCompsGetElementSize(0);
    fThemeElementsInfos[thmele_InfoBox].Size = KVRCompsGetElementSize(2);
    fThemeElementsInfos[thmele_RotateButtons].Size = KVRCompsGetElementSize(4);
}

TTB_Browser_Style_ThemeElement_Info
TTB_Browser_StyleOptions::GetThemeElementInfo(TTB_Browser_Style_ThemeElement element) const
{
    // An enum variable can hold a cast value outside its enumerators; such a value gets a 0 x 0
    // size instead of an out-of-range read.
    if (int(element) < 0 || int(element) >= int(fThemeElementsInfos.size()))
        return {};
    return fThemeElementsInfos[size_t(element)];
}

void TTB_Browser_StyleOptions::SetBrowserStyle(TTB_Browser_Style v)
{
    if (v == fBrowserStyle)
        return;
    fBrowserStyle = v;
    Changed();
}

void TTB_Browser_StyleOptions::SetThemeEnabled(bool v)
{
    if (v == fThemeEnabled)
        return;
    fThemeEnabled = v;
    Changed();
}

void TTB_Browser_StyleOptions::SetThemeColorOptions(TTB_Browser_Style_ThemeColorOptions v)
{
    if (v == fThemeColorOptions)
        return;
    fThemeColorOptions = v;
    Changed();
}

void TTB_Browser_StyleOptions::SetThemeElements(TTB_Browser_Style_ThemeElements v)
{
    if (v == fThemeElements)
        return;
    fThemeElements = v;
    Changed();
}

// Runs the ordinary setters with notifications held back. If the browser style and the text
// padding both differ, Changed is entered twice but the owner hears once; if nothing differs, it
// hears nothing. The notifier and the measured element sizes are not taken from the source.
void TTB_Browser_StyleOptions::Assign(const TTB_Browser_StyleOptions& source)
{
    if (&source == this)
        return;
    ++fAssigning;
    fChangedWhileAssigning = false;
    SetBrowserStyle(source.fBrowserStyle);
    SetThemeEnabled(source.fThemeEnabled);
    SetThemeColorOptions(source.fThemeColorOptions);
    SetThemeElements(source.fThemeElements);
    fCaptionsOptions->Assign(*source.fCaptionsOptions);
    // This must come before the final Changed, which would otherwise only set the flag again and
    // never reach the owner.
    --fAssigning;
    if (fChangedWhileAssigning) {
        fChangedWhileAssigning = false;
        Changed();
    }
}

void TTB_Thumb_DropShadowOptions::Changed()
{
    // The local copy keeps the running handler alive if it replaces the notifier through
    // SetNotifier.
    const TNotifyEvent notifier = fNotifier;
    if (notifier)
        notifier(this);
}

void TTB_Thumb_DropShadowOptions::SetEnabled(bool v)
{
    if (v == fEnabled)
        return;
    fEnabled = v;
    Changed();
}

void TTB_Thumb_DropShadowOptions::SetSize(quint32 v)
{
    if (v == fSize)
        return;
    fSize = v;
    Changed();
}

void TTB_Thumb_DropShadowOptions::Assign(const TTB_Thumb_DropShadowOptions& source)
{
    if (&source == this)
        return;
    // Both fields are compared before either is written, so a change of enabled state and size
    // together, say off and 3 to on and 5, sends one notification.
    const bool changed = fEnabled != source.fEnabled || fSize != source.fSize;
    fEnabled = source.fEnabled;
    fSize = source.fSize;
    if (changed)
        Changed();
}
