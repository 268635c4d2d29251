#include "CVProgress.h"
#include "CV_FileContainer.h"
#include "CV_GlobalObjects.h"
#include "CV_GlobalVars.h"
#include "CV_ImportOptionsFrame.h"
#include "CV_ImportPreviewFrame.h"
#include "CV_OptionsDLG.h"
#include "CV_Skins.h"
#include "CV_Splash.h"
#include "CV_UReg.h"
#include "KVRComps_ThumbsBrowser.h"
#include "Main.h"

#include "MainFormTestSeams.h"
#include "Metadata.h"
#include "Prompts.h"
#include "Shell.h"
#include "TestSupport.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <gtest/gtest.h>

#include <cerrno>

using Platform::PromptButton;

namespace {

// The window's seams to the desktop and its clock are reached only through the test seams:
// neither a host nor any other code outside the window can see or replace them.
// clang-format off
template <class Form>
concept ReachesASeam = requires(Form& f) { f.OnBrowseRequested; }
    || requires(Form& f) { f.OnEditPending; } || requires(Form& f) { f.FilterClock; }
    || requires(Form& f) { f.ExecModal; } || requires(Form& f) { f.ShowFolder; }
    || requires(Form& f) { f.ListDrives; } || requires(Form& f) { f.PrintDialog1; }
    || requires(Form& f) { f.ShellVerb; };
// clang-format on
static_assert(!ReachesASeam<TCV_MainForm>);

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
        // The restore shows and hides frames: their layouts are laid out before the test looks
        // at any size.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    }
};

void Write(const QString& path, const QByteArray& bytes)
{
    ASSERT_TRUE(TestSupport::WriteFile(path, bytes)) << path.toStdString();
}

// Puts a small picture under each name into `folder`.
void PutPictures(const QString& folder, const QStringList& names)
{
    ASSERT_TRUE(QDir().mkpath(folder));
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    for (const QString& name : names)
        ASSERT_TRUE(image.save(folder + "/" + name, "JPEG")) << name.toStdString();
}

// Waits until the view shows `count` thumbs, all read, and nothing loads any more.
bool WaitForThumbs(TCV_MainForm& form, int count)
{
    return TestSupport::WaitUntil(
        [&] {
            TThumbsBrowser* b = form.ThumbsBrowser1;
            if (b->ThumbsCount() != count || form.fCV_BusyLoading || b->BrowsingRecursively())
                return false;
            for (int i = 0; i < count; ++i)
                if (!b->Thumbat(i)->SourceHasIOParams_Basic())
                    return false;
            return true;
        },
        std::chrono::seconds(60));
}

// A left click (press and release) at a point of a widget, as the mouse gives it.
void ClickAt(QWidget* widget, QPoint point, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    const QPointF local(point);
    const QPointF global(widget->mapToGlobal(point));
    QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton,
                      modifiers);
    QApplication::sendEvent(widget, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton,
                        modifiers);
    QApplication::sendEvent(widget, &release);
}

// The centre of a part of the thumb of a file (HitCheck: its check box; HitOutside: the
// middle of its cell), in view coordinates.
QPoint PointOnThumb(TThumbsBrowser* b, const QString& file, TTB_Thumb_HitRectResult part)
{
    const int idx = b->GetThumbIdxbyFileName(file);
    if (idx < 0)
        return QPoint(-1, -1);
    if (part == HitOutside)
        return b->RectThumb2Browser(idx).center();
    const QPoint c = b->Thumbat(idx)->GetRect(part).center();
    return QPoint(b->XThumb2Browser(c.x(), idx), b->YThumb2Browser(c.y(), idx));
}

using TestSupport::FilesBelow;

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

    QTemporaryDir shots;
    const QString shot = shots.path() + "/MainWindow.png";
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
        form.setGeometry(12, 34, 900, 590);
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
    EXPECT_EQ(gObserver->MainFormLayout().width, 900);
    EXPECT_EQ(gObserver->MainFormLayout().height, 590);
    EXPECT_EQ(next.width(), 900);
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

// ---- The thumbnail view
// ----------------------------------------------------------------------------

