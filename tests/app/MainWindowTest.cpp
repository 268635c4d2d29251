#include "CVProgress.h"
#include "CV_FileContainer.h"
#include "CV_GlobalObjects.h"
#include "CV_GlobalVars.h"
#include "CV_OptionsDLG.h"
#include "CV_Splash.h"
#include "KVRComps_ThumbsBrowser.h"
#include "Main.h"

#include "Prompts.h"
#include "Shell.h"
#include "TestSupport.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <cerrno>

using Platform::PromptButton;

namespace {

// The process-wide objects and paths a running Corvella has.
class MainWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        CV_GlobalVars_Initialization();
        CV_GlobalObjects_Initialization();
    }
    void TearDown() override
    {
        CV_GlobalObjects_Finalization();
        CV_GlobalVars_Finalization();
    }

    // Shows the window and waits for its one-shot restore.
    static void ShowAndRestore(TCV_MainForm& form)
    {
        form.show();
        ASSERT_TRUE(TestSupport::WaitUntil([&] { return form.IsActive(); }));
    }
};

QString OutputFolder()
{
    const QString folder = TestSupport::BinDir() + "/test-output";
    QDir().mkpath(folder);
    return folder;
}

void Write(const QString& path, const QByteArray& bytes)
{
    ASSERT_TRUE(TestSupport::WriteFile(path, bytes)) << path.toStdString();
}

} // namespace

TEST(MainFormRules, LoaderPoolWindowHeightAndStatusText)
{
    struct PoolCase
    {
        int processors, workers, timeoutMs;
    };
    for (const PoolCase c :
         { PoolCase { 1, 6, 700 }, PoolCase { 4, 6, 700 }, PoolCase { 7, 6, 700 },
           PoolCase { 8, 7, 300 }, PoolCase { 16, 12, 300 }, PoolCase { 64, 12, 300 } }) {
        const TCV_LoaderPool pool = LoaderPoolFor(c.processors);
        EXPECT_EQ(pool.workers, c.workers) << c.processors;
        EXPECT_EQ(pool.timeoutMs, c.timeoutMs) << c.processors;
    }
    for (const auto& [screen, height] : std::vector<std::pair<int, int>> {
             { 1080, 800 }, { 600, 580 }, { 800, 720 }, { 645, 580 }, { 5000, 800 } })
        EXPECT_EQ(MainFormHeightFor(screen), height) << screen;

    EXPECT_EQ(ImportStatusText(imCOPY, 3, 10, 2),
              "     You will COPY 3 (of 10) files into 2 folders.        ");
    EXPECT_EQ(ImportStatusText(imMOVE, 0, 0, 0),
              "     You will MOVE 0 (of 0) files directly into the destination folder.        ");
}

TEST_F(MainWindow, StartsOnTheCommandLineFolderAndShowsItsThumbs)
{
    QTemporaryDir tmp;
    const QString card = tmp.path() + "/Card";
    ASSERT_TRUE(QDir().mkpath(card + "/DCIM/100CANON"));
    ASSERT_TRUE(QFile::copy(TestSupport::CorpusDir() + "/orientation/Landscape_1.jpg",
                            card + "/DCIM/100CANON/IMG_0001.JPG"));

    TCV_MainForm form;
    form.SetCommandLine({ card });
    ShowAndRestore(form);

    EXPECT_EQ(form.windowTitle(), "Corvella");
    // A folder with a DCIM sub-folder counts as a camera drive: DCIM with all its sub-folders.
    EXPECT_EQ(gObserver->SrcPath(), card + "/DCIM/");
    EXPECT_EQ(gObserver->BrowseMode(), bmPC);
    EXPECT_TRUE(form.fCV_FoundDrivePath);
    EXPECT_EQ(gObserver->LastBrowseOperation().Path, card + "/DCIM/");
    EXPECT_TRUE(gObserver->LastBrowseOperation().Recursive);
    EXPECT_EQ(form.PageControl_BrowseMode->currentWidget(), form.Tab_Browse_PC);
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return form.ThumbsBrowser1->ThumbsCount() == 1; },
                                       std::chrono::seconds(30)));
    ASSERT_TRUE(TestSupport::WaitUntil(
        [&] { return form.Panel_ThumbsReady->text() == "Ready" && !form.fCV_BusyLoading; },
        std::chrono::seconds(30)));
    EXPECT_FALSE(form.Panel_Undo->isVisible()); // nothing to undo yet
    EXPECT_FALSE(form.Button_Undo->isEnabled());

    const QString shot = OutputFolder() + "/MainWindow.png";
    QFile::remove(shot);
    ASSERT_TRUE(form.grab().save(shot));
    EXPECT_GT(QFileInfo(shot).size(), 0);
    form.close();
}

