/*
 * Lets the user choose which thumbs to print, the rows and columns per page, the captions, the
 * paper size and the resolution, and shows how many pages that gives. Saved settings are read over
 * the defaults, clamped and put into the controls; from then on a change in a control is copied
 * back into the dialog's fields, and the page count is redone when the layout or the pick changes.
 * While settings are being shown, a flag keeps the half-filled controls from being read back. The
 * destructor saves the fields, whichever button closed the dialog.
 */
#include "CV_PrintPrev_DLG.h"

#include "CV_UReg.h"
#include "KVRComps_ThumbsBrowser.h"

#include "Registry.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

const QString kKey = QStringLiteral("TCV_PrintPrev_DLG_form");

// The two inch fields start at 0 and are filled in by TCV_PrintSettings::Clamp or ObserveSettings,
// so code that takes this format directly must not rely on them. The same values are repeated in
// CV_PrintPrev_DLG_Initialization; change both together.
TCV_PrintFormat gDefaultPrintFormat { 21.0, 29.5, 0, 0, 200, ul_cm };
TTB_Print_Options gDefaultPrintOptions { true, false, false, false };

// The modes the pick list has an entry for. Clamp turns other modes into omPickAll, and
// ShowSettings shows them as the first entry.
bool IsOfferedPickMode(TTB_Shell_PickMode om)
{
    return om == omPickAll || om == omPickSelected || om == omPickChecked;
}

} // namespace

// Returns a reference to the shared default, so a caller that keeps the reference also sees a
// later reset by CV_PrintPrev_DLG_Initialization.
const TCV_PrintFormat& CV_DefaultPrintFormat()
{
    return gDefaultPrintFormat;
}

const TTB_Print_Options& CV_DefaultPrintOptions()
{
    return gDefaultPrintOptions;
}

void CV_PrintPrev_DLG_Initialization()
{
    gDefaultPrintFormat = TCV_PrintFormat { 21.0, 29.5, 0, 0, 200, ul_cm };
    gDefaultPrintOptions = TTB_Print_Options { true, false, false, false };
}

// The largest side is 100 inches, expressed in the given unit: 2540 mm, 254 cm or 100 inch.
double CV_PrintMaxLength(TCV_PrintUnitLength unit)
{
    return TCV_PrintPrev_DLG_form::ConvertUnitLengths(100.0, ul_inch, unit);
}

// ---- Settings
// -------------------------------------------------------------------------------------

TCV_PrintSettings TCV_PrintSettings::Defaults()
{
    TCV_PrintSettings s;
    s.PickMode = omPickAll;
    s.Format = CV_DefaultPrintFormat();
    s.NRows = 8;
    s.NCols = 6;
    s.Options = CV_DefaultPrintOptions();
    return s;
}

// Brings values from any source into the ranges the controls accept. The unit is settled first
// because the length limit depends on it, and the inch values come after the lengths because they
// are derived from them: 21 cm gives 21 / 2.54, about 8.27 inch.
void TCV_PrintSettings::Clamp()
{
    if (!IsOfferedPickMode(PickMode))
        PickMode = omPickAll;
    Format.Unit_Length
        = Platform::EnumFromOrdinal<TCV_PrintUnitLength>(int(Format.Unit_Length), ul_cm);
    const double maxLength = CV_PrintMaxLength(Format.Unit_Length);
    const auto length = [&](double v) {
        // std::clamp would pass a NaN through, since its comparisons with NaN are all false. NaN
        // and both infinities therefore become the minimum length.
        return std::isfinite(v) ? std::clamp(v, kCV_PrintMinLength, maxLength) : kCV_PrintMinLength;
    };
    Format.Print_Width = length(Format.Print_Width);
    Format.Print_Height = length(Format.Print_Height);
    Format.W_Inch = TCV_PrintPrev_DLG_form::ConvertUnitLengths(Format.Print_Width,
                                                               Format.Unit_Length, ul_inch);
    Format.H_Inch = TCV_PrintPrev_DLG_form::ConvertUnitLengths(Format.Print_Height,
                                                               Format.Unit_Length, ul_inch);
    Format.DPI = std::clamp(Format.DPI, kCV_PrintMinDPI, kCV_PrintMaxDPI);
    NRows = std::clamp(NRows, kCV_PrintMinRowsCols, kCV_PrintMaxRowsCols);
    NCols = std::clamp(NCols, kCV_PrintMinRowsCols, kCV_PrintMaxRowsCols);
}