TEST_F(MainWindow, ThumbsShowTheirBoxesAndTheImportLeavesOutWhatTheUserUnchecked)
{
    QTemporaryDir tmp;
    const QString src = tmp.path() + "/Shots";
    const QString dest = tmp.path() + "/Pictures/";
    ASSERT_TRUE(QDir().mkpath(dest));
    PutPictures(src, { "a.jpg", "b.jpg", "c.jpg", "d.jpg" });
    TCV_MainForm form;
    form.SetCommandLine({ src });
    TCV_MainFormTestSeams::ExecModal(form) = [](QDialog&) { return int(QDialog::Accepted); };
    QStringList shown;
    TCV_MainFormTestSeams::ShowFolder(form) = [&](const QString& folder) { shown << folder; };
    ShowAndRestore(form);
    ASSERT_TRUE(WaitForThumbs(form, 4));
    TThumbsBrowser* b = form.ThumbsBrowser1;

    // The view as the window sets it up, and the boxes as the settings say.
    EXPECT_TRUE(b->MultiSelect());
    EXPECT_EQ(b->FileScanner_MaxTransfer(), 1000);
    EXPECT_EQ(b->NavMemoryMaxThumbs(), 1000);
    EXPECT_FALSE(b->FolderUpNavThumb());
    EXPECT_EQ(b->BackgroundColor(), SkinRoleColor(0, sr_Background)); // the first skin's
    EXPECT_EQ(b->ThumbsSpacingX(), 2);
    EXPECT_EQ(b->ThumbsSpacingY(), 4);
    EXPECT_EQ(b->ThumbCaption_MissingText(), "-");
    EXPECT_EQ(b->SampleThumb()->CaptionStyle(), capSt_RowsCentered);
    EXPECT_TRUE(b->ShowCaptions());
    EXPECT_TRUE(b->ShowInfoButton());
    EXPECT_EQ(b->ShowCheckBoxes(), gObserver->Options_TB_ShowCheckBoxes());
    EXPECT_EQ(b->ShowRotateButtons(), gObserver->Options_TB_ShowRotateButtons());
    gObserver->SetOptions_TB_ShowCheckBoxes(true);
    gObserver->SetOptions_TB_ShowRating(true);
    EXPECT_TRUE(b->ShowCheckBoxes());
    EXPECT_TRUE(b->ShowRatingBox());
    for (int i = 0; i < b->ThumbsCount(); ++i) {
        const TTB_Thumb_ShowSettings settings = b->Thumbat(i)->ShowSettings();
        EXPECT_TRUE(settings.Contains(th_ShowCheckBox) && settings.Contains(th_ShowCaption)
                    && settings.Contains(th_ShowInfoBox) && settings.Contains(th_ShowRatingBox))
            << i;
        EXPECT_TRUE(b->Thumbat(i)->Checked()) << i;
    }
    gObserver->SetOptions_TB_ShowRating(false);
    EXPECT_FALSE(b->Thumbat(0)->ShowSettings().Contains(th_ShowRatingBox));

    // Ctrl adds to the selection, Shift takes the range.
    ClickAt(b, PointOnThumb(b, src + "/a.jpg", HitOutside));
    ClickAt(b, PointOnThumb(b, src + "/c.jpg", HitOutside), Qt::ControlModifier);
    EXPECT_EQ(b->SelectedCount(), 2);
    EXPECT_TRUE(b->Thumbat(src + "/a.jpg")->Selected());
    EXPECT_TRUE(b->Thumbat(src + "/c.jpg")->Selected());
    ClickAt(b, PointOnThumb(b, b->Thumbat(0)->SourceFileName(), HitOutside));
    ClickAt(b, PointOnThumb(b, b->Thumbat(3)->SourceFileName(), HitOutside), Qt::ShiftModifier);
    EXPECT_EQ(b->SelectedCount(), 4);

    gObserver->SetDestPath(dest);
    gObserver->SetImportMode(imCOPY);
    gObserver->SetParams_Folder_Subject("Trip");
    TTB_Shell_FolderRenameFormat folders = gObserver->Params_Folder_RenameFormat();
    folders.RenameOptions = rfd_Subject;
    gObserver->SetParams_Folder_RenameFormat(folders);
    TTB_Shell_FileRenameFormat files = gObserver->Params_Files_RenameFormat();
    files.RenameOptions = rf_donotrename;
    gObserver->SetParams_Files_RenameFormat(files);
    gObserver->SetEnvStatus_ShowPreview(true);
    form.OpenImportPreview();
    ASSERT_TRUE(gImportPreviewFrame && gImportPreviewFrame->Opened());

    // Every click on a box changes what will be imported: the status line and the preview's
    // files say so at once. With one picture selected a box is the thumb's own; a box of a
    // selected thumb among several sets them all.
    ClickAt(b, PointOnThumb(b, src + "/a.jpg", HitOutside));
    ASSERT_EQ(b->SelectedCount(), 1);
    struct ClickRow
    {
        const char* what;
        QStringList selectFirst; // with Ctrl, before the click; none leaves the selection
        const char* box;
        QStringList planned;
    };
    const ClickRow rows[] = {
        { "one box", {}, "b.jpg", { "a.jpg", "c.jpg", "d.jpg" } },
        { "another box", {}, "d.jpg", { "a.jpg", "c.jpg" } },
        { "a box of two selected", { "c.jpg" }, "c.jpg", {} },
        { "the same box again", {}, "c.jpg", { "a.jpg", "c.jpg" } },
    };
    for (const ClickRow& row : rows) {
        SCOPED_TRACE(row.what);
        for (const QString& name : row.selectFirst)
            ClickAt(b, PointOnThumb(b, src + "/" + name, HitOutside), Qt::ControlModifier);
        ClickAt(b, PointOnThumb(b, src + "/" + row.box, HitCheck));
        const int planned = int(row.planned.size());
        EXPECT_EQ(b->CheckedCount(), planned);
        EXPECT_EQ(form.StatusPanel0->text(),
                  ImportStatusText(imCOPY, planned, 4, planned > 0 ? 1 : 0));
        QStringList previewFiles;
        if (QTreeWidgetItem* root = gImportPreviewFrame->TreeView1->topLevelItem(0)) {
            gImportPreviewFrame->ExpandAll();
            for (QTreeWidgetItemIterator it(root); *it; ++it) {
                if ((*it)->data(0, PreviewRole_Kind).toInt() == pnk_File)
                    previewFiles << (*it)->text(0);
            }
        }
        previewFiles.sort();
        EXPECT_EQ(previewFiles, row.planned);
    }
    ClickAt(b, PointOnThumb(b, src + "/a.jpg", HitOutside));
    EXPECT_FALSE(b->Thumbat(src + "/b.jpg")->Checked());
    EXPECT_FALSE(b->Thumbat(src + "/d.jpg")->Checked());
    EXPECT_EQ(b->CheckedCount(), 2);

    Platform::ScriptedPrompts prompts;
    Platform::ScopedPrompts scoped(prompts);
    form.Act_DoImportExecute();
    EXPECT_EQ(FilesBelow(dest), (QStringList { "Trip/a.jpg", "Trip/c.jpg" }));
    EXPECT_EQ(FilesBelow(src).size(), 4);
    EXPECT_TRUE(prompts.Errors().isEmpty()) << prompts.Errors().join("; ").toStdString();
    form.close();
}

