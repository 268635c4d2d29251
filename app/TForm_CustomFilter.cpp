/*
 * Runs a dialog that edits the observer's search filter in three sections: file types, dates and
 * file size. The first show copies the filter into the controls through FilterToForm. Signals from
 * the controls lead to UpdateControls, which works out afresh what is enabled, tinted and shown.
 * "Apply" sends the controls back through FormToFilter into the observer's filter and stores it.
 * Named presets take the same two paths, but with a local filter object. Two counters hold this
 * together: fGuiInternalChangingCount tells the program's changes from the user's, and fUpdating
 * limits how deep UpdateControls may call itself.
 */
#include "TForm_CustomFilter.h"

#include "CV_InputQueries.h"
#include "CV_Observer_Types.h"
#include "CV_UReg.h"
#include "IniFile.h"
#include "KVRComps_ThumbsBrowser_Const.h"
#include "Paths.h"
#include "Prompts.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QFormLayout>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QSlider>
#include <QSpinBox>
#include <QStyle>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// The key under which ApplyFilter stores the observer's current filter. Presets are written under
// keys that fFilterPresets hands out.
const QString kObserverKey = QStringLiteral("TCV_Observer");
// A section name holding this arrow after the preset prefix does not count as a preset in
// CV_PresetFileSectionCount.
const QString kArrow = QStringLiteral(" -> ");

// The section tints while a section is enabled.
const QColor kFormatsTint(255, 255, 224);
const QColor kDatesTint(230, 230, 250);
const QColor kSizesTint(224, 255, 255);

// Removes every dot at the start, and no others: ".jpg" gives "jpg" and "..a.b" gives "a.b". A
// text that is empty or made of dots alone gives an empty result.
QString WithoutLeadingDots(const QString& text)
{
    qsizetype i = 0;
    while (i < text.size() && text[i] == QLatin1Char('.'))
        ++i;
    return text.mid(i);
}

void SetBold(QWidget* w, bool bold)
{
    // UpdateControls comes through here on each refresh, so the font is set only when its weight
    // really changes.
    QFont f = w->font();
    if (f.bold() != bold) {
        f.setBold(bold);
        w->setFont(f);
    }
}

// Grey text while `grey`, the normal text colour otherwise.
void SetGreyText(QWidget* w, bool grey)
{
    // The normal colours are taken from the application's palette for this widget, not from the
    // widget itself, whose own palette may still hold the grey of an earlier call. No earlier
    // colour has to be remembered that way. setColor without a colour group sets the role for the
    // active, inactive and disabled states alike.
    QPalette p = w->palette();
    const QPalette normal = QApplication::palette(w);
    p.setColor(QPalette::WindowText, grey ? QColor(Qt::gray) : normal.color(QPalette::WindowText));
    p.setColor(QPalette::Text, grey ? QColor(Qt::gray) : normal.color(QPalette::Text));
    w->setPalette(p);
}

} // namespace

// ---- Rules --------------------------------------------------------------------------------------

int CV_MoreRecentToSliderPosition(TCV_SearchCompareDate_MoreRecent_Type type)
{
    // The slider runs against the enum: the type with value 0 sits at the right end,
    // CV_MoreRecentSliderMax, and the type with the highest value at 0.
    // CV_SliderPositionToMoreRecent is the exact inverse, so the two must be changed together.
    return CV_MoreRecentSliderMax - int(type);
}

TCV_SearchCompareDate_MoreRecent_Type CV_SliderPositionToMoreRecent(int position)
{
    // Positions outside the slider are pulled to its nearest end before the cast, so the result
    // lies between 0 and CV_MoreRecentSliderMax: -3 is treated as 0, for example.
    position = std::clamp(position, 0, CV_MoreRecentSliderMax);
    return TCV_SearchCompareDate_MoreRecent_Type(CV_MoreRecentSliderMax - position);
}

QString CV_MoreRecentLabelText(int position, TDateTime lastImport)
{
    // The position is turned into the type first, so the label cannot drift from what FormToFilter
    // stores for the same position. A type without a case of its own gives an empty text.
    switch (CV_SliderPositionToMoreRecent(position)) {
    case mr_SinceLastImport: {
        // A date of 0 stands for no import so far and is shown as a text instead of being
        // formatted as a date.
        const QString when = lastImport == 0
            ? QStringLiteral("Not Avaliable")
            : Platform::FormatDateTime(QStringLiteral("c"), lastImport, QLocale());
        return QStringLiteral("Last Import Date (") + when + QLatin1Char(')');
    }
    case mr_Custom:
        return QStringLiteral("Custom (hrs)");
    case mr_oneday:
        return QStringLiteral("1 day");
    case mr_threedays:
        return QStringLiteral("3 days");
    case mr_oneweek:
        return QStringLiteral("1 week");
    case mr_twoweeks:
        return QStringLiteral("2 weeks");
    case mr_threeweeks:
        return QStringLiteral("3 weeks");
    case mr_onemonth:
        return QStringLiteral("1 month");
    case mr_twomonths:
        return QStringLiteral("2 months");
    case mr_threemonths:
        return QStringLiteral("3 months");
    case mr_sixmonths:
        return QStringLiteral("6 months");
    case mr_year:
        return QStringLiteral("1 year");
    }
    return {};
}

// Puts the two bounds in order by moving one of them onto the other. A field that has the focus
// keeps its number and the other one follows: with 500 and 200, focus in the "more than" field
// gives 500 and 500, focus in the "less than" field gives 200 and 200. A focused check box works
// the other way round: the bound it belongs to is the one that moves, so ticking "more than" with
// the same numbers gives 200 and 200. Bounds that are equal or already in order stay.
void CV_OrderSizeBounds(bool moreThanEnabled, bool lessThanEnabled, CV_SizeFocus focus,
                        int& moreThan, int& lessThan)
{
    // With one bound switched off there is no range to keep in order, so both numbers stay as they
    // are, even if they cross.
    if (!moreThanEnabled || !lessThanEnabled)
        return;
    switch (focus) {
    case CV_SizeFocus::MoreThanField:
    case CV_SizeFocus::LessThanBox:
        if (lessThan < moreThan)
            lessThan = moreThan;
        break;
    case CV_SizeFocus::LessThanField:
    case CV_SizeFocus::MoreThanBox:
        if (moreThan > lessThan)
            moreThan = lessThan;
        break;
    // Nothing tells here which bound should give way, so neither is touched.
    case CV_SizeFocus::Other:
        break;
    }
}

