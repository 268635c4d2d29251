// The print options window: unit conversion, its settings in the hive, the page count it shows
// and what it hands to the caller.

#include "CV_PrintPrev_DLG.h"
#include "CV_UReg.h"

#include "KVRComps_ThumbsBrowser.h"
#include "KVRComps_ThumbsBrowser_Print.h"
#include "KVRComps_ThumbsBrowser_ShellProcessor.h"
#include "KVRComps_ThumbsBrowser_Thumbs.h"

#include "Registry.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QPrinter>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <tuple>

namespace {

// The tests read and write the hive directly under this key, so it must stay the one that
// TCV_PrintSettings stores its values under.
const QString kKey = QStringLiteral("TCV_PrintPrev_DLG_form");

// Packs the four options in a fixed order (name, date, size, shadow) so that one comparison covers
// them all; each expected tuple below uses the same order.
std::tuple<bool, bool, bool, bool> Flags(const TTB_Print_Options& o)
{
    return { o.ShowName, o.ShowDate, o.ShowSize, o.HasDropShadows };
}

// Empties the whole current-user tree rather than just kKey, so settings stored by one test cannot
// become the starting values of the next.
void ClearHive()
{
    Platform::CurrentUserHive().Modify([](Platform::RegistryTree& tree) {
        tree.Clear();
        return true;
    });
}

TEST(PrintPrevDlg, ConvertUnitLengths)
{
    struct Case
    {
        double value;
        TCV_PrintUnitLength from, to;
        double expected;
    };
    // Covers conversions up, down and within one unit: 8.5 inches are 8.5 * 25.4 = 215.9 mm, and
    // 254 mm are 254 / 25.4 = 10 inches. Equal units must give the value back unchanged.
    const Case cases[] = {
        { 21.0, ul_cm, ul_cm, 21.0 },          { 21.0, ul_cm, ul_mm, 210.0 },
        { 8.5, ul_inch, ul_mm, 215.9 },        { 297.0, ul_mm, ul_cm, 29.7 },
        { 8.5, ul_inch, ul_cm, 21.59 },        { 254.0, ul_mm, ul_inch, 10.0 },
        { 29.5, ul_cm, ul_inch, 29.5 / 2.54 }, { 8.5, ul_inch, ul_inch, 8.5 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.value << " " << c.from << " -> " << c.to);
        EXPECT_NEAR(TCV_PrintPrev_DLG_form::ConvertUnitLengths(c.value, c.from, c.to), c.expected,
                    1e-9);
    }
    // The field limits are 100 inches in every unit.
    EXPECT_DOUBLE_EQ(CV_PrintMaxLength(ul_inch), 100.0);
    EXPECT_DOUBLE_EQ(CV_PrintMaxLength(ul_mm), 2540.0);
}

TEST(PrintPrevDlg, StartUpDefaults)
{
    CV_PrintPrev_DLG_Initialization();
    const TCV_PrintFormat f = CV_DefaultPrintFormat();
    // The third and fourth fields are still 0 in the start-up format; the window has to work out
    // its inch lengths itself.
    EXPECT_EQ(f, (TCV_PrintFormat { 21.0, 29.5, 0, 0, 200, ul_cm }));
    EXPECT_EQ(Flags(CV_DefaultPrintOptions()), std::make_tuple(true, false, false, false));
}

TEST(PrintPrevDlg, SettingsRoundTripInOrderAndOutsideValuesAreClamped)
{
    ClearHive();
    TCV_PrintSettings s = TCV_PrintSettings::Defaults();
    s.PickMode = omPickChecked;
    s.Format = { 210, 297, 0, 0, 300, ul_mm };
    s.NRows = 3;
    s.NCols = 2;
    s.Options = { false, true, true, true };
    s.Reg_Write();
    QStringList names;
    // The list comparison is sensitive to order, so adding, renaming or moving a stored value
    // means updating this list too. No inch length is stored.
    Reg_GetValueNames(kKey, names);
    EXPECT_EQ(
        names,
        (QStringList { "PickMode", "Print_Width", "Print_Height", "DPI", "Unit_Length", "NRows",
                       "NCols", "PO_ShowName", "PO_ShowDate", "PO_ShowSize", "PO_DropShadows" }));
    const TCV_PrintSettings back = TCV_PrintSettings::Reg_Read(TCV_PrintSettings::Defaults());
    EXPECT_EQ(back.PickMode, omPickChecked);
    EXPECT_EQ(back.Format.Print_Width, 210);
    EXPECT_EQ(back.Format.Print_Height, 297);
    // Since the hive holds no inch length, reading has to derive it from width and unit: 210 /
    // 25.4 = 8.2677.
    EXPECT_NEAR(back.Format.W_Inch, 210 / 25.4, 1e-9);
    EXPECT_EQ(back.Format.DPI, 300);
    EXPECT_EQ(back.Format.Unit_Length, ul_mm);
    EXPECT_EQ(back.NRows, 3);
    EXPECT_EQ(back.NCols, 2);
    EXPECT_EQ(Flags(back.Options), Flags(s.Options));

    // A damaged or foreign hive: every value within the window's limits.
    Reg_WriteInteger(kKey, "PickMode", omPickWia);
    Reg_WriteFloat(kKey, "Print_Width", 0);
    Reg_WriteFloat(kKey, "Print_Height", 1e9);
    Reg_WriteInteger(kKey, "DPI", 0);
    Reg_WriteInteger(kKey, "Unit_Length", 7);
    Reg_WriteInteger(kKey, "NRows", 0);
    Reg_WriteInteger(kKey, "NCols", 5000);
    const TCV_PrintSettings c = TCV_PrintSettings::Reg_Read(TCV_PrintSettings::Defaults());
    EXPECT_EQ(c.PickMode, omPickAll);
    // Unit 7 falls back to centimetres, and the lengths are then limited in that unit: the height
    // of 1e9 becomes 100 inches * 2.54 = 254.0, not the 2540 allowed in millimetres.
    EXPECT_EQ(c.Format.Unit_Length, ul_cm);
    EXPECT_DOUBLE_EQ(c.Format.Print_Width, kCV_PrintMinLength);
    EXPECT_DOUBLE_EQ(c.Format.Print_Height, 254.0);
    EXPECT_EQ(c.Format.DPI, kCV_PrintMinDPI);
    EXPECT_EQ(c.NRows, 1);
    EXPECT_EQ(c.NCols, 50);
}

// ---- The window ---------------------------------------------------------------------------------

class PrintPrevDlgWindow : public ::testing::Test
{
protected:
    // Each window test starts with an empty hive, start-up defaults, 50 thumbs and a print
    // processor that reaches the browser through the shell processor.
    void SetUp() override
    {
        ClearHive();
        CV_PrintPrev_DLG_Initialization();
        // Set before the thumbs are created so that they start unchecked; the page count for the
        // "Checked" pick relies on it.
        browser.SetThumbDefaultChecked(false);
        for (int i = 0; i < 50; ++i)
            thumbs.push_back(browser.CreateThumb(tborig_Manual, true, [&](TThumbEx* t) {
                t->SetSourceType(st_File);
                t->SetSourceFileName(QString("/pictures/p%1.jpg").arg(i));
            }));
        shell.SetAttachedBrowser(&browser);
        print.SetAttachedShellProcessor(&shell);
        ASSERT_TRUE(tmp.isValid());
        pdf = tmp.path() + "/out.pdf";
        // Output goes to a PDF in the temporary folder, so no real printer is needed and a test
        // can tell from the file whether anything was printed.
        auto printer = std::make_shared<QPrinter>(QPrinter::ScreenResolution);
        printer->setOutputFormat(QPrinter::PdfFormat);
        printer->setOutputFileName(pdf);
        print.SetPrinter(printer);
    }