TEST_F(MainWindow, TheThumbsFilterEventFiltersSortsAndDropsThumbsOutsideTheBrowsedFolders)
{
    QTemporaryDir tmp;
    const QString src = tmp.path() + "/Shots";
    PutPictures(src, { "a.jpg", "b.jpg", "c.jpg" });
    PutPictures(tmp.path() + "/Elsewhere", { "x.jpg" });
    TCV_MainForm form;
    form.SetCommandLine({ src });
    ShowAndRestore(form);
    ASSERT_TRUE(WaitForThumbs(form, 3));
    TThumbsBrowser* b = form.ThumbsBrowser1;

    // A thumb now shows a file of a folder that is not browsed (as a copy's thumb does).
    b->Thumbat(src + "/c.jpg")->SetSourceFileName(tmp.path() + "/Elsewhere/x.jpg");
    b->OnItemSearchCompare = [&](TThumbsBrowser*, TThumbEx* t, int, bool& keep) {
        keep = t->SourceFileName() != src + "/b.jpg";
    };
    gObserver->SetEnabled(false);
    gObserver->SetOptions_TB_ThumbSort(stNameD);
    gObserver->SetEnabled(true);

    // While a long operation runs the view stays as it is; the event takes effect at its end.
    auto busy = std::make_unique<BusyGate::Scope>(form.Busy());
    gObserver->GenerateThumbsFilterEvent();
    EXPECT_EQ(b->ThumbsCount(), 3);
    busy.reset();

    EXPECT_EQ(b->Thumbat(tmp.path() + "/Elsewhere/x.jpg"), nullptr);
    EXPECT_EQ(b->AllThumbsCount(), 2);
    ASSERT_EQ(b->ThumbsCount(), 1); // b.jpg is filtered out
    EXPECT_EQ(b->Thumbat(0)->SourceFileName(), src + "/a.jpg");
    EXPECT_EQ(b->FilterHiddenThumbs().size(), 1u);
    EXPECT_EQ(b->SortType(), stNameD);
    b->OnItemSearchCompare = nullptr;
    gObserver->SetEnabled(false);
    gObserver->SetOptions_TB_ThumbSort(stDateD);
    gObserver->SetEnabled(true);
    form.close();
}