// Each value falls back to its counterpart in d when it isn't stored. The result passes through
// Clamp, which limits out-of-range numbers and also works out the inch values, as these aren't
// stored.
TCV_PrintSettings TCV_PrintSettings::Reg_Read(const TCV_PrintSettings& d)
{
    Platform::RegistryBatch batch(Platform::CurrentUserHive());
    TCV_PrintSettings s = d;
    s.PickMode = Platform::EnumFromOrdinal<TTB_Shell_PickMode>(
        Reg_ReadInteger(kKey, QStringLiteral("PickMode"), int(d.PickMode)), omPickAll);
    s.Format.Print_Width = Reg_ReadFloat(kKey, QStringLiteral("Print_Width"), d.Format.Print_Width);
    s.Format.Print_Height
        = Reg_ReadFloat(kKey, QStringLiteral("Print_Height"), d.Format.Print_Height);
    s.Format.DPI = Reg_ReadInteger(kKey, QStringLiteral("DPI"), d.Format.DPI);
    s.Format.Unit_Length = Platform::EnumFromOrdinal<TCV_PrintUnitLength>(
        Reg_ReadInteger(kKey, QStringLiteral("Unit_Length"), int(d.Format.Unit_Length)), ul_cm);
    s.NRows = Reg_ReadInteger(kKey, QStringLiteral("NRows"), d.NRows);
    s.NCols = Reg_ReadInteger(kKey, QStringLiteral("NCols"), d.NCols);
    s.Options.ShowName = Reg_ReadBool(kKey, QStringLiteral("PO_ShowName"), d.Options.ShowName);
    s.Options.ShowDate = Reg_ReadBool(kKey, QStringLiteral("PO_ShowDate"), d.Options.ShowDate);
    s.Options.ShowSize = Reg_ReadBool(kKey, QStringLiteral("PO_ShowSize"), d.Options.ShowSize);
    s.Options.HasDropShadows
        = Reg_ReadBool(kKey, QStringLiteral("PO_DropShadows"), d.Options.HasDropShadows);
    s.Clamp();
    return s;
}

// The lengths are stored as numbers in the chosen unit, so they mean something only together with
// Unit_Length. The pick mode and the unit are stored as ordinals: reordering either enum would
// change the meaning of settings already saved.
void TCV_PrintSettings::Reg_Write() const
{
    Platform::RegistryBatch batch(Platform::CurrentUserHive());
    Reg_WriteInteger(kKey, QStringLiteral("PickMode"), int(PickMode));
    Reg_WriteFloat(kKey, QStringLiteral("Print_Width"), Format.Print_Width);
    Reg_WriteFloat(kKey, QStringLiteral("Print_Height"), Format.Print_Height);
    Reg_WriteInteger(kKey, QStringLiteral("DPI"), Format.DPI);
    Reg_WriteInteger(kKey, QStringLiteral("Unit_Length"), int(Format.Unit_Length));
    Reg_WriteInteger(kKey, QStringLiteral("NRows"), NRows);
    Reg_WriteInteger(kKey, QStringLiteral("NCols"), NCols);
    Reg_WriteBool(kKey, QStringLiteral("PO_ShowName"), Options.ShowName);
    Reg_WriteBool(kKey, QStringLiteral("PO_ShowDate"), Options.ShowDate);
    Reg_WriteBool(kKey, QStringLiteral("PO_ShowSize"), Options.ShowSize);
    Reg_WriteBool(kKey, QStringLiteral("PO_DropShadows"), Options.HasDropShadows);
}

// ---- Window -----------------------------------------------------------------------------------

double TCV_PrintPrev_DLG_form::ConvertUnitLengths(double thevalue, TCV_PrintUnitLength theoldUL,
                                                  TCV_PrintUnitLength thenewUL)
{
    // After this test the old unit differs from the new one, so each case below has just two
    // possible sources, and testing for one of them is enough. For example, 254 mm to inch is 254
    // * 0.1 / 2.54 = 10.
    if (theoldUL == thenewUL)
        return thevalue;
    switch (thenewUL) {
    case ul_mm:
        return theoldUL == ul_cm ? thevalue * 10 : thevalue * 25.4;
    case ul_cm:
        return theoldUL == ul_mm ? thevalue * 0.1 : thevalue * 2.54;
    case ul_inch:
        return theoldUL == ul_mm ? thevalue * 0.1 / 2.54 : thevalue / 2.54;
    }
    return thevalue;
}

