// The main window's skins: the chosen skin's style sheet, the colours of the controls that paint
// themselves (thumbnail views, sliders, tree views, the side frames' caption panels and a group of
// edit fields), and the Skin menu.
//
// A style sheet on the main window reaches every widget below it, its own windows included. A
// widget whose "Tag" property is 99 keeps its colours under the sheet: while a skin is on, its own
// sheet restates the colours it had when the skin went on (own sheets win over the window's), so
// the tag belongs on a control as it is built.

#include "Main.h"

#include "CV_GlobalObjects.h"
#include "CV_ImportOptionsFrame.h"
#include "CV_ImportPreviewFrame.h"
#include "CV_Observer_Types.h"
#include "CV_Skins.h"
#include "KVRComps_ThumbsBrowser.h"
#include "Prompts.h"

#include <QActionGroup>
#include <QComboBox>
#include <QDockWidget>
#include <QFrame>
#include <QMenu>
#include <QMenuBar>
#include <QScopeGuard>
#include <QSlider>
#include <QTreeView>

namespace {

const QString kSkinRemovedMessage
    = QStringLiteral("The Skin has been removed, also for the next start-up of the program");

// Set on a widget whose own sheet was written here to keep its colours under a skin.
constexpr char kPinnedProperty[] = "cvSkinPinned";

bool HasSkinDisableTag(const QWidget* w)
{
    const QVariant tag = w->property(kSkinTagProperty);
    return tag.isValid() && tag.toInt() == kSkinDisableTag;
}

bool IsPinned(const QWidget* w)
{
    return w->property(kPinnedProperty).toBool();
}

// The own sheet of a widget that keeps `back` and `text` under the window's sheet; `labels` also
// gives its labels the text colour.
QString KeepColorsSheet(const QColor& back, const QColor& text, bool labels)
{
    QString sheet = QStringLiteral("*[%1=\"%2\"] { background-color: %3; color: %4; }")
                        .arg(QLatin1String(kSkinTagProperty))
                        .arg(kSkinDisableTag)
                        .arg(back.name(), text.name());
    if (labels)
        sheet += QStringLiteral(" QLabel { color: %1; background: transparent; }").arg(text.name());
    return sheet;
}

// The tag-99 widgets below `root` whose colours the skin code keeps (not those with a sheet of
// their own from elsewhere).
QList<QWidget*> KeptWidgets(QWidget* root)
{
    QList<QWidget*> kept;
    for (QWidget* w : root->findChildren<QWidget*>())
        if (HasSkinDisableTag(w) && (IsPinned(w) || w->styleSheet().isEmpty()))
            kept.append(w);
    return kept;
}

void Pin(QWidget* w)
{
    const QPalette& p = w->palette();
    w->setStyleSheet(
        KeepColorsSheet(p.color(w->backgroundRole()), p.color(w->foregroundRole()), false));
    w->setProperty(kPinnedProperty, true);
}

void Unpin(QWidget* w)
{
    if (!IsPinned(w))
        return;
    w->setProperty(kPinnedProperty, QVariant());
    w->setStyleSheet(QString());
}

// The widgets named `name` below each root, each once.
QList<QWidget*> FindNamed(const QList<QWidget*>& roots, const QString& name)
{
    QList<QWidget*> found;
    for (QWidget* root : roots) {
        if (root->objectName() == name && !found.contains(root))
            found.append(root);
        for (QWidget* w : root->findChildren<QWidget*>(name))
            if (!found.contains(w))
                found.append(w);
    }
    return found;
}

void SetPaletteColor(QWidget* w, QPalette::ColorRole role, const QColor& color)
{
    QPalette p = w->palette();
    p.setColor(role, color);
    w->setPalette(p);
}

// An edit field's colour, for its edit part (a combo box's face is its button). A skin's sheet
// paints edits and combo boxes over their palette: under a skin the field restates its colour
// in a sheet of its own, which wins over the window's.
void ColorEditField(QWidget* edit, const QColor& color, bool skinned)
{
    // The sheet goes first: taking a sheet off gives the widget back the palette it had before.
    if (skinned && !edit->objectName().isEmpty()) {
        edit->setStyleSheet(
            QStringLiteral("#%1 { background-color: %2; }").arg(edit->objectName(), color.name()));
        edit->setProperty(kPinnedProperty, true);
    } else if (IsPinned(edit)) {
        edit->setProperty(kPinnedProperty, QVariant());
        edit->setStyleSheet(QString());
    }
    QPalette p = edit->palette();
    p.setColor(QPalette::Base, color);
    if (qobject_cast<QComboBox*>(edit))
        p.setColor(QPalette::Button, color);
    edit->setPalette(p);
}

// A slider's four colours: its back, its handle and the handle's border, and its long line (the
// groove). They are kept as properties of those names, and the palette carries them to the
// style (handle: Button, border: Dark, long line: Highlight, back: Window).
void ColorSlider(QSlider* slider, const QColor& back, const QColor& handle, const QColor& border,
                 const QColor& longLine)
{
    slider->setProperty("BackColor", back);
    slider->setProperty("SliderColor", handle);
    slider->setProperty("SliderBorderColor", border);
    slider->setProperty("SliderLongLineColor", longLine);
    QPalette p = slider->palette();
    p.setColor(QPalette::Window, back);
    p.setColor(QPalette::Button, handle);
    p.setColor(QPalette::Dark, border);
    p.setColor(QPalette::Highlight, longLine);
    slider->setPalette(p);
    slider->setAutoFillBackground(true);
}

} // namespace