TEST_F(MainWindow, ThePathsMenuChangesOpensCopiesPastesAndOffersTheRecentFolders)
{
    QTemporaryDir tmp;
    for (const char* f : { "/A", "/B", "/C", "/D1", "/D2" })
        ASSERT_TRUE(QDir().mkpath(tmp.path() + f));
    const QString a = tmp.path() + "/A/";
    const QString bFolder = tmp.path() + "/B/";
    const QString d1 = tmp.path() + "/D1/";
    const QString d2 = tmp.path() + "/D2/";
    TCV_MainForm form;
    form.SetCommandLine({});
    QStringList shown;
    TCV_MainFormTestSeams::ShowFolder(form) = [&](const QString& folder) { shown << folder; };
    ShowAndRestore(form);
    Platform::ScriptedPrompts prompts;
    Platform::ScopedPrompts scoped(prompts);
    form.SetSourceFolder(a);
    form.SetSourceFolder(bFolder);
    form.SetDestinationFolder(d1);
    form.SetDestinationFolder(d2);

    // A press on an edit says which path the menu serves.
    const auto press = [](QWidget* edit) {
        QMouseEvent e(QEvent::MouseButtonPress, QPointF(3, 3), edit->mapToGlobal(QPointF(3, 3)),
                      Qt::RightButton, Qt::RightButton, Qt::NoModifier);
        QApplication::sendEvent(edit, &e);
    };
    const auto recent = [&] {
        form.PopupMenu_PathsPopup();
        return form.MenuItem_PathsRecent->actions();
    };

    // Source: the recent folders, most recent first; a vanished one is refused with a message.
    press(form.Edit_SrcPath);
    QList<QAction*> items = recent();
    ASSERT_GE(items.size(), 2);
    EXPECT_EQ(items[0]->text(), bFolder);
    EXPECT_EQ(items[1]->text(), a);
    items[1]->trigger();
    EXPECT_EQ(gObserver->SrcPath(), a);
    EXPECT_EQ(gObserver->LastBrowseOperation().Path, a);
    ASSERT_TRUE(QDir(bFolder).removeRecursively());
    prompts.AnswerButton(PromptButton::Ok);
    recent()[1]->trigger(); // B (A is the most recent now)
    ASSERT_EQ(prompts.Asked().size(), 1u);
    EXPECT_EQ(prompts.Asked()[0].text, "Folder does not exists");
    EXPECT_EQ(gObserver->SrcPath(), a);

    form.MenuItem_PathsOpenFolder->trigger();
    EXPECT_EQ(shown, QStringList { a });
    form.MenuItem_PathsCopy->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), a); // the whole path, however it is shown

    // Pasting a folder browses it and leaves the recent folders alone; other text does nothing.
    QGuiApplication::clipboard()->setText(tmp.path() + "/C");
    form.MenuItem_PathsPaste->trigger();
    EXPECT_EQ(gObserver->SrcPath(), tmp.path() + "/C/");
    EXPECT_EQ(gObserver->LastBrowseOperation().Path, tmp.path() + "/C/");
    EXPECT_EQ(gObserver->SrcPathsGet(0), a);
    QGuiApplication::clipboard()->setText("C");
    form.MenuItem_PathsPaste->trigger();
    EXPECT_EQ(gObserver->SrcPath(), tmp.path() + "/C/");

    // Destination.
    press(form.Edit_DestPath);
    items = recent();
    ASSERT_GE(items.size(), 2);
    EXPECT_EQ(items[0]->text(), d2);
    EXPECT_EQ(items[1]->text(), d1);
    items[1]->trigger();
    EXPECT_EQ(gObserver->DestPath(), d1);
    form.MenuItem_PathsOpenFolder->trigger();
    EXPECT_EQ(shown.last(), d1);
    QGuiApplication::clipboard()->setText(d2);
    form.MenuItem_PathsPaste->trigger();
    EXPECT_EQ(gObserver->DestPath(), d2);
    EXPECT_EQ(gObserver->DestPathsGet(0), d1);
    EXPECT_EQ(gObserver->SrcPath(), tmp.path() + "/C/");
    prompts.AnswerCancel();
    form.MenuItem_PathsChangeFolder->trigger();
    EXPECT_EQ(prompts.Asked().back().caption, "Choose Destination Folder");
    EXPECT_TRUE(prompts.Clean());
    form.close();
}

