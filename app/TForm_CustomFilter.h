#pragma once

// The "Set Custom Filter" window: edits the settings model's advanced thumb filter (file types,
// a date range or a recent period, file sizes) and manages the filter presets, with their export
// to and import from preset files (*.cvi).
//
// The filter is loaded into the controls once, when the window is first shown; message boxes and
// the name query in between keep what the user changed. "Apply" stores the filter in the
// settings at once.

#include "CV_Engine.h"
#include "CV_Types.h"
#include "DateTime.h"

#include <QDialog>
#include <QString>
#include <QStringList>

#include <memory>

class QAction;
class QCheckBox;
class QComboBox;
class QDateTimeEdit;
class QFrame;
class QGroupBox;
class QLabel;
class QListWidget;
class QMenu;
class QPushButton;
class QRadioButton;
class QSlider;
class QSpinBox;
class QToolBar;
class TCV_Observer;

// ---- Rules of the window that need no widget ----------------------------------------------------

// The slider runs from 0 (since the last import) to 11 (one year): position = 11 minus the
// period's ordinal.
inline constexpr int CV_MoreRecentSliderMax = 11;
int CV_MoreRecentToSliderPosition(TCV_SearchCompareDate_MoreRecent_Type type);
// A position outside 0..11 is brought into it first.
TCV_SearchCompareDate_MoreRecent_Type CV_SliderPositionToMoreRecent(int position);
// The label under the slider; position 0 names the last import's date and time, or
// "Not Avaliable" before the first import (lastImport 0).
QString CV_MoreRecentLabelText(int position, TDateTime lastImport);

// The control that has the focus while the size bounds are refreshed.
enum class CV_SizeFocus : int { Other, MoreThanField, MoreThanBox, LessThanField, LessThanBox };

// Keeps the "more than" bound not above the "less than" bound while both are enabled: the focus
// on the more-than field or on the less-than box raises the less-than value; the focus on the
// less-than field or on the more-than box lowers the more-than value; any other focus changes
// nothing.
void CV_OrderSizeBounds(bool moreThanEnabled, bool lessThanEnabled, CV_SizeFocus focus,
                        int& moreThan, int& lessThan);

// The entries of the extension list's "Check" menu.
enum class CV_CheckMenuItem : int {
    UnCheckAll,
    CheckAll,
    AllJpg,
    AllCommonPictures,
    AllRaw,
    AllVideo,
    AllCustomFormats
};

// Whether the entry checks the extension (UnCheckAll checks none: it unchecks every item).
bool CV_CheckMenuTakes(CV_CheckMenuItem item, const QString& ext,
                       const TCV_FileFormats& customFormats);

// The extension list of the window: every readable extension, then the extension of every
// custom format, sorted ignoring the case of A-Z (an extension that is both appears twice).
QStringList CV_FilterExtensionItems(const QStringList& readableExts,
                                    const TCV_FileFormats& customFormats);

// The window's texts.
inline const QString CV_FilterPresetFileFilter = QStringLiteral("Corvella Ini Settings|*.cvi");
inline const QString CV_FilterPresetFileExt = QStringLiteral("cvi");
inline const QString CV_TooManyPresetsText
    = QStringLiteral("Too many presets. Please delete some of them to make space for newer ones");
inline const QString CV_NotAFilterPresetFileText
    = QStringLiteral("The file holds no filter presets: nothing was imported");

// The number of sections of a preset file that name a preset of the set (its prefix followed
// by a name); a file without any is no preset file of that set.
int CV_PresetFileSectionCount(const TCV_RegPresets& presets, const Platform::IniFile& file);

// ---- The window ---------------------------------------------------------------------------------

class TForm_CustomFilter : public QDialog
{
    Q_OBJECT

public:
    // Edits the filter of `observer`; the caller shows the window modally and frees it.
    explicit TForm_CustomFilter(TCV_Observer& observer, QWidget* parent = nullptr);
    ~TForm_CustomFilter() override;

    void FilterToForm(const TCV_SearchCompareFilter& theFilter);
    void FormToFilter(TCV_SearchCompareFilter& theFilter) const;

    void Button_OKClick();
    void Button_CancelClick();
    void ComboBox_PresetsClick();
    void TBItem_AddPresetClick();
    void TBItem_DeletePresetClick();
    void TBItem_SavePresetClick();
    void TBItem_LoadPresetClick();
    void CheckMenuClick(CV_CheckMenuItem item);
    void UpdateControls();
    // Loads the settings model's filter and the presets into the controls.
    void InitWindow();

    bool DataModified() const { return fDataModified; }
    TCV_RegPresets_Filters& FilterPresets() { return *fFilterPresets; }

    // ---- Controls
    QToolBar* ToolBar_Presets = nullptr;
    QAction* TBItem_AddPreset = nullptr;
    QAction* TBItem_DeletePreset = nullptr;
    QAction* TBItem_LoadPreset = nullptr;
    QAction* TBItem_SavePreset = nullptr;
    QComboBox* ComboBox_Presets = nullptr;

    QFrame* Panel_Formats = nullptr;
    QCheckBox* CheckBox_EnableFormats = nullptr;
    QListWidget* CheckListBox1 = nullptr;
    QMenu* PopupMenu_Check = nullptr;

    QFrame* Panel_Dates = nullptr;
    QCheckBox* CheckBox_EnableDates = nullptr;
    QRadioButton* RadioButton_FixedDates = nullptr;
    QGroupBox* GroupBox_FixedDates = nullptr;
    QDateTimeEdit* DateTimePicker_From = nullptr;
    QDateTimeEdit* DateTimePicker_To = nullptr;
    QRadioButton* RadioButton_MoreRecent = nullptr;
    QGroupBox* GroupBox_MoreRecent = nullptr;
    QSlider* Slider_MoreRecent = nullptr;
    QLabel* Label_MoreRecent = nullptr;
    QSpinBox* IntEdit_CustomHrs = nullptr;

    QFrame* Panel_Sizes = nullptr;
    QCheckBox* CheckBox_EnableSize = nullptr;
    QCheckBox* CheckBox_SizeMoreThan = nullptr;
    QSpinBox* intEdit_SizeMoreThan = nullptr;
    QCheckBox* CheckBox_SizeLessThan = nullptr;
    QSpinBox* intEdit_SizeLessThan = nullptr;

    QPushButton* Button_OK = nullptr;
    QPushButton* Button_Cancel = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void BuildPresetBar();
    void BuildFormatsArea();
    void BuildDatesArea();
    void BuildSizesArea();
    void HookControlClicks();
    void ControlClick();
    // A change by the user (not while the window fills the controls): the window is modified
    // and no preset is shown as chosen.
    void NoteUserChange();
    void FillPresetList(const QString& select);
    int PresetIndexOf(const QString& name) const;
    void ApplyFilter();
    CV_SizeFocus SizeFocus() const;
    void ShowSection(QFrame* panel, QCheckBox* box, const QColor& tint);

    TCV_Observer& fObserver;
    std::unique_ptr<TCV_RegPresets_Filters> fFilterPresets;
    bool fDataModified = false;
    int fGuiInternalChangingCount = 0;
    int fUpdating = 0;
    bool fInitialized = false;
};