// Tells whether a menu entry ticks the given extension. It never asks for a tick to be removed:
// false means "leave it as it is", and CheckMenuClick handles UnCheckAll itself before it gets
// here.
bool CV_CheckMenuTakes(CV_CheckMenuItem item, const QString& ext,
                       const TCV_FileFormats& customFormats)
{
    static const QStringList kCommonOthers { QStringLiteral(".gif"), QStringLiteral(".png"),
                                             QStringLiteral(".bmp") };
    switch (item) {
    case CV_CheckMenuItem::UnCheckAll:
        return false;
    case CV_CheckMenuItem::CheckAll:
        return true;
    case CV_CheckMenuItem::AllJpg:
        return TB_IsJpegExt(ext);
    case CV_CheckMenuItem::AllCommonPictures:
        // The last argument is the highest index of the list, not its length: 2 for the three
        // entries.
        return TB_IsJpegExt(ext) || TB_IsTiffExt(ext) || TB_IsGifExt(ext)
            || TB_TextInArrayShell(ext, kCommonOthers, kCommonOthers.size() - 1);
    case CV_CheckMenuItem::AllRaw:
        return TB_IsRawExt(ext);
    case CV_CheckMenuItem::AllVideo:
        return TB_IsMovieExt(ext);
    case CV_CheckMenuItem::AllCustomFormats:
        // Letter case is ignored, so a custom ".ABC" also takes ".abc". With no custom formats
        // nothing is taken.
        return std::any_of(
            customFormats.GetList().begin(), customFormats.GetList().end(),
            [&](const auto& f) { return Platform::AsciiEqualNoCase(f->Extension, ext); });
    }
    return false;
}

// Builds the rows of the extension list, the readable extensions joined by the custom ones.
// Duplicates are not removed.
QStringList CV_FilterExtensionItems(const QStringList& readableExts,
                                    const TCV_FileFormats& customFormats)
{
    QStringList items = readableExts;
    for (const auto& f : customFormats.GetList())
        items << f->Extension;
    // Letter case is ignored in the comparison. The sort is stable, so entries that differ only in
    // case keep the order in which they were added, a readable extension before a custom one.
    std::stable_sort(items.begin(), items.end(), [](const QString& a, const QString& b) {
        return Platform::AsciiCompareNoCase(a, b) < 0;
    });
    return items;
}

// Counts the presets in a file by its section names, without importing anything.
// TBItem_LoadPresetClick uses a count of 0 to turn a file down.
int CV_PresetFileSectionCount(const TCV_RegPresets& presets, const Platform::IniFile& file)
{
    int count = 0;
    for (const QString& section : file.Sections()) {
        // A name counts if it starts with the prefix, has something after it, and that rest holds
        // no arrow. With a prefix "P", the section "PMine" counts, while "P" alone and "PMine ->
        // X" do not, so a section with an arrow adds nothing to the number.
        if (section.size() > presets.INIPresetSection.size()
            && section.startsWith(presets.INIPresetSection)
            && !section.mid(presets.INIPresetSection.size()).contains(kArrow))
            ++count;
    }
    return count;
}

// ---- The window ---------------------------------------------------------------------------------

TForm_CustomFilter::TForm_CustomFilter(TCV_Observer& observer, QWidget* parent)
    : QDialog(parent)
    , fObserver(observer)
    , fFilterPresets(std::make_unique<TCV_RegPresets_Filters>())
{
    setObjectName(QStringLiteral("Form_CustomFilter"));
    setWindowTitle(QStringLiteral("Set Custom Filter"));
    auto* layout = new QVBoxLayout(this);
    // The Build functions create the widgets that the layouts take afterwards, so each must run
    // before the addWidget calls that use its members.
    BuildPresetBar();
    auto* top = new QHBoxLayout();
    top->addWidget(ToolBar_Presets);
    top->addWidget(ComboBox_Presets, 1);
    layout->addLayout(top);

    BuildFormatsArea();
    BuildDatesArea();
    BuildSizesArea();
    auto* middle = new QHBoxLayout();
    middle->addWidget(Panel_Formats, 1);
    middle->addWidget(Panel_Dates, 1);
    layout->addLayout(middle, 1);
    layout->addWidget(Panel_Sizes);

    auto* buttons = new QHBoxLayout();
    Button_OK = new QPushButton(QStringLiteral("Apply"), this);
    Button_OK->setObjectName(QStringLiteral("Button_OK"));
    Button_OK->setDefault(true);
    Button_Cancel = new QPushButton(QStringLiteral("Cancel"), this);
    Button_Cancel->setObjectName(QStringLiteral("Button_Cancel"));
    buttons->addStretch(1);
    buttons->addWidget(Button_OK);
    buttons->addWidget(Button_Cancel);
    layout->addLayout(buttons);
    connect(Button_OK, &QPushButton::clicked, this, [this] { Button_OKClick(); });
    connect(Button_Cancel, &QPushButton::clicked, this, [this] { Button_CancelClick(); });

    // This comes last because UpdateControls reaches into all sections and needs every control to
    // exist. It also keeps the starting values set while building, such as the checked radio
    // button or the 1000 in the size field, from counting as changes by the user.
    HookControlClicks();
}

TForm_CustomFilter::~TForm_CustomFilter()
{
    // The dialog's own destructor hides it, and the size field that loses the focus then would
    // call back into this form, already gone.
    for (QSpinBox* size : { intEdit_SizeMoreThan, intEdit_SizeLessThan })
        disconnect(size, nullptr, this, nullptr);
}