TEST_F(MainWindow, AStoredSortTheViewCannotHonourFallsBackToTheDefault)
{
    for (const int stored : { int(stCustomA), int(stCustomD) }) {
        SCOPED_TRACE(stored);
        Reg_WriteInteger("TCV_Observer", "tbo_ThumbSort", stored);
        TCV_MainForm form;
        form.SetCommandLine({});
        ShowAndRestore(form);
        EXPECT_EQ(gObserver->Options_TB_ThumbSort(), stDateD);
        EXPECT_EQ(form.ThumbsBrowser1->SortType(), stDateD);
        form.close();
    }
}

TEST_F(MainWindow, TheRightButtonOpensTheThumbsMenuNotTheFileManagersMenu)
{
    QTemporaryDir tmp;
    const QString src = tmp.path() + "/Shots";
    PutPictures(src, { "a.jpg", "b.jpg" });
    TCV_MainForm form;
    form.SetCommandLine({ src });
    ShowAndRestore(form);
    ASSERT_TRUE(WaitForThumbs(form, 2));
    TThumbsBrowser* b = form.ThumbsBrowser1;
    bool fileMenuShown = false;
    b->ContextMenuRunner = [&](QMenu*, const QPoint&) { fileMenuShown = true; };
    EXPECT_FALSE(b->EvaluateRightClick(QPoint(10, 10)));

    // The second thumb is right-clicked with the first selected: the menu opens on the release,
    // once the click has made that thumb the last clicked one (the right button selects nothing);
    // the system's press-time request opens nothing.
    b->DeselectAllThumbs();
    b->SelectThumb(0);
    const QPoint at = b->RectThumb2Browser(1).center();
    QContextMenuEvent request(QContextMenuEvent::Mouse, at, b->mapToGlobal(at));
    QCoreApplication::sendEvent(b, &request);
    EXPECT_FALSE(form.PopupMenu_Thumbs->isVisible());
    for (const QEvent::Type type : { QEvent::MouseButtonPress, QEvent::MouseButtonRelease }) {
        QMouseEvent click(type, QPointF(at), QPointF(b->mapToGlobal(at)), Qt::RightButton,
                          type == QEvent::MouseButtonPress ? Qt::RightButton : Qt::NoButton,
                          Qt::NoModifier);
        QCoreApplication::sendEvent(b, &click);
    }
    EXPECT_FALSE(fileMenuShown);
    EXPECT_EQ(b->LastClickedThumb(), b->Thumbat(1));
    ASSERT_EQ(b->SelectedCount(), 1);
    EXPECT_EQ(b->GetSelected(0), b->Thumbat(0));
    ASSERT_TRUE(form.PopupMenu_Thumbs->isVisible());
    form.PopupMenu_Thumbs->close();
    EXPECT_TRUE(QFileInfo::exists(src + "/a.jpg"));
    form.close();
}