// ---- The skin
// -----------------------------------------------------------------------------------------

void TCV_MainForm::ApplySkin()
{
    TCV_Observer* o = gObserver.get();
    if (!o)
        return;
    const QList<QWidget*> kept = KeptWidgets(this);
    if (o->EnvStatus_HasSkin()) {
        // The kept widgets restate their colours before the sheet could change them.
        for (QWidget* w : kept)
            Pin(w);
        setStyleSheet(SkinStyleSheet(o->EnvStatus_SkinCurrent()));
    } else {
        setStyleSheet(QString());
        for (QWidget* w : kept)
            Unpin(w);
    }
    UpdateSkinMenu();
    // A style sheet raises no event when it changes: the colours follow here.
    SkinData1SkinChanged();
}

void TCV_MainForm::SkinData1SkinChanged()
{
    ApplySkinColors(this);
}

void TCV_MainForm::ApplySkinColors(QWidget* window)
{
    if (!window)
        return;
    TCV_Observer* o = gObserver.get();
    const int column = o ? SkinColumn(o->EnvStatus_HasSkin(), o->EnvStatus_SkinCurrent()) : kNoSkin;
    const QColor background = SkinRoleColor(column, sr_Background);
    const QColor selectedBack = SkinRoleColor(column, sr_SelectedBack);
    const QColor selectedFrameBorder = SkinRoleColor(column, sr_SelectedFrameBorder);

    // The side frames live in the window while docked, in windows of their own otherwise.
    QList<QWidget*> roots { window };
    if (gImportOptionsFrame && !window->isAncestorOf(gImportOptionsFrame))
        roots.append(gImportOptionsFrame.data());
    if (gImportPreviewFrame && !window->isAncestorOf(gImportPreviewFrame))
        roots.append(gImportPreviewFrame.data());

    // The caption panels keep their colours under the sheet.
    const QColor captionBack = SkinRoleColor(column, sr_CaptionBack);
    const QColor captionText = SkinRoleColor(column, sr_CaptionText);
    for (QWidget* panel : FindNamed(roots, QStringLiteral("Panel_Caption"))) {
        panel->setProperty(kSkinTagProperty, kSkinDisableTag);
        panel->setProperty(kPinnedProperty, QVariant()); // its sheet is its colours, not a pin
        panel->setAutoFillBackground(true);
        QPalette p = panel->palette();
        p.setColor(QPalette::Window, captionBack);
        p.setColor(QPalette::WindowText, captionText);
        panel->setPalette(p);
        panel->setStyleSheet(KeepColorsSheet(captionBack, captionText, true));
    }

    // The edit fields that wear the skin's colour.
    const QColor editColor = SkinRoleColor(column, sr_EditFields);
    for (const char* name :
         { "ComboBox_Files_DateTime_Style", "ComboBox_Files_Renaming", "Edit_minorSubject",
           "Edit_SepAuthor", "Edit_Author", "Edit_SepMain_Files", "Edit_Description" })
        for (QWidget* edit : FindNamed(roots, QLatin1String(name)))
            ColorEditField(edit, editColor, column != kNoSkin);

    // The status panels' bevel (the filter status is a label of its own).
    const bool flat = SkinFlatStatusBevel(column);
    for (const char* name : { "Panel_ThumbsReady", "Label_ThumbsFilter_Status" })
        for (QWidget* w : FindNamed({ window }, QLatin1String(name)))
            if (auto* frame = qobject_cast<QFrame*>(w)) {
                frame->setFrameShape(flat ? QFrame::Box : QFrame::NoFrame);
                frame->setFrameShadow(QFrame::Plain);
            }

    // Every slider, view and tree of the window.
    for (QSlider* slider : window->findChildren<QSlider*>())
        ColorSlider(slider, background, SkinRoleColor(column, sr_Slider),
                    SkinRoleColor(column, sr_SliderBorder),
                    SkinRoleColor(column, sr_SliderLongLine));
    if (window == this && TrackBar_ThumbSize)
        SetThumbSizeSliderColors(SkinRoleColor(column, sr_SliderLongLine),
                                 SkinRoleColor(column, sr_Slider));

    for (TThumbsBrowser* b : window->findChildren<TThumbsBrowser*>()) {
        b->LockLayout();
        const auto unlock = qScopeGuard([b] { b->UnLockLayout(true); });
        if (b->BackgroundType() != tbbgt_SolidColor) {
            b->SetBackgroundColor(Qt::white);
            b->SetBackground2ndColor(background);
        } else {
            b->SetBackgroundColor(background);
        }
        const QColor font = b->palette().color(b->foregroundRole());
        const QColor black(Qt::black);
        const QColor white(Qt::white);
        b->ThumbsSetColors(background, selectedBack, font, font, background, background, black,
                           black, white, white, black, black, white, white, selectedBack,
                           selectedFrameBorder);
        if (b->objectName() == QLatin1String("tbWPDFolders"))
            b->SetThumbsCaptionBackSelectedColor(selectedBack);
    }

    for (QTreeView* tree : window->findChildren<QTreeView*>()) {
        if (HasSkinDisableTag(tree))
            continue;
        QPalette p = tree->palette();
        p.setColor(QPalette::Base, background);
        p.setColor(QPalette::Window, background);
        tree->setPalette(p);
    }
    if (gImportPreviewFrame)
        gImportPreviewFrame->ApplySkinColors(background, captionBack, captionText);
    if (window == this && ComboBox_Filter)
        UpdateFilterStatus();
}