void TForm_CustomFilter::BuildPresetBar()
{
    ToolBar_Presets = new QToolBar(this);
    ToolBar_Presets->setObjectName(QStringLiteral("ToolBar_Presets"));
    // The hint serves as both the text and the tooltip of the action. The toolbar owns the actions
    // it creates.
    auto add = [this](QStyle::StandardPixmap icon, const QString& name, const QString& hint) {
        QAction* a = ToolBar_Presets->addAction(style()->standardIcon(icon), hint);
        a->setObjectName(name);
        a->setToolTip(hint);
        return a;
    };
    TBItem_AddPreset = add(QStyle::SP_FileDialogNewFolder, QStringLiteral("TBItem_AddPreset"),
                           QStringLiteral("Add Current Filter as New Preset"));
    TBItem_DeletePreset = add(QStyle::SP_TrashIcon, QStringLiteral("TBItem_DeletePreset"),
                              QStringLiteral("Delete the Current Preset"));
    ToolBar_Presets->addSeparator();
    TBItem_LoadPreset = add(QStyle::SP_DialogOpenButton, QStringLiteral("TBItem_LoadPreset"),
                            QStringLiteral("Import Presets from File"));
    TBItem_SavePreset = add(QStyle::SP_DialogSaveButton, QStringLiteral("TBItem_SavePreset"),
                            QStringLiteral("Export Presets to File.."));
    connect(TBItem_AddPreset, &QAction::triggered, this, [this] { TBItem_AddPresetClick(); });
    connect(TBItem_DeletePreset, &QAction::triggered, this, [this] { TBItem_DeletePresetClick(); });
    connect(TBItem_LoadPreset, &QAction::triggered, this, [this] { TBItem_LoadPresetClick(); });
    connect(TBItem_SavePreset, &QAction::triggered, this, [this] { TBItem_SavePresetClick(); });

    ComboBox_Presets = new QComboBox(this);
    ComboBox_Presets->setObjectName(QStringLiteral("ComboBox_Presets"));
    ComboBox_Presets->setToolTip(QStringLiteral("Load a Filter Preset"));
    ComboBox_Presets->setMaxVisibleItems(16);
    ComboBox_Presets->setEditable(false);
    // The activated signal comes only from a choice by the user, not from setCurrentIndex.
    // NoteUserChange and FillPresetList can therefore move the index without loading a preset, and
    // choosing the preset already shown loads it again.
    connect(ComboBox_Presets, &QComboBox::activated, this, [this] { ComboBox_PresetsClick(); });
}

void TForm_CustomFilter::BuildFormatsArea()
{
    Panel_Formats = new QFrame(this);
    Panel_Formats->setObjectName(QStringLiteral("Panel_Formats"));
    Panel_Formats->setFrameShape(QFrame::StyledPanel);
    auto* l = new QVBoxLayout(Panel_Formats);
    CheckBox_EnableFormats
        = new QCheckBox(QStringLiteral("Enable File Type Filter"), Panel_Formats);
    CheckBox_EnableFormats->setObjectName(QStringLiteral("CheckBox_EnableFormats"));
    CheckListBox1 = new QListWidget(Panel_Formats);
    CheckListBox1->setObjectName(QStringLiteral("CheckListBox1"));
    l->addWidget(CheckBox_EnableFormats);
    l->addWidget(CheckListBox1, 1);

    PopupMenu_Check = new QMenu(this);
    PopupMenu_Check->setObjectName(QStringLiteral("PopupMenu_Check"));
    // The kind is captured by value because the connection lives on long after this helper's
    // parameters are gone.
    auto item = [this](QMenu* menu, const QString& text, CV_CheckMenuItem kind) {
        QAction* a = menu->addAction(text);
        connect(a, &QAction::triggered, this, [this, kind] { CheckMenuClick(kind); });
    };
    item(PopupMenu_Check, QStringLiteral("UnCheck All"), CV_CheckMenuItem::UnCheckAll);
    item(PopupMenu_Check, QStringLiteral("Check All"), CV_CheckMenuItem::CheckAll);
    QMenu* check = PopupMenu_Check->addMenu(QStringLiteral("Check >"));
    item(check, QStringLiteral("All Jpg types"), CV_CheckMenuItem::AllJpg);
    item(check, QStringLiteral("All Common Picture Types"), CV_CheckMenuItem::AllCommonPictures);
    item(check, QStringLiteral("All Raw Types"), CV_CheckMenuItem::AllRaw);
    item(check, QStringLiteral("All Video Types"), CV_CheckMenuItem::AllVideo);
    item(check, QStringLiteral("All Custom Formats"), CV_CheckMenuItem::AllCustomFormats);
    CheckListBox1->setContextMenuPolicy(Qt::CustomContextMenu);
    // A list widget reports this position in the coordinates of its viewport, not of its frame, so
    // the viewport has to do the mapping or the menu would open slightly off the pointer.
    connect(CheckListBox1, &QWidget::customContextMenuRequested, this, [this](const QPoint& p) {
        PopupMenu_Check->popup(CheckListBox1->viewport()->mapToGlobal(p));
    });
}