TCV_PrintPrev_DLG_form::TCV_PrintPrev_DLG_form(TThumbsBrowser* theAttachedBrowser,
                                               TThumbsBrowserPrintProcessor* thePrintProcessor,
                                               bool bDpiPanel)
    : QDialog(nullptr)
    , fBrowser(theAttachedBrowser)
    , fPrintProcessor(thePrintProcessor)
{
    setWindowTitle(QStringLiteral("Print Options"));
    setWindowFlag(Qt::WindowStaysOnTopHint);
    auto* layout = new QVBoxLayout(this);
    fLabel_Pages = new QLabel(this);
    layout->addWidget(fLabel_Pages);
    layout->addWidget(BuildPickArea());
    layout->addWidget(BuildLayoutArea());
    layout->addWidget(BuildSizeArea());
    layout->addStretch(1);
    layout->addWidget(BuildButtons());
    resize(298, 313);
    // The size is set before this, as rect() must already have the final size for the window to be
    // centred.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    // 1-2. The defaults, then the saved settings shown without reacting to the controls.
    const TCV_PrintSettings saved = TCV_PrintSettings::Reg_Read(TCV_PrintSettings::Defaults());
    ShowSettings(saved);
    // The controls report what they show, so the inch values are current before the user acts.
    ObserveSettings();
    // 3.
    PreparePages();
    if (!bDpiPanel)
        DisableDPI();
}

// Saves on Cancel as well as on Print. It writes the fields and not the controls, so the last
// ObserveSettings decides what is stored.
TCV_PrintPrev_DLG_form::~TCV_PrintPrev_DLG_form()
{
    CurrentSettings().Reg_Write();
}

QWidget* TCV_PrintPrev_DLG_form::BuildPickArea()
{
    auto* area = new QWidget(this);
    auto* row = new QHBoxLayout(area);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(new QLabel(QStringLiteral("Pick:"), area));
    fComboPick = new QComboBox(area);
    // ObserveSettings casts the list index straight to TTB_Shell_PickMode, so the entries must
    // keep the order of that enum.
    fComboPick->addItems(
        { QStringLiteral("All"), QStringLiteral("Selected"), QStringLiteral("Checked") });
    row->addWidget(fComboPick, 1);
    // Connected after the entries are added: the first entry makes the index go from -1 to 0, and
    // the signal would run ObserveSettings while the controls of the other areas are still null.
    connect(fComboPick, &QComboBox::currentIndexChanged, this, [this] { ObserveSettings(); });
    return area;
}

QWidget* TCV_PrintPrev_DLG_form::BuildLayoutArea()
{
    auto* group = new QGroupBox(QStringLiteral("Page Layout"), this);
    auto* grid = new QVBoxLayout(group);
    // Takes the member pointer by reference, so the new spin box lands in the dialog's own field.
    // The range is set before the signal is connected, because raising the minimum can change the
    // value and call ObserveSettings too early.
    const auto numberField = [&](const QString& caption, QSpinBox*& field) {
        auto* row = new QHBoxLayout;
        row->addWidget(new QLabel(caption, group));
        field = new QSpinBox(group);
        field->setRange(kCV_PrintMinRowsCols, kCV_PrintMaxRowsCols);
        if (auto* edit = field->findChild<QLineEdit*>())
            edit->setReadOnly(true); // changed by its buttons only
        row->addWidget(field, 1);
        grid->addLayout(row);
        connect(field, &QSpinBox::valueChanged, this, [this] { ObserveSettings(); });
    };
    numberField(QStringLiteral("Rows"), fEditRows);
    numberField(QStringLiteral("Columns"), fEditCols);
    const auto check = [&](const QString& caption, QCheckBox*& box) {
        box = new QCheckBox(caption, group);
        grid->addWidget(box);
        // clicked comes from the user's action and not from setChecked, so filling the boxes in
        // ShowSettings raises no signal here.
        connect(box, &QCheckBox::clicked, this, [this] { ObserveSettings(); });
    };
    check(QStringLiteral("File Name"), fCheckName);
    check(QStringLiteral("File  Date"), fCheckDate);
    check(QStringLiteral("File  Size"), fCheckSize);
    check(QStringLiteral("Drop Shadow"), fCheckShadow);
    return group;
}