TEST_F(MainWindow, AHandOverBeforeTheFirstBrowseShowsTheCardWithItsSubFolders)
{
    QTemporaryDir tmp;
    const QString card = tmp.path() + "/Card";
    ASSERT_TRUE(QDir().mkpath(card + "/DCIM/100CANON"));
    ASSERT_TRUE(QFile::copy(TestSupport::CorpusDir() + "/orientation/Landscape_1.jpg",
                            card + "/DCIM/100CANON/IMG_0001.JPG"));

    // A start without a folder, and the card handed over before the start has browsed.
    TCV_MainForm form;
    form.SetCommandLine({});
    form.show();
    ASSERT_FALSE(form.IsActive());
    form.WMCopyData(BuildHandOverText({ card }));
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return form.IsActive(); }));

    // The newest request wins: DCIM with all its sub-folders.
    EXPECT_EQ(gObserver->SrcPath(), card + "/DCIM/");
    EXPECT_EQ(gObserver->LastBrowseOperation().Path, card + "/DCIM/");
    EXPECT_TRUE(gObserver->LastBrowseOperation().Recursive);
    EXPECT_TRUE(TestSupport::WaitUntil([&] { return form.ThumbsBrowser1->ThumbsCount() == 1; },
                                       std::chrono::seconds(30)));
    form.close();
}

TEST_F(MainWindow, ClosingWritesTheSettingsAndTheNextWindowRestoresThem)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(QDir().mkpath(tmp.path() + "/Dest"));
    {
        TCV_MainForm form;
        form.SetCommandLine({});
        ShowAndRestore(form);
        form.SetDestinationFolder(tmp.path() + "/Dest");
        form.SetDestinationFolder(tmp.path() + "/Missing"); // refused
        gObserver->SetParams_Folder_Subject("Holiday");
        // The settings' change events reach the window once it is active.
        EXPECT_EQ(form.Edit_subject->text(), "Holiday");
        gObserver->SetImportMode(imMOVE);
        EXPECT_EQ(form.Button_ok->text(), "IMPORT (move)..");
        EXPECT_TRUE(form.StatusPanel0->text().startsWith("     You will MOVE "));
        EXPECT_TRUE(form.MenuItem_Move->isChecked());
        gObserver->SetEnvStatus_ShowQuickDescription(true);
        EXPECT_TRUE(form.Panel_QuickDescription->isVisible());
        gObserver->SetEnvStatus_ShowQuickDescription(false);
        EXPECT_FALSE(form.Panel_QuickDescription->isVisible());
        form.setGeometry(12, 34, 700, 590);
        form.close();
        EXPECT_TRUE(gMainFormClosing);
    }
    // A fresh start: new settings model, new window.
    CV_GlobalObjects_Finalization();
    CV_GlobalObjects_Initialization();
    EXPECT_NE(gObserver->DestPath(), tmp.path() + "/Dest/");

    TCV_MainForm next;
    next.SetCommandLine({});
    ShowAndRestore(next);
    EXPECT_EQ(gObserver->DestPath(), tmp.path() + "/Dest/");
    EXPECT_EQ(gObserver->DestPathsGet(0), tmp.path() + "/Dest/");
    EXPECT_EQ(gObserver->Params_Folder_Subject(), "Holiday");
    EXPECT_EQ(next.Edit_subject->text(), "Holiday");
    EXPECT_EQ(gObserver->ImportMode(), imMOVE);
    EXPECT_EQ(next.Button_ok->text(), "IMPORT (move)..");
    EXPECT_EQ(gObserver->MainFormLayout().width, 700);
    EXPECT_EQ(gObserver->MainFormLayout().height, 590);
    EXPECT_EQ(next.width(), 700);
    EXPECT_EQ(next.height(), 590);
    next.close();
}