void TForm_CustomFilter::BuildDatesArea()
{
    Panel_Dates = new QFrame(this);
    Panel_Dates->setObjectName(QStringLiteral("Panel_Dates"));
    Panel_Dates->setFrameShape(QFrame::StyledPanel);
    auto* l = new QVBoxLayout(Panel_Dates);
    CheckBox_EnableDates = new QCheckBox(QStringLiteral("Enable Date Filter"), Panel_Dates);
    CheckBox_EnableDates->setObjectName(QStringLiteral("CheckBox_EnableDates"));
    l->addWidget(CheckBox_EnableDates);

    auto picker = [this](const QString& name) {
        auto* p = new QDateTimeEdit(Panel_Dates);
        p->setObjectName(name);
        p->setCalendarPopup(true);
        p->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm"));
        return p;
    };
    auto* fixedRow = new QHBoxLayout();
    // Both radio buttons need the same parent, Panel_Dates: Qt makes radio buttons exclude each
    // other only among siblings. Placing one inside its group box would let both be checked at
    // once.
    RadioButton_FixedDates = new QRadioButton(QStringLiteral(">"), Panel_Dates);
    RadioButton_FixedDates->setObjectName(QStringLiteral("RadioButton_FixedDates"));
    RadioButton_FixedDates->setChecked(true);
    GroupBox_FixedDates = new QGroupBox(QStringLiteral("In bewteen this Range"), Panel_Dates);
    GroupBox_FixedDates->setObjectName(QStringLiteral("GroupBox_FixedDates"));
    auto* fixed = new QFormLayout(GroupBox_FixedDates);
    DateTimePicker_From = picker(QStringLiteral("DateTimePicker_From"));
    DateTimePicker_To = picker(QStringLiteral("DateTimePicker_To"));
    fixed->addRow(QStringLiteral("From"), DateTimePicker_From);
    fixed->addRow(QStringLiteral("To"), DateTimePicker_To);
    fixedRow->addWidget(RadioButton_FixedDates);
    fixedRow->addWidget(GroupBox_FixedDates, 1);
    l->addLayout(fixedRow);

    auto* recentRow = new QHBoxLayout();
    RadioButton_MoreRecent = new QRadioButton(QStringLiteral(">"), Panel_Dates);
    RadioButton_MoreRecent->setObjectName(QStringLiteral("RadioButton_MoreRecent"));
    GroupBox_MoreRecent = new QGroupBox(QStringLiteral("More Recent than.."), Panel_Dates);
    GroupBox_MoreRecent->setObjectName(QStringLiteral("GroupBox_MoreRecent"));
    auto* recent = new QVBoxLayout(GroupBox_MoreRecent);
    Slider_MoreRecent = new QSlider(Qt::Horizontal, GroupBox_MoreRecent);
    Slider_MoreRecent->setObjectName(QStringLiteral("Slider_MoreRecent"));
    // The range matches the positions that the two conversion functions work with, one step for
    // each period.
    Slider_MoreRecent->setRange(0, CV_MoreRecentSliderMax);
    Slider_MoreRecent->setPageStep(1);
    Slider_MoreRecent->setTickPosition(QSlider::TicksBelow);
    auto* labelRow = new QHBoxLayout();
    Label_MoreRecent = new QLabel(GroupBox_MoreRecent);
    Label_MoreRecent->setObjectName(QStringLiteral("Label_MoreRecent"));
    IntEdit_CustomHrs = new QSpinBox(GroupBox_MoreRecent);
    IntEdit_CustomHrs->setObjectName(QStringLiteral("IntEdit_CustomHrs"));
    // A spin box cuts values to its range, so a filter with more hours than CV_FilterCustomHrsMax
    // is shown with that maximum.
    IntEdit_CustomHrs->setRange(0, int(CV_FilterCustomHrsMax));
    labelRow->addWidget(Label_MoreRecent, 1);
    labelRow->addWidget(IntEdit_CustomHrs);
    recent->addWidget(Slider_MoreRecent);
    recent->addLayout(labelRow);
    recentRow->addWidget(RadioButton_MoreRecent);
    recentRow->addWidget(GroupBox_MoreRecent, 1);
    l->addLayout(recentRow);
    l->addStretch(1);
}

void TForm_CustomFilter::BuildSizesArea()
{
    Panel_Sizes = new QFrame(this);
    Panel_Sizes->setObjectName(QStringLiteral("Panel_Sizes"));
    Panel_Sizes->setFrameShape(QFrame::StyledPanel);
    auto* l = new QHBoxLayout(Panel_Sizes);
    CheckBox_EnableSize = new QCheckBox(QStringLiteral("Enable File Size Filter"), Panel_Sizes);
    CheckBox_EnableSize->setObjectName(QStringLiteral("CheckBox_EnableSize"));
    auto field = [this](const QString& name, int value) {
        auto* s = new QSpinBox(Panel_Sizes);
        s->setObjectName(name);
        // The range must be set before the value. A new QSpinBox ends at 99, so the starting value
        // 1000 would be cut to 99 if the two lines were swapped.
        s->setRange(0, CV_FilterSizeMaxKB);
        s->setValue(value);
        return s;
    };
    CheckBox_SizeMoreThan = new QCheckBox(QStringLiteral("Size (kb) more than"), Panel_Sizes);
    CheckBox_SizeMoreThan->setObjectName(QStringLiteral("CheckBox_SizeMoreThan"));
    intEdit_SizeMoreThan = field(QStringLiteral("intEdit_SizeMoreThan"), 0);
    CheckBox_SizeLessThan = new QCheckBox(QStringLiteral("Size (kb) less than"), Panel_Sizes);
    CheckBox_SizeLessThan->setObjectName(QStringLiteral("CheckBox_SizeLessThan"));
    intEdit_SizeLessThan = field(QStringLiteral("intEdit_SizeLessThan"), 1000);
    l->addWidget(CheckBox_EnableSize);
    l->addWidget(CheckBox_SizeMoreThan);
    l->addWidget(intEdit_SizeMoreThan);
    l->addWidget(CheckBox_SizeLessThan);
    l->addWidget(intEdit_SizeLessThan);
    l->addStretch(1);
}