// ---- The Skin menu
// ---------------------------------------------------------------------------------------

void TCV_MainForm::BuildSkinMenu()
{
    QMenu* menu = menuBar()->addMenu(QStringLiteral("Skin"));
    auto* group = new QActionGroup(menu);
    group->setExclusive(true);
    auto item = [menu, group](const QString& text) {
        QAction* a = menu->addAction(text);
        a->setCheckable(true);
        group->addAction(a);
        return a;
    };
    MenuItem_Skin_Skin1 = item(QStringLiteral("Skin 1"));
    MenuItem_Skin_Skin2 = item(QStringLiteral("Skin 2"));
    MenuItem_Skin_Skin3 = item(QStringLiteral("Skin 3"));
    MenuItem_Skin_Skin1->setChecked(true);
    menu->addSeparator();
    MenuItem_Skin_Enable = menu->addAction(QStringLiteral("Enable Skin"));
    MenuItem_Skin_Enable->setCheckable(true);
    MenuItem_Skin_Enable->setChecked(true);
    connect(MenuItem_Skin_Skin1, &QAction::triggered, this, [this] { MenuItem_Skin_Skin1Click(); });
    connect(MenuItem_Skin_Skin2, &QAction::triggered, this, [this] { MenuItem_Skin_Skin2Click(); });
    connect(MenuItem_Skin_Skin3, &QAction::triggered, this, [this] { MenuItem_Skin_Skin3Click(); });
    connect(MenuItem_Skin_Enable, &QAction::triggered, this,
            [this] { MenuItem_Skin_EnableClick(); });

    // A side frame opened into its dock takes the skin's colours there.
    for (QDockWidget* dock : findChildren<QDockWidget*>())
        connect(dock, &QDockWidget::visibilityChanged, this, [this, dock](bool visible) {
            if (visible && fCV_Active)
                ApplySkinColors(dock);
        });

    // Before any skin is on, the thumb-size slider's back is the first skin's background.
    if (TrackBar_ThumbSize) {
        const QColor back = Platform::ColorFromTColor(SkinColorsOf(0).Colors[3]);
        TrackBar_ThumbSize->setProperty("BackColor", back);
        SetPaletteColor(TrackBar_ThumbSize, QPalette::Window, back);
    }
}

void TCV_MainForm::UpdateSkinMenu()
{
    TCV_Observer* o = gObserver.get();
    if (!o || !MenuItem_Skin_Enable)
        return;
    const int skin = SkinIndex(o->EnvStatus_SkinCurrent());
    MenuItem_Skin_Skin1->setChecked(skin == 0);
    MenuItem_Skin_Skin2->setChecked(skin == 1);
    MenuItem_Skin_Skin3->setChecked(skin == 2);
    MenuItem_Skin_Enable->setChecked(o->EnvStatus_HasSkin());
}

void TCV_MainForm::MenuItem_Skin_Skin1Click()
{
    if (gObserver)
        gObserver->SetEnvStatus_SkinCurrent(0);
    ApplySkin();
}

void TCV_MainForm::MenuItem_Skin_Skin2Click()
{
    if (gObserver)
        gObserver->SetEnvStatus_SkinCurrent(1);
    ApplySkin();
}

void TCV_MainForm::MenuItem_Skin_Skin3Click()
{
    if (gObserver)
        gObserver->SetEnvStatus_SkinCurrent(2);
    ApplySkin();
}

void TCV_MainForm::MenuItem_Skin_EnableClick()
{
    TCV_Observer* o = gObserver.get();
    if (!o)
        return;
    o->SetEnvStatus_HasSkin(!o->EnvStatus_HasSkin());
    ApplySkin();
    // The skin goes at once, and the choice is kept for the next start: the message says both.
    if (!o->EnvStatus_HasSkin())
        Platform::CurrentPrompts().Message(QString(), kSkinRemovedMessage,
                                           Platform::PromptIcon::Information);
}