TEST_F(MainWindow, BusyGateHoldsSourceChangesTicksAndClosing)
{
    QTemporaryDir tmp;
    TCV_MainForm form;
    form.SetCommandLine({});
    ShowAndRestore(form);
    Platform::ScriptedPrompts prompts;
    Platform::ScopedPrompts scoped(prompts);

    int mainChanges = 0;
    const auto previous = gObserver->OnMainChangeEvent;
    gObserver->OnMainChangeEvent = [&](TCV_Observer* s, bool b) {
        ++mainChanges;
        previous(s, b);
    };

    auto busy = std::make_unique<BusyGate::Scope>(form.Busy());
    form.fCV_Importing = true;
    EXPECT_FALSE(form.Act_RetrieveThumbs->isEnabled());
    EXPECT_FALSE(form.Act_ChooseSourcePath->isEnabled());
    EXPECT_FALSE(form.Action_RetrieveThumbs_Recursively->isEnabled());

    // A page change is refused.
    form.PageControl_BrowseMode->setCurrentIndex(1);
    EXPECT_EQ(form.PageControl_BrowseMode->currentIndex(), 0);
    EXPECT_EQ(gObserver->BrowseMode(), bmPC);

    // A tick of the edit scheduler waits: the typed subject goes in when the import ends.
    form.Edit_subject->setText("Typed");
    form.Handle_SchedulerTiming(nullptr, form.objectName());
    EXPECT_EQ(mainChanges, 0);

    // Closing asks to abort first; "No" keeps everything running.
    prompts.AnswerButton(PromptButton::No);
    EXPECT_FALSE(form.close());
    EXPECT_FALSE(form.fCV_ImportAborted);
    prompts.AnswerButton(PromptButton::Yes).AnswerButton(PromptButton::Ok); // then "aborted"
    EXPECT_FALSE(form.close());
    EXPECT_TRUE(form.fCV_ImportAborted);
    EXPECT_TRUE(form.isVisible());
    ASSERT_EQ(prompts.Asked().size(), 3u);
    EXPECT_EQ(prompts.Asked()[2].text, "aborted");

    form.fCV_Importing = false;
    busy.reset(); // the import ends
    EXPECT_EQ(mainChanges, 1);
    EXPECT_EQ(gObserver->Params_Folder_Subject(), "Typed");
    EXPECT_TRUE(form.Act_RetrieveThumbs->isEnabled());
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return !form.isVisible(); }));
    EXPECT_TRUE(prompts.Clean());
    gObserver->OnMainChangeEvent = nullptr;
}

TEST(ProgressWindow, ShowsUpdatesClosesAndRepaintsWithoutRunningInput)
{
    ShowProgress(10, QString());
    ASSERT_NE(gProgressForm, nullptr);
    EXPECT_TRUE(IsProgressShown());
    EXPECT_EQ(gProgressForm->Label1->text(), "Press Esc to Abort");
    EXPECT_EQ(gProgressForm->ProgressBar1->value(), 10);
    EXPECT_EQ(gProgressForm->ProgressBar1->maximum(), 100);

    // An update repaints, but runs nothing else that waits in the queue.
    bool ran = false;
    QTimer::singleShot(0, [&] { ran = true; });
    ShowProgress(50, "Copying Files..");
    ShowProgress(50, "Copying Files..");
    EXPECT_FALSE(ran);
    EXPECT_EQ(gProgressForm->Label1->text(), "Copying Files..   Press Esc to Abort");
    EXPECT_EQ(gProgressForm->ProgressBar1->value(), 50);

    // 100 closes; until the window is gone further updates are ignored.
    TCVProgressForm* first = gProgressForm;
    ShowProgress(100, QString());
    EXPECT_TRUE(gProgressClosing);
    EXPECT_FALSE(IsProgressShown());
    ShowProgress(20, "late");
    EXPECT_EQ(gProgressForm, first);
    EXPECT_NE(first->Label1->text(), "late   Press Esc to Abort");
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(gProgressForm, nullptr);
    EXPECT_FALSE(gProgressClosing);
    EXPECT_TRUE(ran || TestSupport::WaitUntil([&] { return ran; }));

    // The next update opens a new window.
    ShowProgress(30, QString());
    ASSERT_NE(gProgressForm, nullptr);
    EXPECT_TRUE(IsProgressShown());
    gProgressForm->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(gProgressForm, nullptr);
}

