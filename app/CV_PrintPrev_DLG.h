#pragma once

// The "Print Options" window of the print command: which thumbs to print (all, selected or
// checked), rows and columns per page, page size and unit, captions and shadows, and how many
// pages that makes. Its settings live in the hive under "TCV_PrintPrev_DLG_form"; they are read
// when the window opens and written when it goes, whatever the user chose.

#include "KVRComps_ThumbsBrowser.h"
#include "KVRComps_ThumbsBrowser_Print.h"
#include "KVRComps_ThumbsBrowser_Shell_Utils.h"

#include "Numeric.h"

#include <QDialog>
#include <QPointer>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QPushButton;
class QSpinBox;
class QWidget;

enum TCV_PrintUnitLength : int { ul_mm, ul_cm, ul_inch };
CV_ENUM_LAST(TCV_PrintUnitLength, ul_inch);

struct TCV_PrintFormat
{
    double Print_Width = 0; // in Unit_Length
    double Print_Height = 0;
    double W_Inch = 0; // the same in inches
    double H_Inch = 0;
    int DPI = 0;
    TCV_PrintUnitLength Unit_Length = ul_mm;

    bool operator==(const TCV_PrintFormat&) const = default;
};

// The default format and options, set at start-up (CV_PrintPrev_DLG_Initialization).
const TCV_PrintFormat& CV_DefaultPrintFormat();
const TTB_Print_Options& CV_DefaultPrintOptions();
// Start-up: width 21.0, height 29.5 cm, 200 DPI, inch values 0; the file name caption only.
void CV_PrintPrev_DLG_Initialization();

// Limits of the window's fields. Width and height reach 100 inches in every unit, so that any
// paper size fits in millimetres too.
inline constexpr int kCV_PrintMinRowsCols = 1;
inline constexpr int kCV_PrintMaxRowsCols = 50;
inline constexpr int kCV_PrintMinDPI = 76;
inline constexpr int kCV_PrintMaxDPI = 400;
inline constexpr double kCV_PrintMinLength = 0.01;
double CV_PrintMaxLength(TCV_PrintUnitLength unit);

// Everything the window keeps in the hive.
struct TCV_PrintSettings
{
    TTB_Shell_PickMode PickMode = omPickAll;
    TCV_PrintFormat Format;
    int NRows = 8;
    int NCols = 6;
    TTB_Print_Options Options;

    // The defaults of a first opening: 8 x 6, all thumbs, the default format and options.
    static TCV_PrintSettings Defaults();
    // Reads the saved settings with `defaults` for what is missing; every value is brought into
    // the window's limits (a pick mode other than the three offered becomes "All").
    static TCV_PrintSettings Reg_Read(const TCV_PrintSettings& defaults);
    void Reg_Write() const;
    // Clamps every value into the window's limits.
    void Clamp();
};

class TCV_PrintPrev_DLG_form : public QDialog
{
    Q_OBJECT

public:
    // A window without owner, shown modally by the caller, who frees it.
    TCV_PrintPrev_DLG_form(TThumbsBrowser* theAttachedBrowser,
                           TThumbsBrowserPrintProcessor* thePrintProcessor, bool bDpiPanel);
    // Writes the settings, whatever the result.
    ~TCV_PrintPrev_DLG_form() override;

    static double ConvertUnitLengths(double thevalue, TCV_PrintUnitLength theoldUL,
                                     TCV_PrintUnitLength thenewUL);

    const TCV_PrintFormat& PrintFormat() const { return fPrintFormat; }
    const TTB_Print_Options& PrintOptions() const { return fPrintOptions; }
    void DisableDPI();

    // Takes the settings from the controls (ignored while the saved settings are being shown);
    // prepares the pages again when rows, columns or the pick list changed.
    void ObserveSettings();

    int NRows = 8;
    int NCols = 6;
    int NPages = 0;
    TTB_Shell_PickMode PickMode = omPickAll;

    // Controls, for the caller's tests.
    QLabel* Label_Pages() const { return fLabel_Pages; }
    QComboBox* ComboPick() const { return fComboPick; }
    QSpinBox* EditRows() const { return fEditRows; }
    QSpinBox* EditCols() const { return fEditCols; }
    QCheckBox* CheckName() const { return fCheckName; }
    QCheckBox* CheckDate() const { return fCheckDate; }
    QCheckBox* CheckSize() const { return fCheckSize; }
    QCheckBox* CheckShadow() const { return fCheckShadow; }
    QComboBox* ComboUnits() const { return fComboUnits; }
    QDoubleSpinBox* EditWidth() const { return fEditWidth; }
    QDoubleSpinBox* EditHeight() const { return fEditHeight; }
    QWidget* PanelDPI() const { return fPanelDPI; }
    QSpinBox* EditDPI() const { return fEditDPI; }
    QPushButton* ButtonPrint() const { return fButtonPrint; }
    QPushButton* ButtonCancel() const { return fButtonCancel; }

private:
    QWidget* BuildPickArea();
    QWidget* BuildLayoutArea();
    QWidget* BuildSizeArea();
    QWidget* BuildButtons();
    void ShowSettings(const TCV_PrintSettings& s);
    void SetLengthLimits(TCV_PrintUnitLength unit);
    void PreparePages();
    TCV_PrintSettings CurrentSettings() const;

    QPointer<TThumbsBrowser> fBrowser;
    QPointer<TThumbsBrowserPrintProcessor> fPrintProcessor;
    TCV_PrintFormat fPrintFormat;
    TTB_Print_Options fPrintOptions;
    bool fShowingSettings = false;

    QLabel* fLabel_Pages = nullptr;
    QComboBox* fComboPick = nullptr;
    QSpinBox* fEditRows = nullptr;
    QSpinBox* fEditCols = nullptr;
    QCheckBox* fCheckName = nullptr;
    QCheckBox* fCheckDate = nullptr;
    QCheckBox* fCheckSize = nullptr;
    QCheckBox* fCheckShadow = nullptr;
    QComboBox* fComboUnits = nullptr;
    QDoubleSpinBox* fEditWidth = nullptr;
    QDoubleSpinBox* fEditHeight = nullptr;
    QWidget* fPanelDPI = nullptr;
    QSpinBox* fEditDPI = nullptr;
    QPushButton* fButtonPrint = nullptr;
    QPushButton* fButtonCancel = nullptr;
};