QWidget* TCV_PrintPrev_DLG_form::BuildSizeArea()
{
    auto* group = new QGroupBox(QStringLiteral("Page Size"), this);
    auto* grid = new QVBoxLayout(group);

    auto* unitRow = new QHBoxLayout;
    unitRow->addWidget(new QLabel(QStringLiteral("Units"), group));
    fComboUnits = new QComboBox(group);
    // The index is used as the ordinal of TCV_PrintUnitLength, here and in ShowSettings, so the
    // order must match the enum.
    fComboUnits->addItems({ QStringLiteral("mm"), QStringLiteral("cm"), QStringLiteral("inch") });
    unitRow->addWidget(fComboUnits, 1);
    grid->addLayout(unitRow);
    // A new unit takes the shown numbers as they stand, in that unit, at once.
    connect(fComboUnits, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (fShowingSettings)
            return;
        // The combo already has the new index, so a length cut by the new limit is observed in the
        // new unit. The call after it is still needed for the case where nothing is cut: 21 cm
        // switched to inch stays 21 and only the inch value changes, from about 8.27 to 21.
        SetLengthLimits(Platform::EnumFromOrdinal<TCV_PrintUnitLength>(index, ul_cm));
        ObserveSettings();
    });

    const auto lengthField = [&](const QString& caption, QDoubleSpinBox*& field) {
        auto* row = new QHBoxLayout;
        row->addWidget(new QLabel(caption, group));
        field = new QDoubleSpinBox(group);
        field->setDecimals(2);
        // Millimetres have the largest maximum, so this range holds a length in any unit until
        // SetLengthLimits narrows it.
        field->setRange(kCV_PrintMinLength, CV_PrintMaxLength(ul_mm));
        row->addWidget(field, 1);
        grid->addLayout(row);
        connect(field, &QDoubleSpinBox::valueChanged, this, [this] { ObserveSettings(); });
    };
    lengthField(QStringLiteral("Width"), fEditWidth);
    lengthField(QStringLiteral("Height"), fEditHeight);

    fPanelDPI = new QWidget(group);
    auto* dpiRow = new QHBoxLayout(fPanelDPI);
    dpiRow->setContentsMargins(0, 0, 0, 0);
    dpiRow->addWidget(new QLabel(QStringLiteral("DPI"), fPanelDPI));
    fEditDPI = new QSpinBox(fPanelDPI);
    fEditDPI->setRange(kCV_PrintMinDPI, kCV_PrintMaxDPI);
    dpiRow->addWidget(fEditDPI, 1);
    grid->addWidget(fPanelDPI);
    connect(fEditDPI, &QSpinBox::valueChanged, this, [this] { ObserveSettings(); });
    return group;
}

QWidget* TCV_PrintPrev_DLG_form::BuildButtons()
{
    auto* area = new QWidget(this);
    auto* row = new QHBoxLayout(area);
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch(1);
    fButtonPrint = new QPushButton(QStringLiteral("Print"), area);
    fButtonPrint->setDefault(true);
    fButtonCancel = new QPushButton(QStringLiteral("Cancel"), area);
    row->addWidget(fButtonPrint);
    row->addWidget(fButtonCancel);
    // Print only closes the dialog with the accepted result; no printing is started here.
    connect(fButtonPrint, &QPushButton::clicked, this, &QDialog::accept);
    connect(fButtonCancel, &QPushButton::clicked, this, &QDialog::reject);
    return area;
}

// Hides the field but leaves its value in use: ObserveSettings still reads it and it is saved with
// the rest.
void TCV_PrintPrev_DLG_form::DisableDPI()
{
    fPanelDPI->hide();
}

void TCV_PrintPrev_DLG_form::SetLengthLimits(TCV_PrintUnitLength unit)
{
    const double maxLength = CV_PrintMaxLength(unit);
    // The maxima shrink for larger units: a shown number above the new maximum is cut to it.
    fEditWidth->setMaximum(maxLength);
    fEditHeight->setMaximum(maxLength);
}