TEST(SmallWindows, AboutShowsTheVersionAndClosesOnItsPicture)
{
    ShowAboutWindow(nullptr);
    ASSERT_NE(gSplashForm, nullptr);
    EXPECT_EQ(gSplashForm->windowTitle(), "About");
    EXPECT_EQ(gSplashForm->Label_version->text(), "2.3.6");
    EXPECT_TRUE(gSplashForm->isVisible());
    TCV_SplashForm* first = gSplashForm;
    ShowAboutWindow(nullptr); // one at a time
    EXPECT_EQ(gSplashForm, first);
    first->Image1Click();
    EXPECT_EQ(gSplashForm, nullptr);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ShowAboutWindow(nullptr);
    ASSERT_NE(gSplashForm, nullptr);
    gSplashForm->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    auto* options = new TCV_Options_DLG_form();
    CV_Options_DLG_form = options;
    EXPECT_EQ(options->windowTitle(), "Import Options");
    EXPECT_EQ(options->size(), QSize(413, 334));
    delete options;
    EXPECT_EQ(CV_Options_DLG_form, nullptr);
}

// ---- Undo of the last import
// ----------------------------------------------------------------------

TEST(UndoRecord, UndoesCopiesAndMovesWithoutEverReplacingAFile)
{
    QTemporaryDir tmp;
    const QString src = tmp.path() + "/src/";
    const QString dst = tmp.path() + "/dst/";

    struct Case
    {
        const char* name;
        QByteArray source; // empty: the source is gone (a move)
        QByteArray copy;
        qint64 recorded; // size recorded at the end of the import; -1 none
        QByteArray changedCopy; // non-empty: the copy was changed after the import
        TCV_UndoFileResult expected;
        bool copyRemains;
        QByteArray sourceAfter;
    };
    const std::vector<Case> cases = {
        { "copy-same", "abcd", "abcd", -1, {}, ufr_Undone, false, "abcd" },
        { "copy-changed", "abcd", "abcdef", -1, {}, ufr_Failed, true, "abcd" },
        // Turned upright at the end of the import: it differs from its source, not from its record.
        { "copy-rotated", "abcd", "abcdefgh", 8, {}, ufr_Undone, false, "abcd" },
        { "copy-edited", "abcd", "abcdefgh", 8, "edited by hand", ufr_Failed, true, "abcd" },
        { "move", {}, "moved", -1, {}, ufr_Undone, false, "moved" },
        { "move-rotated", {}, "moved!", 6, {}, ufr_Undone, false, "moved!" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A moved file's folder is gone two levels deep.
        const QString from = src + c.name + (c.source.isEmpty() ? "/deep/er/" : "/") + "IMG.JPG";
        const QString to = dst + c.name + "/IMG_1.JPG";
        if (!c.source.isEmpty())
            Write(from, c.source);
        Write(to, c.copy);
        if (!c.changedCopy.isEmpty()) {
            ASSERT_TRUE(QFile::remove(to));
            Write(to, c.changedCopy);
        }
        EXPECT_EQ(UndoImportedFileEx(to, from, c.recorded), c.expected);
        EXPECT_EQ(QFileInfo::exists(to), c.copyRemains);
        EXPECT_EQ(TestSupport::ReadFile(from), c.sourceAfter);
    }

    // The plain form measures against the source.
    Write(src + "plain.jpg", "1234");
    Write(dst + "plain.jpg", "1234");
    EXPECT_TRUE(UndoImportedFile(dst + "plain.jpg", src + "plain.jpg"));
    EXPECT_FALSE(UndoImportedFile(dst + "plain.jpg", src + "plain.jpg")); // nothing left to undo

    // One file under both names is never removed.
    Write(src + "same.jpg", "x");
    EXPECT_EQ(UndoImportedFileEx(src + "same.jpg", src + "same.jpg", -1), ufr_Failed);
    EXPECT_TRUE(QFileInfo::exists(src + "same.jpg"));

    // A file that takes the source's name while the copy is moved back is not replaced.
    Write(dst + "race.jpg", "imported");
    {
        Platform::ShellFaultInjector race(Platform::ShellStep::Renameat2, 0, 1,
                                          [&] { Write(src + "race.jpg", "newcomer"); });
        EXPECT_EQ(UndoImportedFileEx(dst + "race.jpg", src + "race.jpg", -1), ufr_Failed);
    }
    EXPECT_EQ(TestSupport::ReadFile(src + "race.jpg"), "newcomer");
    EXPECT_EQ(TestSupport::ReadFile(dst + "race.jpg"), "imported");
}

TEST(UndoRecord, UndoesAWholeImportAndItsCreatedFolders)
{
    QTemporaryDir tmp;
    const QString src = tmp.path() + "/card/DCIM/";
    const QString dest = tmp.path() + "/Pictures/";
    ASSERT_TRUE(QDir().mkpath(dest + "Keep")); // existed before the import

    TCV_FileContainer record;
    // The import made Pictures/2024/ and Pictures/2024/05/ (deepest first), then copied into
    // 05/ with a file-type folder it made, and into the folder that was there before.
    record.AddCreatedFolder(dest + "2024/05");
    record.AddCreatedFolder(dest + "2024/");
    ASSERT_TRUE(QDir().mkpath(dest + "2024/05"));
    record.AddCreatedFolder(dest + "2024/05/JPG"); // as the copy reports it

    Write(src + "a.jpg", "aaaa");
    Write(dest + "2024/05/JPG/a.jpg", "aaaa");
    record.AddFile(src + "a.jpg", dest + "2024/05/JPG/a.jpg");
    Write(src + "b.nef", "bbbb");
    Write(dest + "Keep/b.nef", "bbbb");
    record.AddFile(src + "b.nef", dest + "Keep/b.nef");
    // A moved file (its source is gone).
    Write(dest + "2024/05/JPG/c.jpg", "cc");
    record.AddFile(src + "sub/c.jpg", dest + "2024/05/JPG/c.jpg");
    // A copy the user changed after the import: kept, with its folders.
    Write(src + "d.jpg", "dddd");
    Write(dest + "2024/05/d.jpg", "dddd");
    record.AddFile(src + "d.jpg", dest + "2024/05/d.jpg");
    record.RecordFinalSizes();
    ASSERT_TRUE(QFile::remove(dest + "2024/05/d.jpg"));
    Write(dest + "2024/05/d.jpg", "changed");

    EXPECT_TRUE(record.dstPaths.contains(dest + "2024/05/JPG/"));
    EXPECT_FALSE(record.dstPaths.contains(dest + "Keep/"));
    ASSERT_EQ(record.srcFiles.Count(), 4);
    ASSERT_EQ(record.dstnames.size(), 4);

    std::vector<int> progress;
    EXPECT_EQ(UndoImport(record, [&](int p) { progress.push_back(p); }), 1);
    EXPECT_EQ(progress, (std::vector<int> { 25, 50, 75, 100 }));
    EXPECT_FALSE(QFileInfo::exists(dest + "2024/05/JPG")); // created and emptied: removed
    EXPECT_TRUE(QFileInfo::exists(dest + "2024/05/d.jpg")); // changed copy kept...
    EXPECT_TRUE(QFileInfo::exists(dest + "2024/05")); // ...and so its folders
    EXPECT_TRUE(QFileInfo(dest + "Keep").isDir()); // there before the import
    EXPECT_FALSE(QFileInfo::exists(dest + "Keep/b.nef"));
    EXPECT_EQ(TestSupport::ReadFile(src + "sub/c.jpg"), "cc");
    EXPECT_EQ(TestSupport::ReadFile(src + "a.jpg"), "aaaa");

    EXPECT_EQ(UndoFailuresText(0), "");
    EXPECT_EQ(UndoFailuresText(1), "1 file could not be undone.");
    EXPECT_EQ(UndoFailuresText(3), "3 files could not be undone.");
}

TEST_F(MainWindow, UndoRecordFillsOnlyDuringAnImportAndTheWindowUndoesIt)
{
    QTemporaryDir tmp;
    TCV_MainForm form;
    form.SetCommandLine({});
    ShowAndRestore(form);
    Platform::ScriptedPrompts prompts;
    Platform::ScopedPrompts scoped(prompts);

    Write(tmp.path() + "/s/a.jpg", "aaaa");
    Write(tmp.path() + "/d/a.jpg", "aaaa");
    Write(tmp.path() + "/s/b.jpg", "bbbb");
    Write(tmp.path() + "/d/b.jpg", "bbbb-rotated");

    // Renames and copies outside an import are not recorded.
    form.Handle_RenamedCopiedFile(nullptr, tmp.path() + "/s/a.jpg", tmp.path() + "/d/a.jpg");
    EXPECT_TRUE(form.fCV_UndoContainer.IsEmpty());

    form.fCV_Importing = true;
    form.Handle_RenamedCopiedFile(nullptr, tmp.path() + "/s/a.jpg", tmp.path() + "/d/a.jpg");
    form.Handle_RenamedFile(nullptr, tmp.path() + "/s/b.jpg", tmp.path() + "/d/b.jpg");
    form.fCV_ImportAborted = true;
    {
        const std::unique_ptr<TCV_UndoDLG_form> dialog = form.CreateUndoDialog();
        EXPECT_EQ(dialog->windowTitle(), "Undo Import (Import was Aborted)");
        ASSERT_EQ(dialog->ListBox1->count(), 2);
        EXPECT_EQ(dialog->ListBox1->item(1)->text(), tmp.path() + "/d/b.jpg");
    }
    form.fCV_Importing = false;
    form.fCV_ImportAborted = false;
    EXPECT_EQ(form.CreateUndoDialog()->windowTitle(), "Undo Import");
    form.UpdateUndoButton();
    EXPECT_TRUE(form.Button_Undo->isEnabled());
    EXPECT_TRUE(form.Panel_Undo->isVisible());

    // b.jpg's copy no longer matches its source and nothing recorded its final size: kept, told.
    prompts.AnswerButton(PromptButton::Ok);
    EXPECT_EQ(form.UndoLastImport(), 1);
    ASSERT_EQ(prompts.Asked().size(), 1u);
    EXPECT_EQ(prompts.Asked()[0].text, "1 file could not be undone.");
    EXPECT_FALSE(QFileInfo::exists(tmp.path() + "/d/a.jpg"));
    EXPECT_TRUE(QFileInfo::exists(tmp.path() + "/d/b.jpg"));
    EXPECT_TRUE(form.fCV_UndoContainer.IsEmpty());
    EXPECT_FALSE(form.Button_Undo->isEnabled());
    EXPECT_FALSE(form.Panel_Undo->isVisible());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    form.close();
}

TEST_F(MainWindow, ChoosesSourceAndDestinationFoldersAndTakesHandOvers)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(QDir().mkpath(tmp.path() + "/A"));
    ASSERT_TRUE(QDir().mkpath(tmp.path() + "/Dest"));
    ASSERT_TRUE(QDir().mkpath(tmp.path() + "/Card/DCIM"));
    TCV_MainForm form;
    form.SetCommandLine({});
    ShowAndRestore(form);
    Platform::ScriptedPrompts prompts;
    Platform::ScopedPrompts scoped(prompts);
    const QString a = tmp.path() + "/A/";

    form.SetSourceFolder(tmp.path() + "/Missing");
    EXPECT_NE(gObserver->SrcPath(), tmp.path() + "/Missing/");

    prompts.AnswerPath(tmp.path() + "/A");
    form.Act_ChooseSourcePathExecute();
    EXPECT_EQ(prompts.Asked().back().caption, "Choose Source Folder");
    EXPECT_EQ(gObserver->SrcPath(), a);
    EXPECT_EQ(gObserver->SrcPathsGet(0), a);
    EXPECT_EQ(gObserver->LastBrowseOperation().Path, a);
    EXPECT_FALSE(gObserver->LastBrowseOperation().Recursive);

    // The folder already shown is browsed again without its sub-folders.
    form.Action_RetrieveThumbs_RecursivelyExecute();
    EXPECT_TRUE(gObserver->LastBrowseOperation().Recursive);
    form.SetSourceFolder(a);
    EXPECT_EQ(gObserver->LastBrowseOperation().Path, a);
    EXPECT_FALSE(gObserver->LastBrowseOperation().Recursive);

    // Destination: chosen, or left alone on cancel.
    prompts.AnswerPath(tmp.path() + "/Dest");
    form.Act_ChooseDestPathExecute();
    EXPECT_EQ(prompts.Asked().back().caption, "Choose Destination Folder");
    EXPECT_EQ(gObserver->DestPath(), tmp.path() + "/Dest/");
    prompts.AnswerCancel();
    form.Act_ChooseDestPathExecute();
    EXPECT_EQ(gObserver->DestPath(), tmp.path() + "/Dest/");

    // A hand-over while the camera page is shown goes back to the PC page and browses the card.
    form.PageControl_BrowseMode->setCurrentIndex(1);
    EXPECT_EQ(gObserver->BrowseMode(), bmWIA);
    form.WMCopyData(BuildHandOverText({ tmp.path() + "/Card" }));
    EXPECT_EQ(gObserver->BrowseMode(), bmPC);
    EXPECT_EQ(form.PageControl_BrowseMode->currentIndex(), 0);
    EXPECT_EQ(gObserver->SrcPath(), tmp.path() + "/Card/DCIM/");
    EXPECT_EQ(gObserver->LastBrowseOperation().Path, tmp.path() + "/Card/DCIM/");
    EXPECT_TRUE(gObserver->LastBrowseOperation().Recursive);
    EXPECT_TRUE(prompts.Clean());
    form.close();
}
