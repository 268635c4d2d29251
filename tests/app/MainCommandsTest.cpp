// The main window's commands: the thumbs menu's enable table, the marks of the selection, the
// rotation of the files, the shell verbs, dropped files and every menu command once.

#include "AppGlobals.h"
#include "CV_CommandEnable.h"
#include "CV_GlobalObjects.h"
#include "CV_GlobalVars.h"
#include "CV_Observer_Types.h"
#include "CV_PicPreview.h"
#include "CV_PrintPrev_DLG.h"
#include "CV_Splash.h"
#include "KVRComps_ThumbsBrowser.h"
#include "KVRComps_ThumbsBrowser_DragDrop.h"
#include "KVRComps_ThumbsBrowser_Print.h"
#include "Main.h"
#include "MainFormTestSeams.h"
#include "Metadata.h"
#include "Prompts.h"

#include "TestSupport.h"

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QMouseEvent>
#include <QPrinter>
#include <QScopeGuard>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QUrl>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>

namespace {

using C = TCV_ThumbsCommand;
using Platform::PromptButton;

// ---- The enable table -------------------------------------------------------------------------

TEST(ThumbsMenuEnables, FollowTheSourceKindTheSelectionTheMarksAndTheBusyGate)
{
    // The values of a state stand in this order: browse mode, thumbs in the view, selected thumbs,
    // checked thumbs, check boxes shown, rotate buttons shown, busy. So { bmWIA, 5, 0, 1, true,
    // false, false } is a camera view of five thumbs with one checked and its check boxes shown.
    struct Case
    {
        const char* name;
        TCV_ThumbsMenuState state;
        std::set<C> on; // every other command is off
    };
    // These need at least one thumb in the view but no selection, so the empty PC view is the idle
    // case without them.
    const std::set<C> viewHolds { C::Refresh,    C::CheckMenu,    C::ClearMenu,
                                  C::SelectMenu, C::RotationMenu, C::Print };
    // The first set is taken by value, so viewHolds stays as it is and can be extended afresh for
    // the next case.
    auto with = [](std::set<C> a, std::initializer_list<C> more) {
        a.insert(more);
        return a;
    };
    const std::set<C> pcBrowse { C::BrowseSource, C::BrowseSourceRecursively };
    // The PC view allows the most for a selection. A device view keeps only View, Delete and
    // CopyToFolder of the file commands, and a camera view only View and Delete.
    std::set<C> pcSelected
        = with(viewHolds,
               { C::View, C::Delete, C::Edit, C::Explore, C::RenameAnnotate, C::Convert,
                 C::RotateFilesNow, C::CopyToFolder, C::InvertChecking });
    // The helper takes a braced list and not a set, so the two browse commands are merged in by
    // iterators.
    pcSelected.insert(pcBrowse.begin(), pcBrowse.end());
    // InvertChecking is on in every case but the busy one, even with no thumbs and no check boxes.
    // ClearChecked needs both a mark and visible check boxes: three checked thumbs without boxes
    // leave it off.
    const Case cases[] = {
        { "empty PC view",
          { bmPC, 0, 0, 0, false, false, false },
          with(pcBrowse, { C::InvertChecking }) },
        { "PC view, none selected",
          { bmPC, 5, 0, 0, false, false, false },
          with(with(viewHolds, { C::InvertChecking }),
               { C::BrowseSource, C::BrowseSourceRecursively }) },
        { "PC view, selection", { bmPC, 5, 2, 0, false, false, false }, pcSelected },
        { "camera view, selection",
          { bmWIA, 5, 2, 0, false, false, false },
          with(viewHolds, { C::View, C::Delete, C::InvertChecking }) },
        { "device view, selection",
          { bmWPD, 5, 2, 0, false, false, false },
          with(viewHolds, { C::View, C::Delete, C::CopyToFolder, C::InvertChecking }) },
        { "check boxes, none checked",
          { bmWIA, 5, 0, 0, true, false, false },
          with(viewHolds,
               { C::CheckAll, C::CheckNone, C::SelectedToChecked, C::SelectedToUnchecked,
                 C::InvertChecking }) },
        { "check boxes, one checked",
          { bmWIA, 5, 0, 1, true, false, false },
          with(viewHolds,
               { C::CheckAll, C::CheckNone, C::SelectedToChecked, C::SelectedToUnchecked,
                 C::InvertChecking, C::ClearChecked }) },
        { "checked but no check boxes",
          { bmWIA, 5, 0, 3, false, false, false },
          with(viewHolds, { C::InvertChecking }) },
        { "rotation buttons",
          { bmWIA, 5, 0, 0, false, true, false },
          with(viewHolds, { C::RotationMarks, C::InvertChecking }) },
        { "busy: only looking", { bmPC, 5, 2, 1, true, true, true }, { C::View, C::Explore } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TCV_ThumbsCommandEnables e = ThumbsMenuEnables(c.state);
        // The loop runs over the whole command range and not just over the expected set, so a
        // command that is on by mistake fails like one that is off by mistake. For the empty PC
        // view three indexes must be on and the rest off.
        for (std::size_t i = 0; i < kThumbsCommandCount; ++i)
            EXPECT_EQ(e[i], c.on.count(C(i)) == 1) << "command " << i;
    }
}

// The leaf actions of a menu by their paths ("Check ->/All").
void CollectActions(QMenu* menu, const QString& prefix, std::map<QString, QAction*>& out)
{
    // Sub-menus are walked through and add only their text to the path; they get no entry of their
    // own. Two leaves with the same path would share one entry, and the later one would win.
    for (QAction* a : menu->actions()) {
        if (a->isSeparator())
            continue;
        const QString path = prefix + a->text();
        if (a->menu())
            CollectActions(a->menu(), path + "/", out);
        else
            out[path] = a;
    }
}

// Whether the item at `path` can be reached: it and every sub-menu on the way are enabled.
// (An item's own text may hold a "/", as "Rename / Annotate.." does.)
bool Reachable(QMenu* menu, const QString& path)
{
    // A disabled item is skipped before its sub-menu is looked at, so one disabled sub-menu makes
    // everything below it unreachable, however its own items are set.
    for (QAction* a : menu->actions()) {
        if (a->isSeparator() || !a->isEnabled())
            continue;
        // The whole remaining path is compared before it is split. That way "Rename / Annotate.."
        // matches as one item and is not taken for a sub-menu named "Rename ".
        if (a->text() == path && !a->menu())
            return true;
        // The item's text and the slash are cut off and the rest is looked up one level down. For
        // "Check ->/All" the text has 8 characters, so mid(9) leaves "All". If nothing is found
        // below, the loop goes on with the next item.
        if (a->menu() && path.startsWith(a->text() + "/")
            && Reachable(a->menu(), path.mid(a->text().size() + 1)))
            return true;
    }
    return false;
}

// What the system's drag gives a widget: it enters, moves, and is released there (the events
// go where Qt sends them, up to the first widget that takes drops).
bool DragAndDrop(QWidget* target, const QPoint& p, const QMimeData* data,
                 Qt::KeyboardModifiers keys = Qt::NoModifier)
{
    // A target that does not accept the enter event gets neither the move nor the drop, and the
    // result is false. A true result therefore means that both the enter and the drop were
    // accepted.
    QDragEnterEvent enter(p, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, keys);
    QCoreApplication::sendEvent(target, &enter);
    if (!enter.isAccepted())
        return false;
    QDragMoveEvent move(p, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, keys);
    QCoreApplication::sendEvent(target, &move);
    // By the time of the drop the mouse button has been released, so this event carries no button
    // while the two before it carry the left one.
    QDropEvent drop(QPointF(p), Qt::CopyAction | Qt::MoveAction, data, Qt::NoButton, keys);
    QCoreApplication::sendEvent(target, &drop);
    if (!drop.isAccepted()) {
        // The target had accepted the enter, so after a refused drop it is told that the drag has
        // left and can end what it began for it.
        QDragLeaveEvent leave;
        QCoreApplication::sendEvent(target, &leave);
    }
    return drop.isAccepted();
}

// The mouse pressed on a point of the view and moved with the button held: a drag begins.
void PressAndDrag(TThumbsBrowser* b, const QPoint& from)
{
    // The local point is also mapped to the screen, since a mouse event carries both positions and
    // the two must agree.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(from), QPointF(b->mapToGlobal(from)),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(b, &press);
    // Eight pixels downwards must be enough for the view to take the movement as a drag and not as
    // a shaky click. The callers rely on the drag having started and ended when this function
    // returns.
    const QPoint to = from + QPoint(0, 8);
    // In a move event no button changes, so the first button value is NoButton; the held left
    // button is passed in the second one. Without it the view would see a plain hover.
    QMouseEvent move(QEvent::MouseMove, QPointF(to), QPointF(b->mapToGlobal(to)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(b, &move);
}

// ---- The window -------------------------------------------------------------------------------

class MainCommands : public ::testing::Test
{
protected:
    // The fixture's folder holds four pictures, which is the count Open waits for by default. A
    // failed assertion here makes the test framework skip the test body, so no window opens on a
    // missing folder.
    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        src = tmp.path() + "/Shots";
        ASSERT_TRUE(WriteTestPictures(src, { "a.jpg", "b.jpg", "c.jpg", "d.jpg" }, Qt::darkCyan));
    }

    // Shows the window on the fixture's folder and returns when its thumbs are loaded. A test that
    // adds pictures beforehand passes the new total, for example 6 for two more. Tests that want
    // other seam functions set them after this call, because it would overwrite them.
    void Open(TCV_MainForm& form, int count = 4)
    {
        form.SetCommandLine({ src });
        // The seams are set before the window is shown, so from its first moment folders and shell
        // verbs go into the list of opened things instead of to the desktop.
        TCV_MainFormTestSeams::ShowFolder(form)
            = [this](const QString& folder) { opened << "folder " + folder; };
        TCV_MainFormTestSeams::ShellVerb(form)
            = [this](const QString& verb, const QString& target) {
                  opened << verb + " " + target;
                  return true;
              };
        // Modal dialogs are rejected and the print dialog is cancelled by default, so no test can
        // hang in a window nobody answers.
        TCV_MainFormTestSeams::ExecModal(form) = [](QDialog&) { return int(QDialog::Rejected); };
        TCV_MainFormTestSeams::PrintDialog1(form) = [](QPrinter&) { return false; };
        form.show();
        ASSERT_TRUE(TestSupport::WaitUntil(
            [&] {
                // The three conditions are needed together: the busy flag alone could still be off
                // because loading has not begun, and the count alone could be reached while
                // loading is still running.
                return form.IsActive() && !form.fCV_BusyLoading
                    && form.ThumbsBrowser1->ThumbsCount() == count;
            },
            std::chrono::seconds(60)));
    }

    // Looks the thumb up by its full path below the fixture's folder. The result is null when the
    // view has no thumb for that file, and several tests use just that to show that a thumb is
    // gone.
    TThumbEx* Thumb(TCV_MainForm& form, const QString& name)
    {
        return form.ThumbsBrowser1->Thumbat(src + "/" + name);
    }

    // Afterwards the named thumbs are the whole selection, because the old one is dropped first.
    // The names must have thumbs in the view, since the looked-up pointer is passed on without a
    // check.
    void Select(TCV_MainForm& form, const QStringList& names)
    {
        TThumbsBrowser* b = form.ThumbsBrowser1;
        b->DeselectAllThumbs();
        for (const QString& n : names)
            b->SelectThumb(Thumb(form, n), true);
    }

    // As the first member it is built before the others and destroyed after them. The windows are
    // local to the tests, so they are gone before it ends.
    AppGlobalsScope globals;
    QTemporaryDir tmp { QDir::homePath() + "/maincommands-XXXXXX" };
    QString src;
    // Holds one entry for each call of a seam, in call order: "folder " and the path, or the verb,
    // a space and the target, as in "edit " followed by a file.
    QStringList opened;
    Platform::ScriptedPrompts prompts;
    // Must stay below the script it refers to: members are destroyed in reverse order, so the
    // scope ends while the script still exists.
    Platform::ScopedPrompts scoped { prompts };
};

TEST_F(MainCommands, ACheckOrRotateClickOnASelectedThumbAppliesToTheWholeSelection)
{
    TCV_MainForm form;
    Open(form);
    TThumbsBrowser* b = form.ThumbsBrowser1;
    // Starts from no marks, so the later counts come from the clicks alone.
    b->CheckMarkAllThumbs(false);
    Select(form, { "a.jpg", "b.jpg", "c.jpg" });

    // The browser flips the clicked box, then tells the window.
    TThumbEx* clicked = Thumb(form, "b.jpg");
    // The test plays both halves of a click: it sets the box itself and then calls the handler.
    // The handler has to take the new state from the clicked thumb and give it to the other
    // selected ones.
    b->CheckThumb(clicked, true);
    b->OnThumbCheckClicked(b, clicked, 1);
    for (const char* n : { "a.jpg", "b.jpg", "c.jpg" })
        EXPECT_TRUE(Thumb(form, n)->Checked()) << n;
    EXPECT_FALSE(Thumb(form, "d.jpg")->Checked());

    // Unchecking spreads in the same way, so the count falls from 3 to 0 and not to 2.
    b->CheckThumb(clicked, false);
    b->OnThumbCheckClicked(b, clicked, 1);
    EXPECT_EQ(b->CheckedCount(), 0);

    b->RotateMarkThumb(clicked, tRmLeft);
    b->OnThumbRotateClicked(b, clicked, 1);
    for (const char* n : { "a.jpg", "b.jpg", "c.jpg" })
        EXPECT_EQ(Thumb(form, n)->RotateMode(), tRmLeft) << n;
    EXPECT_EQ(Thumb(form, "d.jpg")->RotateMode(), TRmNone);

    // A click on a thumb that is not selected stays its own.
    TThumbEx* other = Thumb(form, "d.jpg");
    // The selection is still a, b and c. If this click spread to them the count would be 4 and not
    // 1.
    b->CheckThumb(other, true);
    b->OnThumbCheckClicked(b, other, 3);
    EXPECT_EQ(b->CheckedCount(), 1);
}

TEST_F(MainCommands, RotateFilesNowTurnsWhatItCanAndNamesWhatItCouldNot)
{
    // 64 x 48 turns exactly; 70 x 50 has partial edge blocks; "gone.jpg" vanishes before the turn.
    QImage odd(70, 50, QImage::Format_RGB32);
    // A JPEG can be turned without encoding it again only by moving whole blocks, 8 or 16 pixels
    // wide. 64 and 48 divide by 16, while 70 leaves 6 and 50 leaves 2 pixels over with either
    // block size.
    odd.fill(Qt::darkRed);
    ASSERT_TRUE(odd.save(src + "/odd.jpg", "JPEG"));
    // This file has to exist while the window loads, so that it gets a thumb that can be marked.
    // It makes the sixth picture, after the four of the fixture and the odd one.
    ASSERT_TRUE(WriteTestPictures(src, { "gone.jpg" }, Qt::darkGreen));
    TCV_MainForm form;
    Open(form, 6);
    TThumbsBrowser* b = form.ThumbsBrowser1;
    const QByteArray oddBefore = TestSupport::ReadFile(src + "/odd.jpg");
    for (const char* n : { "a.jpg", "odd.jpg", "gone.jpg" })
        b->RotateMarkThumb(Thumb(form, n), tRmRight);
    // Removed only after it was marked, so the command meets a marked thumb without a file.
    ASSERT_TRUE(QFile::remove(src + "/gone.jpg"));

    // Marks hidden by the filter are not carried out.
    const QByteArray aBefore = TestSupport::ReadFile(src + "/a.jpg");
    form.ComboBox_FilterClick(3); // RAW: no thumb is shown
    // With no thumb shown the command must end without touching a file and without a message. No
    // answer has been queued yet, so a question asked here would also show up as a prompt.
    ASSERT_EQ(b->ThumbsCount(), 0);
    form.RotateFilesNowClick();
    EXPECT_EQ(TestSupport::ReadFile(src + "/a.jpg"), aBefore);
    EXPECT_TRUE(prompts.Asked().empty());
    // Brings the filtered thumbs back. The mark on a.jpg must have outlived the filter, or the
    // turn below would have nothing to do.
    form.Label_ThumbsFilter_StatusMouseUp();
    // Only more than none is asked for, because the vanished file's thumb may or may not still be
    // there.
    ASSERT_GT(b->ThumbsCount(), 0);
    ASSERT_EQ(Thumb(form, "a.jpg")->RotateMode(), tRmRight);

    prompts.AnswerButton(PromptButton::Ok);
    form.RotateFilesNowClick();

    // Turned: upright, 48 x 64, no mark.
    QImageReader turned(src + "/a.jpg");
    // The stored pixels are what counts here. A file that had only its orientation tag changed
    // would still be 64 x 48 and fail.
    turned.setAutoTransform(false);
    EXPECT_EQ(turned.size(), QSize(48, 64));
    Platform::FileMetadata meta;
    ASSERT_TRUE(Platform::ReadMetadataFromFile(src + "/a.jpg", meta));
    // In Exif 1 stands for upright. A larger value left behind would make viewers turn the already
    // turned picture a second time.
    EXPECT_LE(meta.ExifOrientation(), 1);
    EXPECT_EQ(Thumb(form, "a.jpg")->RotateMode(), TRmNone);

    // One closing message names both others.
    ASSERT_EQ(prompts.Asked().size(), 1u);
    const QString told = prompts.Asked().front().text;
    EXPECT_TRUE(told.contains("odd.jpg")) << told.toStdString();
    EXPECT_TRUE(told.contains("gone.jpg")) << told.toStdString();
    EXPECT_FALSE(told.contains("a.jpg:")) << told.toStdString();
    // The odd size cannot be turned whole: the file stays as it was, byte for byte, with its mark.
    EXPECT_EQ(TestSupport::ReadFile(src + "/odd.jpg"), oddBefore);
    EXPECT_EQ(Thumb(form, "odd.jpg")->RotateMode(), tRmRight);
    // A failed turn keeps its mark.
    // (The folder watch may already have taken the vanished file's thumb away.)
    if (TThumbEx* gone = Thumb(form, "gone.jpg")) {
        EXPECT_EQ(gone->RotateMode(), tRmRight);
    }
}

// Esc while contact sheets print stops them after the page being made.
TEST_F(MainCommands, EscStopsARunningPrint)
{
    TCV_MainForm form;
    Open(form);
    const QString pdf = tmp.path() + "/sheets.pdf";
    // Replaces the rejecting function set by Open. One row and one column put a single thumb on a
    // page, so four thumbs make four pages and leave room to stop in between. Dialogs of another
    // type are still rejected.
    TCV_MainFormTestSeams::ExecModal(form) = [](QDialog& dialog) {
        auto* options = dynamic_cast<TCV_PrintPrev_DLG_form*>(&dialog);
        if (!options)
            return int(QDialog::Rejected);
        options->ComboPick()->setCurrentIndex(0);
        options->EditRows()->setValue(1);
        options->EditCols()->setValue(1); // a page for each of the four thumbs
        return int(QDialog::Accepted);
    };
    // The key is pressed as soon as the print runs and serves the window.
    TThumbsBrowserPrintProcessor* print = form.ThumbsBrowserPrintProcessor1;
    // With an interval of 0 the timer fires each time the event loop is served. It can therefore
    // act during the print only if the print lets events through, which is what the test depends
    // on.
    QTimer press;
    press.setInterval(0);
    int pressed = 0;
    QObject::connect(&press, &QTimer::timeout, [&] {
        // While the processor still reports itself as aborted, the tick does nothing and the timer
        // runs on. The key is thus not spent before the print has begun.
        if (print->Aborted())
            return;
        QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QCoreApplication::sendEvent(form.ThumbsBrowser1, &esc);
        ++pressed;
        // Stopped after one key, so the count below can be compared with exactly 1.
        press.stop();
    });
    // The timer is started here, after the options were accepted and just before the printing,
    // with the output sent to a PDF file that can be read back afterwards.
    TCV_MainFormTestSeams::PrintDialog1(form) = [&](QPrinter& printer) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(pdf);
        press.start();
        return true;
    };
    form.MenuItem_Print->trigger();
    // Ends the timer in case the key was never pressed, since its function refers to local
    // variables of this test.
    press.stop();

    EXPECT_EQ(pressed, 1);
    // The line break belongs to the pattern: without it the "/Type /Pages" entry of the page tree
    // would be counted as one more page.
    const qsizetype pages = TestSupport::ReadFile(pdf).count("/Type /Page\n");
    // The page being made is finished, so there is at least one, and fewer than four show that the
    // rest was dropped.
    EXPECT_GE(pages, 1);
    EXPECT_LT(pages, 4);
    // The busy gate must be released after an aborted print too, or the commands would stay
    // blocked.
    EXPECT_FALSE(form.Busy().IsBusy());
}

TEST_F(MainCommands, TheQuickPanelsCloseButtonsHideThem)
{
    TCV_MainForm form;
    Open(form);
    // Both panels are switched on through the observer first, so that the clicks have something to
    // hide.
    gObserver->SetEnvStatus_ShowQuickSubject(true);
    gObserver->SetEnvStatus_ShowQuickDescription(true);
    for (const char* name : { "CloseQuickSubjectPanel", "CloseQuickDescriptionPanel" }) {
        auto* button = form.findChild<QToolButton*>(name);
        ASSERT_NE(button, nullptr) << name;
        button->click();
    }
    // The click has to reach the observer's status and not just hide the panel. The window's panel
    // and the check mark of its menu item must then follow that status.
    EXPECT_FALSE(gObserver->EnvStatus_ShowQuickSubject());
    EXPECT_FALSE(gObserver->EnvStatus_ShowQuickDescription());
    EXPECT_FALSE(form.Panel_QuickSubject->isVisible());
    EXPECT_FALSE(form.MenuItem_QuickSubject->isChecked());
}

// While an import or a print runs, no command changes the files or the view.
TEST_F(MainCommands, TheBusyGateStopsEveryCommandThatChangesFilesOrTheView)
{
    TCV_MainForm form;
    Open(form);
    TThumbsBrowser* b = form.ThumbsBrowser1;
    b->CheckMarkAllThumbs(false);
    Select(form, { "a.jpg" });
    // Gives "Rotate Files Now" real work, so the unchanged file below shows that the gate stopped
    // it and not a lack of marks.
    b->RotateMarkThumb(Thumb(form, "a.jpg"), tRmRight);
    const QByteArray before = TestSupport::ReadFile(src + "/a.jpg");
    std::map<QString, QAction*> actions;
    CollectActions(form.PopupMenu_Thumbs, "", actions);

    // The gate is held from here to the end of the test. The checks, the selection and the mark
    // are set before it, while the window is still free.
    const BusyGate::Scope busy(form.Busy());
    // The menu is never opened on screen, so its signal is sent by hand to have the items enabled
    // or disabled for the present state.
    emit form.PopupMenu_Thumbs->aboutToShow();
    for (const char* path : { "Refresh", "Check ->/All", "Clear ->/All", "Clear ->/Selected",
                              "Set Rotation ->/Rotate Files Now", "Selected Files/Edit",
                              "Selected Files/Duplicate and Convert to/PNG",
                              "Selected Files/Delete (Recycle to Bin)..", "Print.." }) {
        SCOPED_TRACE(path);
        ASSERT_EQ(actions.count(path), 1u);
        EXPECT_FALSE(Reachable(form.PopupMenu_Thumbs, path));
        actions[path]->setEnabled(true); // even when reached otherwise, it does nothing
        actions[path]->trigger();
    }
    for (const char* path : { "Selected Files/View", "Selected Files/Explore" })
        EXPECT_TRUE(Reachable(form.PopupMenu_Thumbs, path)) << path;
    // These two come from the window's menu bar and are triggered without asking whether they are
    // enabled, so they too must stop at the gate themselves.
    for (QAction* a : { form.MenuItem_DatabaseMaintenance, form.MenuItem_BrowseSource })
        a->trigger();
    // The expectations divide the commands among them: clearing would lower the thumbs, "Check
    // ->/All" would raise the checked count, rotating would change the bytes and the mark,
    // converting would add a fifth file, and editing would add an entry to the opened list.
    // Deleting or database maintenance would ask a question.
    EXPECT_EQ(b->ThumbsCount(), 4);
    EXPECT_EQ(b->CheckedCount(), 0);
    EXPECT_EQ(TestSupport::ReadFile(src + "/a.jpg"), before);
    EXPECT_EQ(Thumb(form, "a.jpg")->RotateMode(), tRmRight);
    EXPECT_EQ(QDir(src).entryList(QDir::Files).size(), 4);
    EXPECT_TRUE(opened.isEmpty()) << opened.join(", ").toStdString();
    EXPECT_TRUE(prompts.Asked().empty());
}

TEST_F(MainCommands, EditOpensPicturesButNeverAScriptWhateverItsFormat)
{
    // The script lies in the folder before the window opens, yet Open still waits for 4 thumbs,
    // because its ending is not a picture format until it is added below.
    ASSERT_TRUE(TestSupport::WriteFile(src + "/run.sh", "#!/bin/sh\necho hi\n"));
    ASSERT_TRUE(QFile::setPermissions(src + "/run.sh",
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    TCV_MainForm form;
    Open(form);
    ASSERT_TRUE(gObserver->CustomFormats().Add(".sh", "Script", true));
    form.ApplyCustomFormats();
    // The folder is browsed again, since the new format only matters when files are collected. The
    // four pictures and the script then make 5 thumbs.
    form.BrowseSource(false, 2, true);
    ASSERT_TRUE(TestSupport::WaitUntil(
        [&] { return !form.fCV_BusyLoading && form.ThumbsBrowser1->ThumbsCount() == 5; }));
    TThumbEx* script = Thumb(form, "run.sh");
    ASSERT_NE(script, nullptr);

    Select(form, { "run.sh" });
    form.EditSelectedClick();
    // The refusal must come before the shell seam is reached. Returning false from the seam would
    // not be enough, as the call itself would be recorded.
    EXPECT_TRUE(opened.isEmpty()) << opened.join(", ").toStdString();
    EXPECT_FALSE(ShellOpenNormal(src + "/run.sh"));

    Select(form, { "a.jpg" });
    form.EditSelectedClick();
    // The whole list is compared, so this also shows that nothing was opened for the script in the
    // meantime.
    EXPECT_EQ(opened, QStringList { "edit " + src + "/a.jpg" });
}

TEST_F(MainCommands, DroppedFilesOnADevicePageAreBrowsedOnThePCPage)
{
    TCV_MainForm form;
    Open(form);
    // Page 1 is the camera page, where dropped files have no place; the drop must therefore change
    // the page before it browses.
    form.PageControl_BrowseMode->setCurrentIndex(1);
    ASSERT_EQ(gObserver->BrowseMode(), bmWIA);

    form.DropFiles({ src + "/a.jpg", src + "/c.jpg" });
    EXPECT_EQ(gObserver->BrowseMode(), bmPC);
    // The dropped files form a source of their own without a single folder, which the observer
    // reports by a flag and a fixed text in place of a path.
    EXPECT_TRUE(gObserver->SrcPathIsDifferentFolders());
    EXPECT_EQ(gObserver->SrcPathText(), CV_DifferentSourceFoldersText);
    ASSERT_TRUE(TestSupport::WaitUntil([&] {
        return !form.fCV_BusyLoading && form.ThumbsBrowser1->ThumbsCount() == 2;
    })) << form.ThumbsBrowser1->ThumbsCount();
    EXPECT_NE(Thumb(form, "a.jpg"), nullptr);
    EXPECT_EQ(Thumb(form, "b.jpg"), nullptr);

    // "Refresh" refreshes the dropped files; it does not go back to the folder browsed before.
    form.BrowseSource(false, 4, true);
    // Only the end of loading is waited for, because the count was 2 before as well. Going back to
    // the folder would show 4 thumbs, b.jpg among them.
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return !form.fCV_BusyLoading; }));
    EXPECT_EQ(form.ThumbsBrowser1->ThumbsCount(), 2);
    EXPECT_EQ(Thumb(form, "b.jpg"), nullptr);
}

// Thumbs dragged out of the view and released elsewhere on the window are no files dropped from
// the file manager: the view and the folder stay as they were. The file manager's files are
// taken over the view only.
TEST_F(MainCommands, OnlyTheFileManagersFilesOverTheViewAreTakenAsDroppedFiles)
{
    KVRComps_ThumbsBrowser_DragDrop_Initialization();
    // Declared before the window and therefore run after it: the drag handler outlives the window
    // that uses it, even when an assertion leaves the test early.
    const auto handlerGoes = qScopeGuard([] { KVRComps_ThumbsBrowser_DragDrop_Finalization(); });
    TThumbsBrowser_DragDropHandler* dd = TThumbsBrowser_DragDropHandler::Global();
    const QString other = tmp.path() + "/Other";
    ASSERT_TRUE(WriteTestPictures(other, { "x.jpg" }, Qt::darkRed));
    TCV_MainForm form;
    Open(form);
    TThumbsBrowser* b = form.ThumbsBrowser1;
    const QPoint onStatusBar = form.StatusBar1->rect().center();
    int drags = 0;
    // Starts as true, so that the expectation of false can only be met by a drop that was really
    // tried.
    bool dropped = true;
    // Runs in place of the system's drag and takes over the dragged data. It performs the drop at
    // once and returns the action the drag ended with: copy when the drop was taken, ignore when
    // not.
    dd->DragRunner
        = [&](std::unique_ptr<QMimeData> data, TThumbsBrowser*, Qt::DropActions, Qt::DropAction) {
              ++drags;
              EXPECT_TRUE(data->hasUrls()); // the file manager would take the files
              dropped = DragAndDrop(form.StatusBar1, onStatusBar, data.get());
              return dropped ? Qt::CopyAction : Qt::IgnoreAction;
          };
    // The drag starts on the centre of the first thumb, with its rectangle in the view's own
    // coordinates. A press on an empty spot would not pick up a thumb.
    PressAndDrag(b, b->RectThumb2Browser(0).center());
    ASSERT_EQ(drags, 1);
    EXPECT_FALSE(dropped);
    // If the thumbs had been taken as dropped files, the source would now count as different
    // folders and its path would no longer be the browsed folder.
    EXPECT_FALSE(gObserver->SrcPathIsDifferentFolders());
    EXPECT_EQ(gObserver->SrcPath(), src + "/");
    EXPECT_EQ(b->ThumbsCount(), 4);
    EXPECT_EQ(QDir(src).entryList(QDir::Files).size(), 4);

    // The file manager's files: refused over the status bar, taken over the view.
    QMimeData files;
    files.setUrls({ QUrl::fromLocalFile(other + "/x.jpg") });
    // The same data is offered twice, so the place of the drop alone decides: the status bar
    // refuses it and the view takes it.
    EXPECT_FALSE(DragAndDrop(form.StatusBar1, onStatusBar, &files));
    EXPECT_FALSE(gObserver->SrcPathIsDifferentFolders());
    EXPECT_TRUE(DragAndDrop(b, b->rect().center(), &files));
    EXPECT_TRUE(gObserver->SrcPathIsDifferentFolders());
    // Dropped files are loaded in the background. They replace the four thumbs of the folder, so
    // the count goes down to 1 and not up to 5.
    ASSERT_TRUE(TestSupport::WaitUntil([&] {
        return !form.fCV_BusyLoading && b->ThumbsCount() == 1;
    })) << b->ThumbsCount();
    EXPECT_NE(b->Thumbat(other + "/x.jpg"), nullptr);
}

// A copy of the view's thumbs into the view itself (Shift held) is refused: one file, one thumb.
// A move within the view only reorders it.
TEST_F(MainCommands, AThumbCopiedWithinTheViewIsRefusedAndAMoveOnlyReorders)
{
    KVRComps_ThumbsBrowser_DragDrop_Initialization();
    const auto handlerGoes = qScopeGuard([] { KVRComps_ThumbsBrowser_DragDrop_Finalization(); });
    TThumbsBrowser_DragDropHandler* dd = TThumbsBrowser_DragDropHandler::Global();
    TCV_MainForm form;
    Open(form);
    TThumbsBrowser* b = form.ThumbsBrowser1;
    // Lists the file names in the order of the view, so that both a lost or doubled thumb and a
    // changed order can be seen.
    const auto names = [&] {
        QStringList list;
        for (int i = 0; i < b->ThumbsCount(); ++i)
            list << QFileInfo(b->Thumbat(i)->SourceFileName()).fileName();
        return list;
    };
    const QStringList before = names();
    ASSERT_EQ(before.size(), 4);
    // The drag function below holds this by reference, so changing the variable changes the keys
    // of the next drag without setting the function again.
    Qt::KeyboardModifiers keys = Qt::ShiftModifier;
    bool dropped = false;
    dd->DragRunner = [&](std::unique_ptr<QMimeData> data, TThumbsBrowser*, Qt::DropActions,
                         Qt::DropAction) {
        // The point lies 2 pixels inside the right edge of the fourth thumb, the far end of the
        // view's order, so a move of the first thumb there must change its place.
        const QRect last = b->RectThumb2Browser(3);
        dropped = DragAndDrop(b, QPoint(last.right() - 2, last.center().y()), data.get(), keys);
        return dropped ? Qt::MoveAction : Qt::IgnoreAction;
    };
    PressAndDrag(b, b->RectThumb2Browser(0).center());
    EXPECT_FALSE(dropped);
    EXPECT_EQ(names(), before);
    EXPECT_FALSE(gObserver->SrcPathIsDifferentFolders());

    keys = Qt::NoModifier;
    // Drops what the first attempt may have left selected, so that the second drag starts from the
    // thumb under the mouse.
    b->DeselectAllThumbs();
    PressAndDrag(b, b->RectThumb2Browser(0).center());
    EXPECT_TRUE(dropped);
    EXPECT_EQ(b->ThumbsCount(), 4);
    // Both lists are sorted before they are compared: the files must be the same, each once,
    // whatever their order. That the order did change is shown by the first name.
    QStringList sorted = names();
    sorted.sort();
    QStringList expected = before;
    expected.sort();
    EXPECT_EQ(sorted, expected);
    EXPECT_NE(names().first(), before.first());
}

// "Contents (Manual)" and "Go to Web Site" say so, naming the file or the address, when the
// desktop opens nothing.
TEST_F(MainCommands, AManualOrWebSiteTheDesktopCannotOpenIsToldByName)
{
    const QString manual = tmp.path() + "/bin/Help/Index.htm";
    ASSERT_TRUE(TestSupport::WriteFile(manual, "<html></html>"));
    // Set before the window is made and pointing to a file that exists, so the failure comes from
    // the desktop and not from a missing manual.
    gHelpFile = manual;
    TCV_MainForm form;
    Open(form);
    bool desktopOpens = false;
    // Replaces the function set by Open, so it has to come after that call. A false result means
    // that the desktop opened nothing; the flag is held by reference and is switched later.
    TCV_MainFormTestSeams::ShellVerb(form) = [&](const QString& verb, const QString& target) {
        opened << verb + " " + target;
        return desktopOpens;
    };
    prompts.AnswerButton(PromptButton::Ok).AnswerButton(PromptButton::Ok);
    form.MenuItem_Manual->trigger();
    form.MenuItem_WebSite->trigger();
    ASSERT_EQ(opened.size(), 2);
    ASSERT_EQ(prompts.Asked().size(), 2u);
    EXPECT_TRUE(prompts.Asked()[0].text.contains(manual)) << prompts.Asked()[0].text.toStdString();
    // Cuts the verb and its space, 5 characters, off the recorded call. The message can then be
    // compared with the address the program really used, without writing that address down here.
    const QString address = opened[1].mid(QStringLiteral("open ").size());
    EXPECT_TRUE(address.startsWith("https://")) << address.toStdString();
    EXPECT_TRUE(prompts.Asked()[1].text.contains(address)) << prompts.Asked()[1].text.toStdString();
    EXPECT_TRUE(prompts.Clean()) << prompts.Errors().join("; ").toStdString();

    // A desktop that opens them: nothing to say.
    desktopOpens = true;
    // No answers are queued for this round. The opened list grows from 2 to 4, while the number of
    // prompts stays at 2.
    form.MenuItem_Manual->trigger();
    form.MenuItem_WebSite->trigger();
    EXPECT_EQ(opened.size(), 4);
    EXPECT_EQ(prompts.Asked().size(), 2u);
}

// ---- Every menu command once ------------------------------------------------------------------

TEST_F(MainCommands, EveryMenuCommandRunsOnceAndDoesWhatItSays)
{
    const QString other = tmp.path() + "/Other";
    const QString dst = tmp.path() + "/Pictures";
    const QString copies = tmp.path() + "/Copies";
    ASSERT_TRUE(WriteTestPictures(other, { "x.jpg" }, Qt::darkRed));
    ASSERT_TRUE(QDir().mkpath(dst));
    ASSERT_TRUE(QDir().mkpath(copies));
    // The manual and a stand-in for the tray companion beside the program.
    const QString programFolder = tmp.path() + "/bin/";
    const QString manual = programFolder + "Help/Index.htm";
    ASSERT_TRUE(TestSupport::WriteFile(manual, "<html></html>"));
    ASSERT_TRUE(TestSupport::WriteFile(programFolder + kSlotkeeperFileName, "#!/bin/sh\nexit 0\n"));
    ASSERT_TRUE(QFile::setPermissions(programFolder + kSlotkeeperFileName,
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    gHelpFile = manual;
    // The path ends with a slash because the file names are simply appended to it, as for the
    // companion file above.
    gExePath = programFolder;
    // The switch is left off: a window opened later starts the companion it names.
    const auto autostartOff = qScopeGuard([] { TCV_MainForm::SetSlotkeeperAutostart(false); });

    TCV_MainForm form;
    Open(form);
    // Every modal window is accepted and named; the system print dialog is cancelled.
    QStringList modals;
    int printDialogs = 0;
    // From here on dialogs are accepted, unlike in Open, and their titles are collected so that a
    // step can tell which window it brought up.
    TCV_MainFormTestSeams::ExecModal(form) = [&](QDialog& dialog) {
        modals << dialog.windowTitle();
        return int(QDialog::Accepted);
    };
    TCV_MainFormTestSeams::PrintDialog1(form) = [&](QPrinter&) {
        ++printDialogs;
        return false;
    };
    // The drive list is fixed to one root, so the steps do not depend on what is plugged into the
    // machine.
    TCV_MainFormTestSeams::ListDrives(form)
        = [] { return QList<Platform::DriveInfo> { TCV_MainFormTestSeams::FixedRoot() }; };
    TThumbsBrowser* b = form.ThumbsBrowser1;
    TCV_Observer* o = gObserver.get();

    // The keys begin with the menu's name. The thumbs menu gets the prefix "Thumbs/", which keeps
    // its items apart from menu bar items with the same text.
    std::map<QString, QAction*> actions;
    for (QAction* top : form.menuBar()->actions())
        CollectActions(top->menu(), top->text() + "/", actions);
    CollectActions(form.PopupMenu_Thumbs, "Thumbs/", actions);

    // The states the commands start from.
    auto pcPage = [&] {
        form.PageControl_BrowseMode->setCurrentIndex(0);
        ASSERT_EQ(o->BrowseMode(), bmPC);
    };
    // Counts only the files directly in the folder; those in its sub-folders are left out.
    auto filesIn
        = [](const QString& folder) { return int(QDir(folder).entryList(QDir::Files).size()); };
    // The folder browsed again: a thumb for every file in it.
    auto fullView = [&] {
        // The wait compares with the files on the disk and not with 4, since earlier steps delete
        // one picture and add converted ones.
        form.BrowseSource(false, 3, true);
        ASSERT_TRUE(TestSupport::WaitUntil(
            [&] { return !form.fCV_BusyLoading && b->ThumbsCount() == filesIn(src); }));
    };
    auto selectA = [&] { Select(form, { "a.jpg" }); };
    // Leaves exactly the named thumbs checked; an empty list simply unchecks them all.
    auto checkOnly = [&](const QStringList& names) {
        b->CheckMarkAllThumbs(false);
        for (const QString& n : names)
            b->CheckThumb(Thumb(form, n), true);
    };
    // The browser also counts the marks of the thumbs it keeps hidden: these count the shown.
    auto shown = [&](const std::function<bool(TThumbEx*)>& test) {
        int n = 0;
        for (int i = 0; i < b->ThumbsCount(); ++i)
            n += test(b->Thumbat(i)) ? 1 : 0;
        return n;
    };
    auto checked = [&] { return shown([](TThumbEx* t) { return t->Checked(); }); };
    auto rotated = [&] { return shown([](TThumbEx* t) { return t->RotateMode() != TRmNone; }); };
    auto boxes = [&](bool on) { o->SetOptions_TB_ShowCheckBoxes(on); };
    auto buttons = [&](bool on) { o->SetOptions_TB_ShowRotateButtons(on); };
    auto hasOpened = [&](const QString& what) { return opened.contains(what); };
    auto asked = [&](const QString& text) {
        for (const auto& r : prompts.Asked())
            if (r.text == text)
                return true;
        return false;
    };
    const QString subFolder = src + "/Sub";

    // Each value is read before its command runs.
    bool flag = false;
    // Holds a number of files or thumbs taken in one step's preparation and read in the same
    // step's check. The steps share it, so a value must not be expected to last into the next
    // step.
    int number = 0;
    TTB_Thumb_CaptionsSettings captions;
    // The steps run in the order of the table and some build on the one before. "All Right" has no
    // preparation and starts from the marks that "All Left" made, and "All No Rotation" then
    // removes them.
    struct Step
    {
        QString path;
        std::function<void()> before; // the state and the answers the command needs
        std::function<bool()> changed; // what it must have done
    };
    std::vector<Step> steps = {
        { "File/Select Folder Source ..", [&] { prompts.AnswerPath(other); },
          [&] { return o->SrcPath().startsWith(other) && b->ThumbsCount() == 1; } },
        { "File/Select Folder Source ..", [&] { prompts.AnswerPath(src); },
          [&] { return o->SrcPath().startsWith(src) && b->ThumbsCount() == 4; } },
        { "File/Select Destination Folder..", [&] { prompts.AnswerPath(dst); },
          [&] { return o->DestPath().startsWith(dst); } },
        { "File/Select WIA Source..", [] {}, [&] { return o->BrowseMode() == bmWIA; } },
        { "File/Select Portable Device Source..", [] {}, [&] { return o->BrowseMode() == bmWPD; } },
        { "Action/Browse Source",
          [&] {
              // The two steps before left the window on a device page. The view is emptied as
              // well, so the 4 thumbs can only come from the command.
              pcPage();
              b->ClearThumbs(false, false);
          },
          [&] { return b->ThumbsCount() == 4; } },
        { "View/Show Settings", [&] { flag = o->EnvStatus_ShowImportOptions(); },
          [&] { return o->EnvStatus_ShowImportOptions() != flag; } },
        { "View/Embed Settings", [&] { flag = o->EnvStatus_FrameContainer_Options() == fc_Panel; },
          [&] { return (o->EnvStatus_FrameContainer_Options() == fc_Panel) != flag; } },
        { "View/Show Preview", [&] { flag = o->EnvStatus_ShowPreview(); },
          [&] { return o->EnvStatus_ShowPreview() != flag; } },
        { "View/Quick Subject", [&] { flag = o->EnvStatus_ShowQuickSubject(); },
          [&] { return o->EnvStatus_ShowQuickSubject() != flag; } },
        { "View/Quick Description", [&] { flag = o->EnvStatus_ShowQuickDescription(); },
          [&] { return o->EnvStatus_ShowQuickDescription() != flag; } },
        { "View/Thumbnails Options/Check Boxes", [&] { flag = o->Options_TB_ShowCheckBoxes(); },
          [&] { return b->ShowCheckBoxes() != flag; } },
        { "View/Thumbnails Options/Rotate Buttons",
          [&] { flag = o->Options_TB_ShowRotateButtons(); },
          [&] { return b->ShowRotateButtons() != flag; } },
        { "View/Thumbnails Options/Rating", [&] { flag = o->Options_TB_ShowRating(); },
          [&] { return o->Options_TB_ShowRating() != flag; } },
        { "Tools/Slot Keeper", [] {}, [&] { return form.GetSlotkeeperAutostart(); } },
        { "Tools/Perform Database Maintenance..", [&] { prompts.AnswerButton(PromptButton::Yes); },
          [&] {
              // Exactly one prompt is right here, because the recorded prompts are cleared after
              // every step.
              return prompts.Asked().size() == 1
                  && prompts.Asked().front().text.startsWith(
                      "This will clean database from thumbs whose files no longer exist");
          } },
        { "Tools/File Settings/Hidden Folders are allowed as Source",
          [&] { flag = o->EnvStatus_ShowHiddenFoldersInSource(); },
          [&] { return o->EnvStatus_ShowHiddenFoldersInSource() != flag; } },
        { "Tools/File Settings/Hidden Folders are allowed as Destination",
          [&] { flag = o->EnvStatus_ShowHiddenFoldersInDest(); },
          [&] { return o->EnvStatus_ShowHiddenFoldersInDest() != flag; } },
        { "Tools/File Settings/WIA Mode: Jpeg files Import Quality/Jpeg High Quality", [] {},
          [&] { return o->Options_Files_WIAImportJpegQuality() == wtq_Jpeg96; } },
        { "Tools/File Settings/WIA Mode: Jpeg files Import Quality/Jpeg Normal Quality", [] {},
          [&] { return o->Options_Files_WIAImportJpegQuality() == wtq_Jpeg90; } },
        { "Tools/File Settings/WIA Mode: Jpeg files Import Quality/Import as Lossless Png", [] {},
          [&] { return o->Options_Files_WIAImportJpegQuality() == wtq_Png; } },
        { "Tools/Metadata Settings/Correct Picture Orientation based on Metadata",
          [&] { flag = o->Options_Metadata_AutoPicOrientation(); },
          [&] { return o->Options_Metadata_AutoPicOrientation() != flag; } },
        { "Tools/Custom Formats..", [&] { modals.clear(); },
          [&] { return modals == QStringList { "Add Custom File Formats" }; } },
        { "Skin/Skin 2", [] {}, [&] { return o->EnvStatus_SkinCurrent() == 1; } },
        { "Skin/Skin 3", [] {}, [&] { return o->EnvStatus_SkinCurrent() == 2; } },
        { "Skin/Skin 1", [] {}, [&] { return o->EnvStatus_SkinCurrent() == 0; } },
        { "Skin/Enable Skin",
          [&] {
              // The same command works in both directions, but only taking the skin off brings a
              // message. Queuing the answer in the other case would leave it unused, and the loop
              // counts that as a failure.
              flag = o->EnvStatus_HasSkin();
              if (flag) // taking the skin off tells when it goes
                  prompts.AnswerButton(PromptButton::Ok);
          },
          [&] { return o->EnvStatus_HasSkin() != flag; } },
        { "Help/Contents (Manual)", [] {}, [&] { return hasOpened("open " + manual); } },
        { "Help/About", [] {}, [&] { return gSplashForm && gSplashForm->isVisible(); } },
        { "Help/Go to Web Site", [] {},
          [&] { return !opened.isEmpty() && opened.last().startsWith("open https://"); } },

        { "Thumbs/Refresh",
          [&] {
              // Takes one thumb out of the view first, so that refreshing has to bring the count
              // from 3 back to 4.
              selectA();
              b->ClearThumbs_Selected();
          },
          [&] { return b->ThumbsCount() == 4; } },
        { "Thumbs/Browse Source Recursively",
          [&] { ASSERT_TRUE(WriteTestPictures(subFolder, { "e.jpg" }, Qt::darkBlue)); },
          [&] { return b->Thumbat(subFolder + "/e.jpg") != nullptr; } },
        { "Thumbs/Browse Source", [&] { ASSERT_TRUE(QDir(subFolder).removeRecursively()); },
          [&] { return b->ThumbsCount() == 4 && b->Thumbat(subFolder + "/e.jpg") == nullptr; } },
        { "Thumbs/Check ->/Checking Enabled", [&] { boxes(false); },
          [&] { return b->ShowCheckBoxes(); } },
        { "Thumbs/Check ->/All", [&] { checkOnly({}); }, [&] { return checked() == 4; } },
        { "Thumbs/Check ->/None", [&] { b->CheckMarkAllThumbs(true); },
          [&] { return checked() == 0; } },
        { "Thumbs/Check ->/Selected -> to Checked",
          [&] {
              // With no marks and one thumb selected, the command must raise the count from 0 to 1
              // and pick the right thumb.
              checkOnly({});
              selectA();
          },
          [&] { return checked() == 1 && Thumb(form, "a.jpg")->Checked(); } },
        { "Thumbs/Check ->/Selected -> to Unchecked",
          [&] {
              // The reverse case: all four are checked and only the selected one loses its mark,
              // which leaves 3.
              b->CheckMarkAllThumbs(true);
              selectA();
          },
          [&] { return checked() == 3 && !Thumb(form, "a.jpg")->Checked(); } },
        { "Thumbs/Check ->/Invert Checking", [&] { checkOnly({ "a.jpg" }); },
          [&] { return checked() == 3 && !Thumb(form, "a.jpg")->Checked(); } },
        { "Thumbs/Select ->/All", [&] { b->DeselectAllThumbs(); },
          [&] { return b->SelectedCount() == 4; } },
        { "Thumbs/Select ->/None", [&] { b->SelectAllThumbs(); },
          [&] { return b->SelectedCount() == 0; } },
        { "Thumbs/Select ->/Invert Selection", selectA,
          [&] { return b->SelectedCount() == 3 && !Thumb(form, "a.jpg")->Selected(); } },
        { "Thumbs/Set Rotation ->/Rotating Enabled", [&] { buttons(false); },
          [&] { return b->ShowRotateButtons(); } },
        { "Thumbs/Set Rotation ->/All Left", [&] { b->MarkRotatedAllThumbs(TRmNone); },
          [&] { return rotated() == 4 && Thumb(form, "b.jpg")->RotateMode() == tRmLeft; } },
        { "Thumbs/Set Rotation ->/All Right", [] {},
          [&] { return rotated() == 4 && Thumb(form, "b.jpg")->RotateMode() == tRmRight; } },
        { "Thumbs/Set Rotation ->/All No Rotation", [] {}, [&] { return rotated() == 0; } },
        { "Thumbs/Set Rotation ->/Selected Left", selectA,
          [&] { return rotated() == 1 && Thumb(form, "a.jpg")->RotateMode() == tRmLeft; } },
        { "Thumbs/Set Rotation ->/Selected Right", selectA,
          [&] { return rotated() == 1 && Thumb(form, "a.jpg")->RotateMode() == tRmRight; } },
        { "Thumbs/Set Rotation ->/Selected No Rotation", selectA, [&] { return rotated() == 0; } },
        { "Thumbs/Set Rotation ->/Rotate Files Now",
          [&] {
              selectA();
              b->RotateMarkThumb(Thumb(form, "a.jpg"), tRmRight);
          },
          [&] {
              // A new reader is made on every call, so each try looks at the file as it is at that
              // moment. The 64 x 48 picture must now be 48 x 64, with no mark left in the view.
              QImageReader turned(src + "/a.jpg");
              turned.setAutoTransform(false);
              return turned.size() == QSize(48, 64) && rotated() == 0;
          } },
        { "Thumbs/Show Rating", [&] { flag = o->Options_TB_ShowRating(); },
          [&] { return o->Options_TB_ShowRating() != flag; } },
        { "Thumbs/Print..", [&] { modals.clear(); },
          [&] { return modals == QStringList { "Print Options" } && printDialogs == 1; } },
        { "Thumbs/Selected Files/View", selectA,
          [&] { return form.PicPreviewForm && form.PicPreviewForm->isVisible(); } },
        { "Thumbs/Selected Files/Edit", selectA,
          [&] { return hasOpened("edit " + src + "/a.jpg"); } },
        { "Thumbs/Selected Files/Explore", selectA,
          [&] { return hasOpened("explore " + src + "/"); } },
        { "Thumbs/Selected Files/Rename / Annotate..", selectA,
          [&] { return b->InfoFormOpened(); } },
        { "Thumbs/Selected Files/Copy To Folder..",
          [&] {
              // The step before opened the info form; it is closed before the next command needs
              // the view.
              b->CloseInfo();
              selectA();
              prompts.AnswerPath(copies);
          },
          [&] {
              // The copy must exist and the target folder must have been shown once, not once for
              // each file.
              return QFile::exists(copies + "/a.jpg")
                  && opened.filter("folder " + copies).size() == 1;
          } },
        { "Thumbs/Selected Files/Delete (Recycle to Bin)..",
          [&] {
              // The deleted picture is d.jpg because the steps after this one still work with a, b
              // and c.
              Select(form, { "d.jpg" });
              prompts.AnswerButton(PromptButton::Yes);
          },
          [&] { return !QFile::exists(src + "/d.jpg") && asked("Send 1 files to Recycle Bin?"); } },
    };
    // The conversions: a new file beside the selected one each.
    for (const char* format : { "JPG", "BMP", "PNG", "TIFF" })
        steps.push_back({ QStringLiteral("Thumbs/Selected Files/Duplicate and Convert to/%1")
                              .arg(QLatin1String(format)),
                          [&] {
                              selectA();
                              // Read just before each conversion, as the folder grows by one file
                              // each time. With three pictures left, JPG takes it from 3 to 4 and
                              // TIFF, the last, from 6 to 7.
                              number = filesIn(src);
                          },
                          [&] { return filesIn(src) == number + 1; } });
    // The captions: each flips its own part of the thumbs' captions.
    for (QAction* a : form.MenuItem_Captions->actions())
        if (!a->isSeparator())
            steps.push_back(
                { "Thumbs/Captions/" + a->text(),
                  [&] { captions = o->Options_TB_ThumbCaption_Settings(); },
                  [&] { return !(o->Options_TB_ThumbCaption_Settings() == captions); } });
    // The view emptied bit by bit; then the import, its undo, the moving import and the end.
    const std::vector<Step> closing = {
        { "Thumbs/Clear ->/Selected", selectA, [&] { return Thumb(form, "a.jpg") == nullptr; } },
        { "Thumbs/Clear ->/Checked",
          [&] {
              // Clearing by check marks is enabled only while the check boxes are shown, so they
              // are switched on whatever the earlier steps left.
              boxes(true);
              checkOnly({ "b.jpg" });
          },
          [&] { return Thumb(form, "b.jpg") == nullptr && b->ThumbsCount() > 0; } },
        { "Thumbs/Clear ->/Unchecked",
          [&] {
              // Two thumbs are missing from the view by now. It is filled again so that all but
              // the one checked thumb have to go.
              fullView();
              checkOnly({ "c.jpg" });
          },
          [&] { return b->ThumbsCount() == 1 && Thumb(form, "c.jpg") != nullptr; } },
        { "Thumbs/Clear ->/All", [] {}, [&] { return b->ThumbsCount() == 0; } },
        { "Action/START IMPORT (COPY FILES)",
          [&] {
              // The view was emptied by the step before. All thumbs are checked so that the import
              // takes everything, and their number is what the destination must hold.
              fullView();
              b->CheckMarkAllThumbs(true);
              number = b->ThumbsCount();
          },
          [&] {
              // The importing flag is tested first, so the files are not counted while the import
              // is still at work.
              return !form.fCV_Importing && o->ImportMode() == imCOPY
                  && TestSupport::FilesBelow(dst).size() == number;
          } },
        { "Action/Undo Last Import..", [] {},
          [&] { return !form.fCV_Importing && TestSupport::FilesBelow(dst).isEmpty(); } },
        { "Action/START IMPORT (MOVE FILES)",
          [&] {
              // The undo emptied the destination again, and the copying import had left the
              // sources in place, so the same files can now be moved.
              fullView();
              b->CheckMarkAllThumbs(true);
              number = b->ThumbsCount();
          },
          [&] {
              // Here the sources must be gone too, which is what sets the move apart from the
              // copy; b.jpg is looked at as one of them.
              return !form.fCV_Importing && o->ImportMode() == imMOVE
                  && TestSupport::FilesBelow(dst).size() == number
                  && !QFile::exists(src + "/b.jpg");
          } },
        { "File/Exit", [] {}, [&] { return !form.isVisible(); } },
    };
    // Appended last because these steps empty the view, move the source files away and finally
    // close the window. A step placed after them would find nothing to work on.
    steps.insert(steps.end(), closing.begin(), closing.end());

    // A set, since a path may occur twice in the table, as "Select Folder Source .." does. It is
    // compared with the real menus at the end.
    std::set<QString> covered;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.path.toStdString());
        covered.insert(s.path);
        const auto found = actions.find(s.path);
        ASSERT_NE(found, actions.end()) << "no such menu item";
        s.before();
        // A failed assertion inside a preparation leaves only that small function. This line ends
        // the test as well, before a command runs from a state that was not reached.
        ASSERT_FALSE(HasFatalFailure());
        // The menus are opened first: they set what can run from the state.
        if (s.path.startsWith("Thumbs/"))
            emit form.PopupMenu_Thumbs->aboutToShow();
        // Emitted after the preparation, because the items are enabled for the state found at this
        // moment.
        for (QAction* top : form.menuBar()->actions())
            emit top->menu()->aboutToShow();
        // The 7 characters of "Thumbs/" are cut off, as the menu itself does not know this prefix.
        // Here the sub-menus on the way must be enabled too; for the menu bar only the item itself
        // is looked at.
        if (s.path.startsWith("Thumbs/"))
            EXPECT_TRUE(Reachable(form.PopupMenu_Thumbs, s.path.mid(7)))
                << "disabled in the state made for it";
        else
            EXPECT_TRUE(found->second->isEnabled()) << "disabled in the state made for it";
        found->second->trigger();
        // A command may finish its work later through events, so the check is repeated until it
        // holds or the time is up. It can run many times and must therefore only read. The message
        // prints the counts at the moment of failure.
        EXPECT_TRUE(TestSupport::WaitUntil([&] { return !form.fCV_BusyLoading && s.changed(); }))
            << "the command changed nothing it should (thumbs " << b->ThumbsCount() << ", checked "
            << checked() << ", selected " << b->SelectedCount() << ", busy " << form.Busy().IsBusy()
            << ")";
        // The two expectations cover both directions: a question nobody prepared an answer for,
        // and a prepared answer nobody asked for.
        EXPECT_TRUE(prompts.Errors().isEmpty()) << prompts.Errors().join("\n").toStdString();
        EXPECT_EQ(prompts.UnusedAnswers(), 0);
        // The next step starts with no recorded prompts, on which the checks that count or search
        // them rely.
        prompts.Clear();
    }
    // No menu item is left out of the table.
    for (const auto& [path, action] : actions)
        EXPECT_TRUE(covered.count(path)) << path.toStdString() << " is not in the table";
}

} // namespace

TEST(ExecutableGuard, ProgramsAndScriptsAreKnownByNameOrContent)
{
    QTemporaryDir tmp;
    struct Case
    {
        const char* name;
        QByteArray content;
        bool executable;
    };
    // Name and content count separately. The first case has no "#!" line and is known by its
    // ending alone, while the second is called a picture and is given away by its first two
    // characters. The real picture is written from hex digits because it contains zero bytes, at
    // which a plain string literal would end.
    const std::vector<Case> cases = {
        { "run.sh", "echo hi\n", true },
        { "script.jpg", "#!/bin/sh\necho hi\n", true },
        { "launch.desktop", "[Desktop Entry]\nType=Application\nExec=true\n", true },
        { "setup.exe", "MZ\x90\x00", true },
        { "picture.jpg", QByteArray::fromHex("ffd8ffe000104a46494600"), false },
        { "notes.txt", "a note\n", false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = tmp.path() + "/" + c.name;
        ASSERT_TRUE(TestSupport::WriteFile(file, c.content));
        EXPECT_EQ(IsExecutableFile(file), c.executable);
    }
}
