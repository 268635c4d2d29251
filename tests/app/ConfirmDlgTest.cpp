/*
 * Checks the text that sums up an import before it starts, and the dialog that asks the user to
 * confirm it. The plan tests fill a TCV_ImportPlan, pass it to GetImportPlanText and compare the
 * result line by line, or as one whole string for three complete plans. The line-based ones start
 * from a plain plan and change the fields under test, so they rely on a fixed layout: three head
 * lines, then the folder part, an empty line and the file part. The dialog tests drive real
 * widgets through direct calls and synchronous events, so they need no running event loop.
 */
#include "CV_ConfirmDLG.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <optional>

namespace {

// The common starting point of the table tests. Both rules are the custom ones, which add no line
// of their own, so the text is the three head lines and one empty line. Whatever else shows up
// from index 3 on comes from the fields a test sets itself. The two samples are left at their
// defaults, and the expected lists count on these being empty.
TCV_ImportPlan PlainPlan()
{
    TCV_ImportPlan plan;
    plan.mode = imCOPY;
    plan.filesToImport = 7;
    plan.thumbsInAll = 9;
    plan.folders = 2;
    plan.destPath = QStringLiteral("/home/me/Pictures");
    plan.folderRule = rfd_Custom; // no folder line
    plan.pickMode = omPickAll;
    plan.fileRule = rf_Custom; // no file line
    return plan;
}

// Splitting keeps empty parts, so a blank line in the text is an entry of its own and the tests
// can check where blanks stand. A stray line break at the end would show up as one more empty
// entry.
QStringList PlanLines(const TCV_ImportPlan& plan)
{
    return GetImportPlanText(plan).split(QLatin1Char('\n'));
}

// ---- Head of the plan ---------------------------------------------------------------------------

TEST(ImportPlan, HeadTellsModeCountsFoldersAndDestination)
{
    struct Case
    {
        TCV_ImportMode mode;
        int files, thumbs, folders;
        const char* first;
        const char* second;
    };
    // The second line depends on the folder count alone: 0 gives the "directly" wording in both
    // modes, anything above it the "will be created" wording. A count of 1 keeps the plural, "1
    // folders", and zero files still give a full head.
    const Case cases[] = {
        { imCOPY, 7, 9, 2, "You will COPY 7 (of 9) files", "2 folders will be created under:" },
        { imMOVE, 1, 1, 1, "You will MOVE 1 (of 1) files", "1 folders will be created under:" },
        { imCOPY, 3, 120, 0, "You will COPY 3 (of 120) files", "directly to destination folder:" },
        { imMOVE, 0, 0, 0, "You will MOVE 0 (of 0) files", "directly to destination folder:" },
    };
    for (const Case& c : cases) {
        TCV_ImportPlan plan = PlainPlan();
        plan.mode = c.mode;
        plan.filesToImport = c.files;
        plan.thumbsInAll = c.thumbs;
        plan.folders = c.folders;
        // The path looks like a QString::arg placeholder on purpose. If it were inserted before
        // another arg call on the same string, that call would replace the %1 inside it.
        plan.destPath = QStringLiteral("/media/card 1/%1");
        const QStringList lines = PlanLines(plan);
        // Must be an ASSERT, since the checks below index up to lines[2]. A shorter text ends the
        // test here instead of reading past the list.
        ASSERT_GE(lines.size(), 3) << c.first;
        EXPECT_EQ(lines[0], QString::fromUtf8(c.first));
        EXPECT_EQ(lines[1], QString::fromUtf8(c.second));
        // The path stands as it is, placeholders and blanks included.
        EXPECT_EQ(lines[2], QStringLiteral("\"/media/card 1/%1\""));
    }
}

// ---- Folder lines -------------------------------------------------------------------------------

TEST(ImportPlan, FolderLineFollowsRuleAndDateGrouping)
{
    // The wording is not uniform: the Year and Year/Month lines end with "in the format:", the
    // Year/Month/Day lines with "in this format:". Each text is therefore spelled out rather than
    // put together from parts.
    const char* subjYear = "Folders will be created by Subject, Year in the format:";
    const char* subjYearMonth = "Folders will be created by Subject, Year/Month in the format:";
    const char* subjDate = "Folders will be created by Subject, Year/Month/Day in this format:";
    const char* yearSubj = "Folders will be created by Year, Subject in the format:";
    const char* yearMonthSubj = "Folders will be created by Year/Month, Subject in the format:";
    const char* dateSubj = "Folders will be created by Year/Month/Day, Subject in this format:";
    const char* subject = "A Folder will be created with the name of the Subject:";
    struct Case
    {
        TTB_Shell_FolderRenameOptions rule;
        TTB_Shell_PickMode mode;
        int folders;
        // An empty string is not the same as nullopt: it stands for a folder line that is present
        // but blank. For rfd_Subject with 0 folders the tail is two empty entries, while a rule
        // without a line leaves just one.
        std::optional<const char*> line; // nullopt: no line at all
    };
    // Each date grouping comes in two pick modes, a plain one and an Exif one, and both must give
    // the same line. The order of Subject and date in the line follows the rule, not the mode.
    const Case cases[] = {
        { rfd_Subject_Date, omPicksameYear, 3, subjYear },
        { rfd_Subject_Date, omPickSameExifYear, 3, subjYear },
        { rfd_Subject_Date, omPicksameYearMonth, 3, subjYearMonth },
        { rfd_Subject_Date, omPickSameExifYearMonth, 3, subjYearMonth },
        { rfd_Subject_Date, omPickSameDate, 3, subjDate },
        { rfd_Subject_Date, omPickSameExifDate, 3, subjDate },
        { rfd_Date_Subject, omPicksameYear, 3, yearSubj },
        { rfd_Date_Subject, omPickSameExifYear, 3, yearSubj },
        { rfd_Date_Subject, omPicksameYearMonth, 3, yearMonthSubj },
        { rfd_Date_Subject, omPickSameExifYearMonth, 3, yearMonthSubj },
        { rfd_Date_Subject, omPickSameDate, 3, dateSubj },
        { rfd_Date_Subject, omPickSameExifDate, 3, dateSubj },
        // Other pick modes group by no date the plan can name.
        { rfd_Subject_Date, omPickAll, 3, std::nullopt },
        { rfd_Subject_Date, omPicksameMonth, 3, std::nullopt },
        { rfd_Date_Subject, omPicksameExifDay, 3, std::nullopt },
        { rfd_Date_Subject, omPickSameDateRange, 3, std::nullopt },
        // The subject rule does not look at the pick mode, only at the folder count.
        { rfd_Subject, omPickAll, 1, subject },
        { rfd_Subject, omPickSameExifDate, 1, subject },
        { rfd_Subject, omPickSameDate, 0, "" },
        { rfd_usenumeration, omPickSameDate, 3, std::nullopt },
        { rfd_Custom, omPicksameYear, 3, std::nullopt },
    };
    for (const Case& c : cases) {
        TCV_ImportPlan plan = PlainPlan();
        plan.folderRule = c.rule;
        plan.pickMode = c.mode;
        plan.folders = c.folders;
        // No samples and no file line: after the destination come the folder line (if any) and
        // the empty line before the file lines.
        QStringList expected;
        if (c.line)
            expected << QString::fromUtf8(*c.line);
        expected << QString();
        // mid(3) drops the mode line, the destination heading and the path. Comparing the whole
        // remainder also catches surplus lines and misplaced blanks, and a text that is too short
        // gives an empty list, which fails without reading out of range.
        EXPECT_EQ(PlanLines(plan).mid(3), expected)
            << "rule " << int(c.rule) << " mode " << int(c.mode) << " folders " << c.folders;
    }
}

// ---- File lines ---------------------------------------------------------------------------------

TEST(ImportPlan, FileLineFollowsRule)
{
    struct Case
    {
        TTB_Shell_FileRenameOptions rule;
        std::optional<const char*> line;
    };
    const Case cases[] = {
        { rf_Subject_Date,
          "Files will be renamed by Description, Author, Date-Time in the format:" },
        { rf_Date_Subject,
          "Files will be renamed by Date-Time, Description, Author in the format:" },
        { rf_donotrename, "File names will remain as the original ones" },
        { rf_usenumeration,
          "Files will be renamed by Description, Author, Serial Number in the format:" },
        { rf_Custom, std::nullopt },
    };
    for (const Case& c : cases) {
        TCV_ImportPlan plan = PlainPlan();
        plan.fileRule = c.rule;
        // The empty line before the file part is there even when no file line follows, so the list
        // starts with it. For rf_Custom it is the whole tail; for the other rules the file line
        // comes second.
        QStringList expected { QString() };
        if (c.line)
            expected << QString::fromUtf8(*c.line);
        EXPECT_EQ(PlanLines(plan).mid(3), expected) << "rule " << int(c.rule);
    }
}

// ---- Samples ------------------------------------------------------------------------------------

TEST(ImportPlan, SamplesFollowTheirLineAfterAnEmptyLine)
{
    struct Case
    {
        TTB_Shell_FolderRenameOptions folderRule;
        const char* folderSample;
        TTB_Shell_FileRenameOptions fileRule;
        const char* fileSample;
        QStringList tail; // the lines after the destination
    };
    const QString year = QStringLiteral("Folders will be created by Subject, Year in the format:");
    const QString keep = QStringLiteral("File names will remain as the original ones");
    // A sample brings its own empty line with it, and an empty sample brings neither. In the third
    // case the tail reads: blank, "Custom Folder", blank before the file part, blank before the
    // file sample, "custom.jpg". The two blanks in a row are the place where a file line would
    // have stood.
    const Case cases[] = {
        { rfd_Subject_Date,
          "Trip 2016",
          rf_donotrename,
          "",
          { year, QString(), QStringLiteral("Trip 2016"), QString(), keep } },
        { rfd_Subject_Date,
          "",
          rf_donotrename,
          "IMG_0001.JPG",
          { year, QString(), keep, QString(), QStringLiteral("IMG_0001.JPG") } },
        // Samples of rules without a line still show, each after its empty line.
        { rfd_Custom,
          "Custom Folder",
          rf_Custom,
          "custom.jpg",
          { QString(), QStringLiteral("Custom Folder"), QString(), QString(),
            QStringLiteral("custom.jpg") } },
        { rfd_Custom, "", rf_Custom, "", { QString() } },
    };
    for (const Case& c : cases) {
        TCV_ImportPlan plan = PlainPlan();
        // Gives rfd_Subject_Date its "Subject, Year" line in the first two cases. The custom
        // folder rule has no line whatever the pick mode is, so the same setting serves the other
        // two.
        plan.pickMode = omPickSameExifYear;
        plan.folderRule = c.folderRule;
        plan.folderSample = QString::fromUtf8(c.folderSample);
        plan.fileRule = c.fileRule;
        plan.fileSample = QString::fromUtf8(c.fileSample);
        EXPECT_EQ(PlanLines(plan).mid(3), c.tail)
            << "folder sample '" << c.folderSample << "' file sample '" << c.fileSample << "'";
    }
}

// ---- Whole plans --------------------------------------------------------------------------------

TEST(ImportPlan, WholeTextOfRepresentativePlans)
{
    // Built from a default plan instead of PlainPlan, with each part in use: a folder line, a file
    // line and both samples. That makes ten lines, three of them blank.
    TCV_ImportPlan dated;
    dated.mode = imCOPY;
    dated.filesToImport = 12;
    dated.thumbsInAll = 40;
    dated.folders = 3;
    dated.destPath = QStringLiteral("/home/me/Pictures");
    dated.folderRule = rfd_Date_Subject;
    dated.pickMode = omPickSameExifDate;
    dated.folderSample = QStringLiteral("2016-05-12 Holidays");
    dated.fileRule = rf_Subject_Date;
    dated.fileSample = QStringLiteral("Holidays John 2016-05-12 10.30.00.jpg");
    // One exact comparison of the whole string, so the order of the parts, the line breaks between
    // them and the lack of one at the end are all fixed here.
    EXPECT_EQ(GetImportPlanText(dated),
              QStringLiteral("You will COPY 12 (of 40) files\n"
                             "3 folders will be created under:\n"
                             "\"/home/me/Pictures\"\n"
                             "Folders will be created by Year/Month/Day, Subject in this format:\n"
                             "\n"
                             "2016-05-12 Holidays\n"
                             "\n"
                             "Files will be renamed by Description, Author, Date-Time in the "
                             "format:\n"
                             "\n"
                             "Holidays John 2016-05-12 10.30.00.jpg"));

    // A subject-only rule without a subject: straight into the destination.
    TCV_ImportPlan direct;
    direct.mode = imMOVE;
    direct.filesToImport = 5;
    direct.thumbsInAll = 5;
    // With no folders, the subject rule yields a blank folder line, and the separator before the
    // file part follows it. Hence the two empty lines after the path. The path also keeps its
    // trailing slash inside the quotes.
    direct.folders = 0;
    direct.destPath = QStringLiteral("/media/me/Backup/");
    direct.folderRule = rfd_Subject;
    direct.pickMode = omPickSameDate;
    direct.fileRule = rf_donotrename;
    EXPECT_EQ(GetImportPlanText(direct),
              QStringLiteral("You will MOVE 5 (of 5) files\n"
                             "directly to destination folder:\n"
                             "\"/media/me/Backup/\"\n"
                             "\n"
                             "\n"
                             "File names will remain as the original "
                             "ones"));

    // The same folder rule with one folder, which now brings the subject line and its sample.
    // omPickAll groups by no date, yet the line appears, as this rule goes by the folder count.
    TCV_ImportPlan numbered;
    numbered.mode = imCOPY;
    numbered.filesToImport = 2;
    numbered.thumbsInAll = 3;
    numbered.folders = 1;
    numbered.destPath = QStringLiteral("/data/Photos");
    numbered.folderRule = rfd_Subject;
    numbered.pickMode = omPickAll;
    numbered.folderSample = QStringLiteral("Wedding");
    numbered.fileRule = rf_usenumeration;
    numbered.fileSample = QStringLiteral("Wedding Anna 0001.jpg");
    EXPECT_EQ(GetImportPlanText(numbered),
              QStringLiteral("You will COPY 2 (of 3) files\n"
                             "1 folders will be created under:\n"
                             "\"/data/Photos\"\n"
                             "A Folder will be created with the name of the Subject:\n"
                             "\n"
                             "Wedding\n"
                             "\n"
                             "Files will be renamed by Description, Author, Serial Number in the "
                             "format:\n"
                             "\n"
                             "Wedding Anna 0001.jpg"));
}

// ---- Dialog -------------------------------------------------------------------------------------

TEST(ConfirmDialog, ShowsTextsAndMarksAMissingSubject)
{
    // The dialog is not shown at first, so isVisible would be false for its children whatever
    // their state. isVisibleTo(&dialog) tells whether a label would be seen once the dialog is,
    // which lets the mark be checked before show().
    TCV_ConfirmDLG_form dialog;
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Confirm"));
    EXPECT_TRUE(dialog.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(dialog.Label_Heading->text(), QStringLiteral("Please Confirm before Proceeding.."));
    EXPECT_EQ(dialog.Label_Subject->text(),
              QStringLiteral("Please verify the Subject you have chosen for the Folders:"));
    EXPECT_EQ(dialog.Label_SubjectMissing->text(), QStringLiteral("[Missing]"));
    EXPECT_EQ(dialog.Button_Confirm->text(), QStringLiteral("CONFIRM"));
    EXPECT_TRUE(dialog.Button_Confirm->font().bold());
    EXPECT_EQ(dialog.Button_Cancel->text(), QStringLiteral("Cancel"));
    EXPECT_TRUE(dialog.Edit1->font().bold());
    EXPECT_TRUE(dialog.Memo1->isReadOnly());

    // Empty at creation: marked missing.
    EXPECT_TRUE(dialog.Label_SubjectMissing->isVisibleTo(&dialog));

    // Filled before showing, as the main window does.
    dialog.Edit1->setText(QStringLiteral("Holidays"));
    dialog.Memo1->setPlainText(QStringLiteral("You will COPY 1 (of 1) files"));
    dialog.show();
    // setText emits textChanged but not textEdited, so the mark has to follow the former to be
    // gone here. Showing the dialog must not bring it back either.
    EXPECT_FALSE(dialog.Label_SubjectMissing->isVisibleTo(&dialog));
    EXPECT_TRUE(dialog.Label_SubjectMissing->isHidden());

    // Every change of the edit counts, typing included.
    dialog.Edit1->selectAll();
    // Deletes the selection made just above. Without it the cursor would stand at the end of the
    // text and del() would remove nothing.
    dialog.Edit1->del();
    EXPECT_TRUE(dialog.Label_SubjectMissing->isVisibleTo(&dialog));
    dialog.Edit1->insert(QStringLiteral("A"));
    EXPECT_FALSE(dialog.Label_SubjectMissing->isVisibleTo(&dialog));
    dialog.Edit1->backspace();
    EXPECT_TRUE(dialog.Label_SubjectMissing->isVisibleTo(&dialog));
    // A blank is a subject, though not a useful one.
    dialog.Edit1->setText(QStringLiteral(" "));
    // Only an empty edit counts as missing; the text is not trimmed first.
    EXPECT_FALSE(dialog.Label_SubjectMissing->isVisibleTo(&dialog));
}

// Each way out gets a dialog of its own in its own block, so no result carries over to the next.
// show() is used because exec() would block until the dialog is closed, and click() runs the
// connected slots before it returns, so the result can be read at once.
TEST(ConfirmDialog, ConfirmAcceptsCancelAndEscReject)
{
    {
        TCV_ConfirmDLG_form dialog;
        dialog.show();
        dialog.Button_Confirm->click();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_FALSE(dialog.isVisible());
    }
    {
        TCV_ConfirmDLG_form dialog;
        dialog.show();
        dialog.Button_Cancel->click();
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
        // Rejected is also the result of a QDialog that has not been finished yet, so the closed
        // window is what shows that the button did its work.
        EXPECT_FALSE(dialog.isVisible());
    }
    {
        TCV_ConfirmDLG_form dialog;
        // Set to the opposite value beforehand, so that the Rejected read below can only come from
        // the Esc key.
        dialog.setResult(QDialog::Accepted);
        dialog.show();
        QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        // Sent straight to the dialog, so the test does not depend on which widget or window has
        // the focus. sendEvent handles the event before it returns and does not take ownership,
        // which is why it may live on the stack.
        QApplication::sendEvent(&dialog, &esc);
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
        EXPECT_FALSE(dialog.isVisible());
    }
}

} // namespace