TEST(ProgressWindow, ATextTooWideForTheBarLosesItsMiddle)
{
    const auto shown = [](const QString& caption) {
        ShowProgress(10, caption);
        gProgressForm->layout()->activate();
        return gProgressForm->Label1->text();
    };
    const auto fits = [](const QString& text) {
        const QLabel* label = gProgressForm->Label1;
        return label->fontMetrics().horizontalAdvance(text) <= label->contentsRect().width();
    };
    EXPECT_EQ(shown("Copying Files.."), "Copying Files..   Press Esc to Abort");
    EXPECT_TRUE(gProgressForm->Label1->toolTip().isEmpty());

    const QString caption
        = "Copying /media/card/DCIM/100CANON/a very long folder name of many words/IMG_0001.JPG";
    const QString whole = caption + "   Press Esc to Abort";
    ASSERT_FALSE(fits(whole));
    const QString text = shown(caption);
    EXPECT_TRUE(fits(text)) << text.toStdString();
    EXPECT_TRUE(text.startsWith("Copying /media/")) << text.toStdString();
    EXPECT_TRUE(text.endsWith("Press Esc to Abort")) << text.toStdString();
    EXPECT_TRUE(text.contains(QChar(0x2026))) << text.toStdString();
    EXPECT_EQ(gProgressForm->Label1->toolTip(), whole);
    gProgressForm->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(MainWindow, TheDestinationBoxKeepsThePathsEndWhenTheUndoButtonNarrowsIt)
{
    QTemporaryDir tmp;
    const QString last = "Day one on the beach";
    const QString dest = tmp.path()
        + "/Pictures of the summer holidays/2024 at the seaside with "
          "all our friends and family/"
        + last + "/";
    ASSERT_TRUE(QDir().mkpath(dest));
    TCV_MainForm form;
    form.SetCommandLine({});
    ShowAndRestore(form);
    form.SetDestinationFolder(dest);
    QLineEdit* edit = form.Edit_DestPath;
    const auto fits = [&] {
        return edit->fontMetrics().horizontalAdvance(edit->text()) <= 0.8 * edit->width() + 1;
    };
    // Shortened in the middle only: what is shown before the first ellipsis begins the path,
    // what follows the last one ends it.
    const auto middleOnly = [&] {
        const QString text = edit->text();
        const QRegularExpression ellipsis(QStringLiteral("(\\.\\.\\.|\u2026)"));
        const qsizetype first = text.indexOf(ellipsis);
        QRegularExpressionMatch lastMatch;
        const qsizetype lastAt = text.lastIndexOf(ellipsis, -1, &lastMatch);
        if (first < 0 || lastAt < 0)
            return false;
        const QString head = text.left(first);
        const QString tail = text.mid(lastAt + lastMatch.capturedLength());
        return dest.startsWith(head) && dest.endsWith(tail) && tail.size() >= 4;
    };
    EXPECT_TRUE(middleOnly()) << edit->text().toStdString();
    EXPECT_TRUE(fits());

    const int wide = edit->width();
    form.fCV_UndoContainer.AddFile(tmp.path() + "/a.jpg", dest + "a.jpg");
    form.UpdateUndoButton();
    // The box may narrow in more than one layout pass: judge the text once it has settled.
    TestSupport::WaitUntil([&] { return edit->width() < wide && fits() && middleOnly(); });
    EXPECT_LT(edit->width(), wide);
    EXPECT_TRUE(middleOnly()) << edit->text().toStdString();
    EXPECT_TRUE(fits()) << edit->text().toStdString() << " in " << edit->width();
    form.close();
}

// The window follows the pictures' ratings: one stored in a file shows on its thumb, and a click
// on the stars writes the new one into the file.
TEST_F(MainWindow, RatingsComeFromTheFilesAndAClickWritesThemBack)
{
    QTemporaryDir tmp;
    const QString pictures = tmp.path() + "/Pictures";
    ASSERT_TRUE(QDir().mkpath(pictures));
    const QString rated = pictures + "/rated.jpg";
    {
        const QByteArray bytes
            = TestSupport::ReadFile(TestSupport::CorpusDir() + "/exif-samples/jpg/Canon_40D.jpg");
        Platform::FileMetadata meta;
        ASSERT_TRUE(Platform::ReadMetadata(bytes, meta));
        ASSERT_TRUE(meta.SetExifInteger(QStringLiteral("Exif.Image.Rating"), 3));
        QByteArray out;
        ASSERT_TRUE(Platform::WriteMetadata(bytes, meta, true, false, out));
        Write(rated, out);
    }

    TCV_MainForm form;
    form.SetCommandLine({ pictures });
    ShowAndRestore(form);
    ASSERT_TRUE(WaitForThumbs(form, 1));
    TThumbsBrowser* b = form.ThumbsBrowser1;
    TThumbEx* thumb = b->Thumbat(0);
    EXPECT_EQ(thumb->Rating(), 3);

    b->EvaluateThumbClick(thumb, Qt::LeftButton, Qt::NoModifier, QPoint(1, 1), HitRatingBox, 5);
    EXPECT_EQ(thumb->Rating(), 5);
    Platform::FileMetadata after;
    ASSERT_TRUE(Platform::ReadMetadataFromFile(rated, after));
    EXPECT_EQ(after.ExifInteger(QStringLiteral("Exif.Image.Rating")).value_or(-1), 5);
    form.close();
}

TEST_F(MainWindow, TheProgramsTemporaryFoldersAreNotWatched)
{
    KVRComps_ThumbsBrowser_FolderMonitor_Initialization();
    const auto monitorGoes = qScopeGuard([] { KVRComps_ThumbsBrowser_FolderMonitor_Finalization(); });
    const QString inTemp = gTempFolder + "Shots";
    PutPictures(inTemp, { "a.jpg" });
    {
        TCV_MainForm form;
        form.SetCommandLine({ inTemp });
        ShowAndRestore(form);
        ASSERT_TRUE(WaitForThumbs(form, 1));
        TThumbsBrowser* b = form.ThumbsBrowser1;
        ASSERT_TRUE(b->FolderMonitor_Active());
        EXPECT_FALSE(b->FolderMonitor_IsFolderWatched(inTemp));
        // Any other folder is watched.
        QTemporaryDir tmp;
        b->StartBrowsing(tmp.path());
        EXPECT_TRUE(b->FolderMonitor_IsFolderWatched(tmp.path()));
    }
}

// Each list and edit shows its longest text whole in its font: the view bar's lists, the
// settings' lists, the quick subject; the destination edit holds a path of some levels after
// the path was shortened to 0.8 x its width.
TEST_F(MainWindow, ListsAndEditsShowTheirLongestTextsWhole)
{
    TCV_MainForm form;
    form.SetCommandLine({});
    ShowAndRestore(form);
    gObserver->SetEnvStatus_ShowImportOptions(true);
    form.OpenImportOptions();
    ASSERT_TRUE(gImportOptionsFrame);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);

    const auto textRoom = [](QComboBox* combo) {
        QStyleOptionComboBox option;
        option.initFrom(combo);
        option.editable = combo->isEditable();
        option.rect = combo->rect();
        const QRect field = combo->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                           QStyle::SC_ComboBoxEditField, combo);
        return field.width() - 2; // the label is drawn 1 pixel in from each side
    };
    const auto longest = [](QWidget* w, QStringList texts) {
        int widest = 0;
        for (const QString& t : texts)
            widest = std::max(widest, w->fontMetrics().horizontalAdvance(t));
        return widest;
    };
    std::vector<std::pair<QComboBox*, QStringList>> combos {
        { form.ComboBox_SortThumbs, { "Sort: EXIF Date -->", "Sort: File Type <--" } },
        { form.CheckedComboBox_Captions, { " Exif Date", " Keywords", "No Captions" } },
        { form.ComboBox_Filter, { "Standard Formats", "Advanced Filter.." } },
    };
    for (QComboBox* combo : gImportOptionsFrame->findChildren<QComboBox*>()) {
        QStringList items;
        for (int i = 0; i < combo->count(); ++i)
            items << combo->itemText(i);
        if (!items.isEmpty())
            combos.emplace_back(combo, items);
    }
    ASSERT_GT(combos.size(), 5u);
    for (const auto& [combo, texts] : combos) {
        SCOPED_TRACE(combo->objectName().toStdString());
        EXPECT_GE(textRoom(combo), longest(combo, texts)) << texts.join(" | ").toStdString();
    }
    EXPECT_GE(form.Edit_subject->contentsRect().width(),
              longest(form.Edit_subject, { "A Subject" }));
    const QString path = QStringLiteral("/home/user/Pictures/2016/");
    EXPECT_GE(TB_Round(0.8 * form.Edit_DestPath->width()), longest(form.Edit_DestPath, { path }));
    form.close();
}