void TForm_CustomFilter::HookControlClicks()
{
    // Every control without a handler of its own refreshes the window.
    for (QCheckBox* box : { CheckBox_EnableFormats, CheckBox_EnableDates, CheckBox_EnableSize,
                            CheckBox_SizeMoreThan, CheckBox_SizeLessThan })
        connect(box, &QCheckBox::toggled, this, [this] { ControlClick(); });
    // Moving from one radio button to the other toggles both, so one click refreshes the window
    // twice. The toggled signal, here and for the check boxes, also comes when the program sets
    // the state, which is why FilterToForm raises fGuiInternalChangingCount.
    for (QRadioButton* radio : { RadioButton_FixedDates, RadioButton_MoreRecent })
        connect(radio, &QRadioButton::toggled, this, [this] { ControlClick(); });
    for (QDateTimeEdit* picker : { DateTimePicker_From, DateTimePicker_To })
        connect(picker, &QDateTimeEdit::dateTimeChanged, this, [this] { ControlClick(); });
    // This signal comes for any change of an item, its flags included, and so also while
    // FilterToForm fills the list.
    connect(CheckListBox1, &QListWidget::itemChanged, this, [this] { ControlClick(); });
    connect(Slider_MoreRecent, &QSlider::valueChanged, this, [this] { UpdateControls(); });
    connect(IntEdit_CustomHrs, &QSpinBox::valueChanged, this, [this] { UpdateControls(); });
    // The size fields keep their order when they are left, not while a number is typed.
    for (QSpinBox* size : { intEdit_SizeMoreThan, intEdit_SizeLessThan }) {
        // Ordering the bounds at each keystroke would spoil the other field. With 1000 as "more
        // than", typing 1500 as "less than" passes through 1, which would pull the 1000 down to 1
        // for good. So typing only marks the filter as changed, and the ordering waits for
        // editingFinished.
        connect(size, &QSpinBox::valueChanged, this, [this] { NoteUserChange(); });
        connect(size, &QSpinBox::editingFinished, this, [this] { UpdateControls(); });
    }
}

void TForm_CustomFilter::ControlClick()
{
    UpdateControls();
}

// The filter is loaded at the first show only. Hiding the window and showing it again keeps what
// the user has entered so far.
void TForm_CustomFilter::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (!fInitialized)
        InitWindow();
}

void TForm_CustomFilter::InitWindow()
{
    // Set before the filling starts, so that a further show event cannot start it again.
    fInitialized = true;
    setResult(0);
    fGuiInternalChangingCount = 0;
    // An empty name leaves no preset chosen: the filter loaded next is the observer's current one,
    // whichever preset it may once have come from.
    FillPresetList(QString());
    FilterToForm(fObserver.SearchCompareFilter());
    fDataModified = false;
}

// ---- Filter and controls ------------------------------------------------------------------------

void TForm_CustomFilter::FilterToForm(const TCV_SearchCompareFilter& theFilter)
{
    // The setters below send the same signals as a click. With the count above zero NoteUserChange
    // ignores them; otherwise loading a preset would at once deselect it and mark the filter as
    // modified.
    ++fGuiInternalChangingCount;
    // The final refresh runs before the count goes down, because UpdateControls itself begins with
    // NoteUserChange. In the other order the load would pass for a change by the user.
    const auto done = qScopeGuard([this] {
        UpdateControls();
        --fGuiInternalChangingCount;
    });
    // 1. Sections and sizes.
    CheckBox_EnableFormats->setChecked(theFilter.ManualFilter_EnableFormats);
    CheckBox_EnableDates->setChecked(theFilter.ManualFilter_EnableDates);
    CheckBox_EnableSize->setChecked(theFilter.ManualFilter_EnableSizes);
    CheckBox_SizeMoreThan->setChecked(theFilter.ManualFilter_SizeFilter_EnableFileSizeMoreThan);
    CheckBox_SizeLessThan->setChecked(theFilter.ManualFilter_SizeFilter_EnableFileSizeLessThan);
    // The numbers follow the check boxes because toggling a box runs UpdateControls, which may
    // reorder the numbers still in the fields from before. The filter's own numbers then replace
    // them.
    intEdit_SizeMoreThan->setValue(theFilter.ManualFilter_FileSizeMoreThan);
    intEdit_SizeLessThan->setValue(theFilter.ManualFilter_FileSizeLessThan);
    // 2. Dates.
    if (theFilter.ManualFilter_DateFilterType == df_Fixed)
        RadioButton_FixedDates->setChecked(true);
    else
        RadioButton_MoreRecent->setChecked(true);
    DateTimePicker_From->setDateTime(Platform::ToQDateTime(theFilter.ManualFilter_DateStart));
    DateTimePicker_To->setDateTime(Platform::ToQDateTime(theFilter.ManualFilter_DateEnd));
    // 3. Recent period.
    Slider_MoreRecent->setValue(
        CV_MoreRecentToSliderPosition(theFilter.ManualFilter_MoreRecent_Type));
    // The field holds whole hours, so a fraction is rounded to the nearest one, and a half to the
    // even neighbour under the default rounding mode: 2.5 shows 2 and 3.5 shows 4. FormToFilter
    // later writes back the rounded number.
    IntEdit_CustomHrs->setValue(int(std::nearbyint(theFilter.ManualFilter_MoreRecent_CustomHrs)));
    // 4. Extensions.
    CheckListBox1->clear();
    // The rows come from the extensions known now, not from the filter. An extension that the
    // filter names but neither source lists gets no row, and so is gone from the filter when
    // FormToFilter reads the list back.
    const QStringList items = CV_FilterExtensionItems(TB_ReadableExts(), fObserver.CustomFormats());
    for (const QString& ext : items) {
        // Passing the list to the constructor inserts the item at once, and the list then owns it.
        // The flags and the check state set below therefore already raise itemChanged.
        auto* item = new QListWidgetItem(ext, CheckListBox1);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        // The comparison ignores letter case, and each row is tested by itself, so an extension
        // listed twice is ticked in both rows.
        const bool chosen = std::any_of(
            theFilter.FileFormats.GetList().begin(), theFilter.FileFormats.GetList().end(),
            [&](const auto& f) { return Platform::AsciiEqualNoCase(f->Extension, ext); });
        item->setCheckState(chosen ? Qt::Checked : Qt::Unchecked);
    }
}