// Fills the controls with ObserveSettings held off. The format and the options aren't copied to
// the fields here, so the caller must call ObserveSettings afterwards, or they would stay stale.
void TCV_PrintPrev_DLG_form::ShowSettings(const TCV_PrintSettings& s)
{
    fShowingSettings = true;
    // Set beforehand so that the following ObserveSettings finds no change in these three and
    // doesn't prepare the pages; the constructor does that once itself.
    PickMode = s.PickMode;
    NRows = s.NRows;
    NCols = s.NCols;
    fComboPick->setCurrentIndex(IsOfferedPickMode(s.PickMode) ? int(s.PickMode) : 0);
    fEditRows->setValue(s.NRows);
    fEditCols->setValue(s.NCols);
    fCheckName->setChecked(s.Options.ShowName);
    fCheckDate->setChecked(s.Options.ShowDate);
    fCheckSize->setChecked(s.Options.ShowSize);
    fCheckShadow->setChecked(s.Options.HasDropShadows);
    fComboUnits->setCurrentIndex(int(s.Format.Unit_Length));
    // The unit handler returns early while settings are shown, so the limits are set here, before
    // the values. With an inch limit of 100 still in place, 210 mm would be cut to 100.
    SetLengthLimits(s.Format.Unit_Length);
    fEditWidth->setValue(s.Format.Print_Width);
    fEditHeight->setValue(s.Format.Print_Height);
    fEditDPI->setValue(s.Format.DPI);
    fShowingSettings = false;
}

// Copies all controls into the fields, whichever one changed, and so needs every control to exist.
// Size, unit, DPI and caption changes only update the fields; rows, columns and pick also redo the
// page count.
void TCV_PrintPrev_DLG_form::ObserveSettings()
{
    if (fShowingSettings)
        return;
    const auto oldPick = PickMode;
    const int oldRows = NRows;
    const int oldCols = NCols;

    // A combo without a current entry reports -1, which becomes 0 here.
    PickMode = TTB_Shell_PickMode(std::clamp(fComboPick->currentIndex(), 0, 2));
    fPrintFormat.Print_Width = fEditWidth->value();
    fPrintFormat.Print_Height = fEditHeight->value();
    fPrintFormat.DPI = fEditDPI->value();
    fPrintFormat.Unit_Length
        = Platform::EnumFromOrdinal<TCV_PrintUnitLength>(fComboUnits->currentIndex(), ul_cm);
    fPrintFormat.W_Inch
        = ConvertUnitLengths(fPrintFormat.Print_Width, fPrintFormat.Unit_Length, ul_inch);
    fPrintFormat.H_Inch
        = ConvertUnitLengths(fPrintFormat.Print_Height, fPrintFormat.Unit_Length, ul_inch);
    NRows = fEditRows->value();
    NCols = fEditCols->value();
    fPrintOptions.ShowName = fCheckName->isChecked();
    fPrintOptions.ShowDate = fCheckDate->isChecked();
    fPrintOptions.ShowSize = fCheckSize->isChecked();
    fPrintOptions.HasDropShadows = fCheckShadow->isChecked();

    if (NRows != oldRows || NCols != oldCols || PickMode != oldPick)
        PreparePages();
}

// Without a browser or a print processor nothing is counted: NPages and the label keep what they
// had, and the other settings still work.
void TCV_PrintPrev_DLG_form::PreparePages()
{
    if (!fBrowser || !fPrintProcessor)
        return;
    fPrintProcessor->PreparePages(unsigned(NRows), unsigned(NCols), PickMode, IfNo_condition);
    NPages = fPrintProcessor->NPages;
    fLabel_Pages->setText(QStringLiteral("Total N° of Pages: ") + QString::number(NPages));
}

// Builds the settings from the fields as last observed, without another Clamp; the ranges of the
// controls have already limited the numbers.
TCV_PrintSettings TCV_PrintPrev_DLG_form::CurrentSettings() const
{
    TCV_PrintSettings s;
    s.PickMode = PickMode;
    s.Format = fPrintFormat;
    s.NRows = NRows;
    s.NCols = NCols;
    s.Options = fPrintOptions;
    return s;
}