    // Each call builds a new window on the same browser and print processor, so a second one in
    // the same test sees what the first left in the hive.
    std::unique_ptr<TCV_PrintPrev_DLG_form> Open()
    {
        return std::make_unique<TCV_PrintPrev_DLG_form>(&browser, &print, false);
    }

    // Members are destroyed in reverse order, so the print processor goes first, then the shell
    // processor, then the browser they are attached to. Keep this order. The pointers in thumbs
    // are not owned here.
    TThumbsBrowser browser;
    TThumbsBrowserShellProcessor shell;
    TThumbsBrowserPrintProcessor print;
    std::vector<TThumbEx*> thumbs;
    QTemporaryDir tmp;
    QString pdf;
};

TEST_F(PrintPrevDlgWindow, FirstOpeningShowsTheDefaultsAndThePageCount)
{
    auto dlg = Open();
    EXPECT_EQ(dlg->EditRows()->value(), 8);
    EXPECT_EQ(dlg->EditCols()->value(), 6);
    EXPECT_EQ(dlg->EditWidth()->text(), "21.00");
    EXPECT_EQ(dlg->EditHeight()->text(), "29.50");
    EXPECT_EQ(dlg->ComboUnits()->currentText(), "cm");
    EXPECT_EQ(dlg->ComboPick()->currentText(), "All");
    EXPECT_TRUE(dlg->CheckName()->isChecked());
    EXPECT_FALSE(dlg->CheckDate()->isChecked());
    EXPECT_FALSE(dlg->CheckSize()->isChecked());
    EXPECT_FALSE(dlg->CheckShadow()->isChecked());
    // The test never shows the window, so isVisible() would be false for any child; isHidden()
    // tells whether the panel itself is hidden.
    EXPECT_TRUE(dlg->PanelDPI()->isHidden());
    EXPECT_EQ(dlg->PrintFormat().DPI, 200);
    // The inch values are current before the user acts.
    EXPECT_NEAR(dlg->PrintFormat().W_Inch, 21.0 / 2.54, 1e-9);
    EXPECT_NEAR(dlg->PrintFormat().H_Inch, 29.5 / 2.54, 1e-9);
    // 50 thumbs at 48 a page.
    EXPECT_EQ(dlg->NPages, 2);
    EXPECT_EQ(dlg->Label_Pages()->text(), QString("Total N° of Pages: 2"));
    EXPECT_EQ(print.PageCount(), 2);

    // Fewer rows: the pages are counted again.
    dlg->EditRows()->setValue(1);
    EXPECT_EQ(dlg->NRows, 1);
    // One row of 6 columns holds 6 thumbs, and 50 / 6 is rounded up to 9 pages.
    EXPECT_EQ(dlg->NPages, 9);
    EXPECT_EQ(dlg->Label_Pages()->text(), QString("Total N° of Pages: 9"));

    // Checked with nothing checked: one page.
    dlg->ComboPick()->setCurrentIndex(2);
    EXPECT_EQ(dlg->PickMode, omPickChecked);
    EXPECT_EQ(dlg->NPages, 1);
    browser.CheckThumb(thumbs[0], true);
    // Setting a combo box to the index it already has emits no change signal, so the pick goes to
    // another entry and back to have the newly checked thumb counted.
    dlg->ComboPick()->setCurrentIndex(1);
    dlg->ComboPick()->setCurrentIndex(2);
    EXPECT_EQ(print.NThumbstoPrint, 1);

    // Each click toggles a box from its default: shadows go on and the name goes off, while date
    // and size stay off.
    dlg->CheckShadow()->click();
    dlg->CheckName()->click();
    EXPECT_EQ(Flags(dlg->PrintOptions()), std::make_tuple(false, false, false, true));
}

TEST_F(PrintPrevDlgWindow, ANewUnitTakesTheShownNumbersInIt)
{
    auto dlg = Open();
    // The number is kept and not converted: 21.00 cm becomes 21 inches. The enum value serves as
    // the index, so the combo's entries must follow the order of TCV_PrintUnitLength.
    dlg->ComboUnits()->setCurrentIndex(ul_inch);
    EXPECT_EQ(dlg->PrintFormat().Unit_Length, ul_inch);
    EXPECT_DOUBLE_EQ(dlg->PrintFormat().W_Inch, 21.0);
    dlg->EditWidth()->setValue(8.50);
    EXPECT_DOUBLE_EQ(dlg->PrintFormat().W_Inch, 8.5);
    EXPECT_DOUBLE_EQ(dlg->PrintFormat().H_Inch, 29.5);

    // A4 in millimetres fits the fields.
    dlg->ComboUnits()->setCurrentIndex(ul_mm);
    // The unit has to change first: under inches the field's limit of 100 would cut 210, while
    // millimetres allow 2540.
    dlg->EditWidth()->setValue(210);
    dlg->EditHeight()->setValue(297);
    EXPECT_EQ(dlg->EditWidth()->text(), "210.00");
    EXPECT_EQ(dlg->EditHeight()->text(), "297.00");
    EXPECT_NEAR(dlg->PrintFormat().W_Inch, 8.2677, 1e-4);
    EXPECT_NEAR(dlg->PrintFormat().H_Inch, 11.6929, 1e-4);

    // Back to inches: a number above 100 inches is cut to the field's limit.
    dlg->ComboUnits()->setCurrentIndex(ul_inch);
    EXPECT_DOUBLE_EQ(dlg->PrintFormat().H_Inch, 100.0);
}

TEST_F(PrintPrevDlgWindow, CancelPrintsNothingButKeepsTheSettings)
{
    {
        // This window is destroyed at the end of the block, so the next one can only get these
        // values from what was stored.
        auto dlg = Open();
        dlg->EditRows()->setValue(3);
        dlg->EditCols()->setValue(4);
        dlg->ComboUnits()->setCurrentIndex(ul_mm);
        dlg->EditWidth()->setValue(210);
        dlg->CheckDate()->click();
        dlg->ComboPick()->setCurrentIndex(1);
        dlg->ButtonCancel()->click();
        EXPECT_EQ(dlg->result(), QDialog::Rejected);
    }
    EXPECT_FALSE(QFile::exists(pdf));
    // The fallback of 0 differs from the expected 3, so a missing value cannot pass for a stored
    // one.
    EXPECT_EQ(Reg_ReadInteger(kKey, "NRows", 0), 3);

    auto again = Open();
    EXPECT_EQ(again->EditRows()->value(), 3);
    EXPECT_EQ(again->EditCols()->value(), 4);
    EXPECT_EQ(again->ComboUnits()->currentText(), "mm");
    EXPECT_EQ(again->EditWidth()->text(), "210.00");
    // Only the width was edited after the change to millimetres, so the height keeps its default
    // number, now read as 29.50 mm.
    EXPECT_EQ(again->EditHeight()->text(), "29.50");
    EXPECT_TRUE(again->CheckDate()->isChecked());
    EXPECT_EQ(again->ComboPick()->currentText(), "Selected");
    EXPECT_EQ(again->PickMode, omPickSelected);

    again->ButtonPrint()->click();
    EXPECT_EQ(again->result(), QDialog::Accepted);
}

} // namespace