// The reverse of FilterToForm. Controls of a section that is switched off are read as well, so its
// dates, sizes and ticks are kept and come back when the section is enabled again.
void TForm_CustomFilter::FormToFilter(TCV_SearchCompareFilter& theFilter) const
{
    theFilter.ManualFilter_EnableFormats = CheckBox_EnableFormats->isChecked();
    theFilter.ManualFilter_EnableDates = CheckBox_EnableDates->isChecked();
    theFilter.ManualFilter_EnableSizes = CheckBox_EnableSize->isChecked();
    theFilter.ManualFilter_SizeFilter_EnableFileSizeMoreThan = CheckBox_SizeMoreThan->isChecked();
    theFilter.ManualFilter_SizeFilter_EnableFileSizeLessThan = CheckBox_SizeLessThan->isChecked();
    theFilter.ManualFilter_FileSizeMoreThan = intEdit_SizeMoreThan->value();
    theFilter.ManualFilter_FileSizeLessThan = intEdit_SizeLessThan->value();
    theFilter.ManualFilter_DateFilterType
        = RadioButton_FixedDates->isChecked() ? df_Fixed : df_MoreRecent;
    // If the picker's date cannot be converted, the filter keeps the date it had. For ApplyFilter
    // that is the observer's previous date, for a new preset the default of a fresh filter. The
    // end date is handled in the same way.
    if (const auto start = Platform::FromQDateTime(DateTimePicker_From->dateTime()))
        theFilter.ManualFilter_DateStart = *start;
    if (const auto end = Platform::FromQDateTime(DateTimePicker_To->dateTime()))
        theFilter.ManualFilter_DateEnd = *end;
    theFilter.ManualFilter_MoreRecent_Type
        = CV_SliderPositionToMoreRecent(Slider_MoreRecent->value());
    theFilter.ManualFilter_MoreRecent_CustomHrs = IntEdit_CustomHrs->value();
    // The filter passed in may be the observer's own, still holding its former formats. Without
    // this the new ticks would be added to the old ones and an unticked extension would stay.
    theFilter.FileFormats.Clear();
    for (int i = 0; i < CheckListBox1->count(); ++i) {
        const QListWidgetItem* item = CheckListBox1->item(i);
        // Each ticked row becomes a format named after its extension without the dot: ".jpg" is
        // added with the name "jpg". With no row ticked the list stays empty.
        if (item->checkState() == Qt::Checked)
            theFilter.FileFormats.Add(item->text(), WithoutLeadingDots(item->text()), true);
    }
}

// Finds out which size control the user is working on, the information CV_OrderSizeBounds needs to
// choose the bound that gives way. Without any focus in the dialog the answer is Other.
CV_SizeFocus TForm_CustomFilter::SizeFocus() const
{
    const QWidget* focus = focusWidget();
    // A spin box's focus sits in its line edit.
    auto within
        = [focus](const QWidget* w) { return focus && (focus == w || w->isAncestorOf(focus)); };
    if (within(intEdit_SizeMoreThan))
        return CV_SizeFocus::MoreThanField;
    if (within(intEdit_SizeLessThan))
        return CV_SizeFocus::LessThanField;
    if (within(CheckBox_SizeMoreThan))
        return CV_SizeFocus::MoreThanBox;
    if (within(CheckBox_SizeLessThan))
        return CV_SizeFocus::LessThanBox;
    return CV_SizeFocus::Other;
}

void TForm_CustomFilter::ShowSection(QFrame* panel, QCheckBox* box, const QColor& tint)
{
    // Both states are set in full, so a section switched off loses its tint again. The tint shows
    // only because the panel fills its background; switched off, it neither fills nor keeps the
    // colour.
    const bool on = box->isChecked();
    SetBold(box, on);
    panel->setAutoFillBackground(on);
    QPalette p = panel->palette();
    p.setColor(QPalette::Window, on ? tint : QApplication::palette(panel).color(QPalette::Window));
    panel->setPalette(p);
}

// Does nothing while the program itself changes the controls. After a change by the user the
// controls no longer match the chosen preset, so the choice is taken back; this loads nothing,
// since only an activated entry does.
void TForm_CustomFilter::NoteUserChange()
{
    if (fGuiInternalChangingCount == 0) {
        fDataModified = true;
        ComboBox_Presets->setCurrentIndex(-1);
    }
}

