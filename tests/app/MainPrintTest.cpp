// The main window's print command: the thumbs menu, the two dialogs and the contact sheets it
// prints from the view.

#include "AppGlobals.h"
#include "CV_GlobalObjects.h"
#include "CV_GlobalVars.h"
#include "CV_PrintPrev_DLG.h"
#include "KVRComps_ThumbsBrowser.h"
#include "KVRComps_ThumbsBrowser_Print.h"
#include "Main.h"

#include "MainFormTestSeams.h"
#include "TestSupport.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QImage>
#include <QMenu>
#include <QPointer>
#include <QPrinter>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

class MainPrint : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        src = tmp.path() + "/Shots";
        ASSERT_TRUE(WriteTestPictures(src, { "a.jpg", "b.jpg", "c.jpg" }, Qt::darkCyan));
        pdf = tmp.path() + "/sheets.pdf";
    }

    // A window showing the three pictures.
    void Open(TCV_MainForm& form)
    {
        form.SetCommandLine({ src });
        form.show();
        ASSERT_TRUE(TestSupport::WaitUntil([&] { return form.IsActive(); }));
        ASSERT_TRUE(TestSupport::WaitUntil(
            [&] {
                TThumbsBrowser* b = form.ThumbsBrowser1;
                if (b->ThumbsCount() != 3 || form.fCV_BusyLoading)
                    return false;
                for (int i = 0; i < 3; ++i)
                    if (!b->Thumbat(i)->SourceHasIOParams_Basic())
                        return false;
                return true;
            },
            std::chrono::seconds(60)));
    }

    AppGlobalsScope globals;
    QTemporaryDir tmp;
    QString src;
    QString pdf;
};

// The page objects of a PDF, and the size of its first page in points.
int PdfPageCount(const QByteArray& bytes)
{
    return int(bytes.count("/Type /Page\n"));
}
QSizeF PdfFirstMediaBox(const QByteArray& bytes)
{
    static const QRegularExpression box(
        QStringLiteral(R"(/MediaBox\s*\[\s*0\s+0\s+([\d.]+)\s+([\d.]+)\s*\])"));
    const QRegularExpressionMatch m = box.match(QString::fromLatin1(bytes));
    return m.hasMatch() ? QSizeF(m.captured(1).toDouble(), m.captured(2).toDouble()) : QSizeF();
}

TEST_F(MainPrint, PrintsTheViewsThumbsAsContactSheetsOnlyWhenBothDialogsAreConfirmed)
{
    TCV_MainForm form;
    Open(form);

    // The button beside the view opens the thumbs menu; "Print.." is there while thumbs are.
    form.Button_ThumbOptions->click();
    EXPECT_TRUE(form.PopupMenu_Thumbs->isVisible());
    EXPECT_TRUE(form.MenuItem_Print->isEnabled());
    form.PopupMenu_Thumbs->hide();

    struct Case
    {
        const char* name;
        bool options; // the print options window is confirmed
        bool system; // the system print dialog is confirmed
        int pages; // -1: no file
    };
    const Case cases[] = {
        { "options cancelled", false, true, -1 },
        { "print dialog cancelled", true, false, -1 },
        { "both confirmed", true, true, 2 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(pdf);
        QPointer<QDialog> shown;
        TCV_MainFormTestSeams::ExecModal(form) = [&](QDialog& dialog) {
            shown = &dialog;
            auto* options = dynamic_cast<TCV_PrintPrev_DLG_form*>(&dialog);
            if (!options)
                return int(QDialog::Rejected);
            // Two thumbs a page, all of them, on a landscape sheet of 20 x 10 cm, with dates.
            options->ComboPick()->setCurrentIndex(0);
            options->EditRows()->setValue(1);
            options->EditCols()->setValue(2);
            options->ComboUnits()->setCurrentIndex(int(ul_cm));
            options->EditWidth()->setValue(20.0);
            options->EditHeight()->setValue(10.0);
            if (!options->CheckDate()->isChecked())
                options->CheckDate()->click();
            return int(c.options ? QDialog::Accepted : QDialog::Rejected);
        };
        int asked = 0;
        TCV_MainFormTestSeams::PrintDialog1(form) = [&](QPrinter& printer) {
            ++asked;
            EXPECT_FALSE(shown.isNull()) << "the options window is still there";
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.setOutputFileName(pdf);
            return c.system;
        };
        form.MenuItem_Print->trigger();

        EXPECT_TRUE(shown.isNull()) << "the options window is freed";
        EXPECT_EQ(asked, c.options ? 1 : 0);
        EXPECT_FALSE(form.Busy().IsBusy());
        if (c.pages < 0) {
            EXPECT_FALSE(QFile::exists(pdf));
            continue;
        }
        const QByteArray bytes = TestSupport::ReadFile(pdf);
        EXPECT_EQ(PdfPageCount(bytes), c.pages);
        const QSizeF page = PdfFirstMediaBox(bytes);
        EXPECT_GT(page.width(), page.height()) << "landscape, as the sheet is wider than high";
        EXPECT_TRUE(form.ThumbsBrowserPrintProcessor1->PrintOptions.ShowDate);
    }

    // An empty view offers nothing to print.
    form.ThumbsBrowser1->ClearThumbs_All();
    form.PopupMenu_ThumbsPopup();
    EXPECT_FALSE(form.MenuItem_Print->isEnabled());
    form.close();
}

} // namespace