void TForm_CustomFilter::UpdateControls()
{
    // 1. A change by the user.
    NoteUserChange();
    // 2. The controls changed below call back here: at most two levels.
    if (fUpdating >= 2)
        return;
    // Disabling a size field that has the focus makes it lose the focus and send editingFinished,
    // which leads back here. The second level runs in full so that it sees the new state; a third
    // one returns after step 1, which ends the recursion.
    ++fUpdating;
    const auto leave = qScopeGuard([this] { --fUpdating; });

    // 3. Sections.
    ShowSection(Panel_Formats, CheckBox_EnableFormats, kFormatsTint);
    CheckListBox1->setEnabled(CheckBox_EnableFormats->isChecked());

    const bool dates = CheckBox_EnableDates->isChecked();
    ShowSection(Panel_Dates, CheckBox_EnableDates, kDatesTint);
    RadioButton_FixedDates->setEnabled(dates);
    RadioButton_MoreRecent->setEnabled(dates);
    // A group is usable only when the section is on and its radio button is chosen. With the
    // section off both are disabled, while the radio buttons keep their state for later.
    const bool fixedOn = dates && RadioButton_FixedDates->isChecked();
    const bool recentOn = dates && RadioButton_MoreRecent->isChecked();
    GroupBox_FixedDates->setEnabled(fixedOn);
    GroupBox_MoreRecent->setEnabled(recentOn);
    Slider_MoreRecent->setEnabled(recentOn);

    const bool sizes = CheckBox_EnableSize->isChecked();
    ShowSection(Panel_Sizes, CheckBox_EnableSize, kSizesTint);
    CheckBox_SizeMoreThan->setEnabled(sizes);
    CheckBox_SizeLessThan->setEnabled(sizes);

    // 4. Size fields and their order.
    intEdit_SizeMoreThan->setEnabled(sizes && CheckBox_SizeMoreThan->isChecked());
    intEdit_SizeLessThan->setEnabled(sizes && CheckBox_SizeLessThan->isChecked());
    int moreThan = intEdit_SizeMoreThan->value();
    int lessThan = intEdit_SizeLessThan->value();
    // The ordering looks at the two bound boxes, not at the box of the whole section. The results
    // go into local copies first, and only a field whose number differs is written.
    CV_OrderSizeBounds(CheckBox_SizeMoreThan->isChecked(), CheckBox_SizeLessThan->isChecked(),
                       SizeFocus(), moreThan, lessThan);
    if (moreThan != intEdit_SizeMoreThan->value())
        intEdit_SizeMoreThan->setValue(moreThan);
    if (lessThan != intEdit_SizeLessThan->value())
        intEdit_SizeLessThan->setValue(lessThan);

    // 5. The period's label and the hours field.
    Label_MoreRecent->setText(
        CV_MoreRecentLabelText(Slider_MoreRecent->value(), fObserver.LastImportDateTime()));
    // The hours matter only for the custom period. While hidden, the field keeps its number, and
    // FormToFilter still stores it.
    IntEdit_CustomHrs->setVisible(CV_SliderPositionToMoreRecent(Slider_MoreRecent->value())
                                  == mr_Custom);

    // 6. Captions.
    SetGreyText(GroupBox_FixedDates, !GroupBox_FixedDates->isEnabled());
    // These lines read back the enabled state, so they have to stay after step 3, which sets it.
    SetGreyText(GroupBox_MoreRecent, !GroupBox_MoreRecent->isEnabled());
    SetBold(RadioButton_FixedDates, RadioButton_FixedDates->isChecked());
    SetBold(RadioButton_MoreRecent, RadioButton_MoreRecent->isChecked());
    SetGreyText(DateTimePicker_From, !RadioButton_FixedDates->isChecked());
    SetGreyText(DateTimePicker_To, !RadioButton_FixedDates->isChecked());
}

void TForm_CustomFilter::CheckMenuClick(CV_CheckMenuItem item)
{
    {
        // One refresh after all items, not one per item.
        ++fGuiInternalChangingCount;
        // The raised count holds back NoteUserChange while the ticks are set. The guard belongs to
        // the inner block, so the count is down again before the call after it.
        const auto done = qScopeGuard([this] { --fGuiInternalChangingCount; });
        // Apart from UnCheckAll, an entry only adds ticks: choosing the Jpg types and then the Raw
        // types leaves both groups ticked.
        for (int i = 0; i < CheckListBox1->count(); ++i) {
            QListWidgetItem* it = CheckListBox1->item(i);
            if (item == CV_CheckMenuItem::UnCheckAll)
                it->setCheckState(Qt::Unchecked);
            else if (CV_CheckMenuTakes(item, it->text(), fObserver.CustomFormats()))
                it->setCheckState(Qt::Checked);
        }
    }
    // This must stay outside the block above. With the count lowered again, the call passes
    // NoteUserChange as a change by the user, which sets fDataModified and deselects the preset.
    UpdateControls();
}

// ---- Buttons ------------------------------------------------------------------------------------

void TForm_CustomFilter::ApplyFilter()
{
    // This is a reference to the observer's own filter, so the new settings are in place there as
    // soon as FormToFilter returns. Writing it under its key comes second, or the previous
    // settings would be stored.
    TCV_SearchCompareFilter& filter = fObserver.SearchCompareFilter();
    FormToFilter(filter);
    filter.Reg_Write(kObserverKey);
}

void TForm_CustomFilter::Button_OKClick()
{
    ApplyFilter();
    accept();
}

// Leaves the observer's filter as it was. Presets added, deleted or imported in the meantime are
// not undone, because those actions take effect at once.
void TForm_CustomFilter::Button_CancelClick()
{
    reject();
}

// ---- Presets ------------------------------------------------------------------------------------

void TForm_CustomFilter::FillPresetList(const QString& select)
{
    QStringList names;
    fFilterPresets->FillPresets(names);
    // Sorted without regard to letter case, before the names go into the box, so PresetIndexOf
    // searches the order that the user sees.
    std::stable_sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        return Platform::AsciiCompareNoCase(a, b) < 0;
    });
    ++fGuiInternalChangingCount;
    const auto done = qScopeGuard([this] { --fGuiInternalChangingCount; });
    ComboBox_Presets->clear();
    ComboBox_Presets->addItems(names);
    // A name that is not in the list also gives -1, which leaves the box without a choice.
    ComboBox_Presets->setCurrentIndex(select.isEmpty() ? -1 : PresetIndexOf(select));
}

// Compares exactly, letter case included, and returns the first match, or -1.
int TForm_CustomFilter::PresetIndexOf(const QString& name) const
{
    for (int i = 0; i < ComboBox_Presets->count(); ++i) {
        if (ComboBox_Presets->itemText(i) == name)
            return i;
    }
    return -1;
}

void TForm_CustomFilter::ComboBox_PresetsClick()
{
    const int index = ComboBox_Presets->currentIndex();
    if (index < 0)
        return;
    // Presets are stored under keys, not under their names, so the name has to be looked up first.
    // Without a key the controls stay as they are.
    const QString key = fFilterPresets->PresetGetKey(ComboBox_Presets->itemText(index));
    if (key.isEmpty())
        return;
    // The preset is read into a local filter and goes from there into the controls. The observer's
    // filter does not change until the user applies. The preset stays chosen because FilterToForm
    // holds back NoteUserChange.
    TCV_SearchCompareFilter filter;
    filter.Reg_Read(key);
    FilterToForm(filter);
}

void TForm_CustomFilter::TBItem_AddPresetClick()
{
    Platform::Prompts& prompts = Platform::CurrentPrompts();
    TInputTextQueryOptions query;
    query.Text = QStringLiteral("NewFilter");
    query.Caption = QStringLiteral("Enter Name");
    const QPoint corner = ToolBar_Presets->mapToGlobal(QPoint(0, 0));
    // Runs until a preset is stored or the user gives up. An invalid name and the answer No both
    // come back to the question, and as the query object lives outside the loop, its last text is
    // still there to be corrected.
    for (;;) {
        // 1. The name.
        if (!InputTextQuery(query, corner, sp_TopLEft))
            return;
        const QString name = query.Text;
        // 2. Its validity.
        QString errMsg;
        if (!TCV_RegPresets::PresetNameValid(name, errMsg)) {
            prompts.Message(QString(), errMsg, Platform::PromptIcon::Warning);
            continue;
        }
        // 3. The filter as the controls show it.
        TCV_SearchCompareFilter filter;
        // The filter comes from the controls, not from the observer, so settings that have not
        // been applied yet go into the preset.
        FormToFilter(filter);
        // 4. An existing preset of that name.
        QString key;
        int found = -1;
        if (fFilterPresets->PresetExists(found, name)) {
            const Platform::PromptButton answer = prompts.Ask(
                QString(),
                QStringLiteral("Filter Preset already exists with this name, overwrite?"),
                Platform::PromptIcon::Question, Platform::PromptButtonSet::YesNoCancel);
            // No means "choose another name" and asks again. Any other answer except Yes ends the
            // action with nothing stored.
            if (answer == Platform::PromptButton::No)
                continue;
            if (answer != Platform::PromptButton::Yes)
                return;
            // Overwriting takes over the key of the existing preset, so it needs no new place and
            // works even when the set is full. A new key is asked for only when the name is new.
            key = fFilterPresets->PresetGetKey(found);
        } else if (!fFilterPresets->NewPresetAcquireKey(key, name)) {
            // 5. A full set.
            prompts.Message(QString(), CV_TooManyPresetsText, Platform::PromptIcon::Warning);
            return;
        }
        // 6. Store it and show it chosen.
        filter.Reg_Write(key);
        // The list is built again so that a new name appears in its sorted place, and that name
        // becomes the chosen one.
        FillPresetList(name);
        return;
    }
}

void TForm_CustomFilter::TBItem_DeletePresetClick()
{
    const int index = ComboBox_Presets->currentIndex();
    if (index < 0)
        return;
    const QString name = ComboBox_Presets->itemText(index);
    if (Platform::CurrentPrompts().Ask(
            QString(), QStringLiteral("Are you sure you want to delete the preset?"),
            Platform::PromptIcon::Question, Platform::PromptButtonSet::YesNo)
        != Platform::PromptButton::Yes)
        return;
    // Only the stored preset goes. The controls keep showing its filter, now with no preset
    // chosen, so it can still be applied or added under a new name.
    fFilterPresets->DeletePreset(name);
    FillPresetList(QString());
}

void TForm_CustomFilter::TBItem_SavePresetClick()
{
    Platform::Prompts& prompts = Platform::CurrentPrompts();
    // No chosen preset means that the controls may hold a filter that no preset has, which the
    // export would leave out. The question only offers to add it first: the export goes on after
    // No, and also when adding was cancelled.
    if (ComboBox_Presets->currentIndex() < 0
        && prompts.Ask(QString(),
                       QStringLiteral("Current Filter is not saved in presets, save them first "
                                      "before exporting to Ini?"),
                       Platform::PromptIcon::Question, Platform::PromptButtonSet::YesNo)
            == Platform::PromptButton::Yes)
        TBItem_AddPresetClick();
    Platform::FileDialogOptions options;
    options.filter = CV_FilterPresetFileFilter;
    options.defaultExtension = CV_FilterPresetFileExt;
    options.confirmOverwrite = true;
    const std::optional<QString> path = prompts.SaveFile(options);
    if (!path)
        return;
    Platform::IniFile file;
    // The presets are gathered in memory, and the chosen file is touched only by Save, whose
    // failure is reported to the user.
    fFilterPresets->ExportPresetsToIni(file);
    const Platform::ShellResult saved = file.Save(*path);
    if (!saved.IsOk())
        prompts.Message(QString(),
                        QStringLiteral("The presets could not be saved: ") + saved.Message(),
                        Platform::PromptIcon::Error);
}

void TForm_CustomFilter::TBItem_LoadPresetClick()
{
    Platform::Prompts& prompts = Platform::CurrentPrompts();
    Platform::FileDialogOptions options;
    options.filter = CV_FilterPresetFileFilter;
    options.defaultExtension = CV_FilterPresetFileExt;
    options.confirmOverwrite = false;
    const std::optional<QString> path = prompts.OpenFile(options);
    if (!path)
        return;
    // The user has to agree before the file is even read, since an import replaces presets of the
    // same name. Any answer but Yes leaves everything as it was.
    if (prompts.Ask(QString(),
                    QStringLiteral("Warning! When you import the presets from file, any existing "
                                   "preset having conflicting name will be replaced. Do you want "
                                   "to continue?"),
                    Platform::PromptIcon::Warning, Platform::PromptButtonSet::YesNo)
        != Platform::PromptButton::Yes)
        return;
    Platform::IniFile file;
    QString error;
    if (!file.Load(*path, &error)) {
        prompts.Message(QString(), QStringLiteral("The file could not be read: ") + error,
                        Platform::PromptIcon::Error);
        return;
    }
    // Checked before the import, so a readable file without a single preset section is turned down
    // with a message and the stored presets stay untouched.
    if (CV_PresetFileSectionCount(*fFilterPresets, file) == 0) {
        prompts.Message(QString(), CV_NotAFilterPresetFileText, Platform::PromptIcon::Warning);
        return;
    }
    const int count = fFilterPresets->ImportPresetsFromIni(file);
    prompts.Message(QString(), QString::number(count) + QStringLiteral(" presets were imported"));
    // Imported presets appear in the list with none chosen. The controls, and with them the filter
    // being edited, are left alone.
    FillPresetList(QString());
}
