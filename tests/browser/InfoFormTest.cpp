// The picture information window on copies of real pictures: tabs and commands by item, the
// Save caption, renaming (never over another file, never out of the folder, extension kept),
// adding an EXIF block, and a window that follows clicks in the browser while its thumbs come
// and go.

#include "KVRComps_ThumbsBrowser.h"
#include "KVRComps_ThumbsBrowser_info.h"

#include "DeviceFixture.h"
#include "Devices.h"
#include "MediaFixtures.h"
#include "Metadata.h"
#include "MoviePlayer.h"
#include "PictureView.h"
#include "Prompts.h"
#include "TestSupport.h"

#include <algorithm>

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTabBar>
#include <QTableWidget>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Tests work on copies of pictures in a temporary folder, open an information window on them
// directly or through a browser, drive its controls, and then read the files back from disk to see
// what was really written. Since a closed window deletes itself only when deferred deletions are
// delivered, tests that close one deliver them by hand, and the guarded pointer tells TearDown
// whether anything is left to delete. The tag model and options are handed to the window by
// pointer, so they have to outlive it.
class InfoWindow : public ::testing::Test
{
protected:
    // QFile::copy does not overwrite, so a target left by an earlier round makes this fail; loops
    // must remove their file first.
    QString Copy(const QString& corpusName, const QString& as)
    {
        const QString target = dir.path() + "/" + as;
        EXPECT_TRUE(QFile::copy(TestSupport::CorpusDir() + "/" + corpusName, target));
        return target;
    }
    // A window that frees itself on close: the test holds it by a guarded pointer.
    TThumbsbrowser_InfoForm* NewForm()
    {
        // The previous pointer is overwritten without a delete, so a test that opens several
        // windows must delete each before asking for the next.
        form = new TThumbsbrowser_InfoForm(nullptr, false);
        return form;
    }
    // Runs before the members are destroyed, so the window goes while its tags and options still
    // exist. If it has already freed itself the pointer is null and the delete does nothing.
    void TearDown() override { delete form.data(); }
    static void TypeName(TThumbsbrowser_InfoForm& f, const QString& text)
    {
        f.Edit_FileName->setText(text);
        // QLineEdit::setText does not emit textEdited, which stands for typing by the user, so the
        // signal is sent by hand.
        emit f.Edit_FileName->textEdited(text);
    }
    static bool LoadDone(const TThumbsbrowser_InfoForm& f)
    {
        // Both halves are needed: a load that ended without a picture would satisfy the first
        // alone.
        return !f.IsLoading() && !f.IEPreview->Picture().isNull();
    }

    QTemporaryDir dir;
    QPointer<TThumbsbrowser_InfoForm> form;
    TThumbsbrowser_MetaTags tags { true };
    TThumbsbrowser_MetaData_Options options;
};

// Puts one file into the view without browsing its folder. The browser keeps the thumb, so the
// returned pointer is good only until the view drops it.
TThumbEx* AddFileThumb(TThumbsBrowser& b, const QString& path)
{
    return b.CreateThumb(tborig_Auto, true, [&](TThumbEx* t) {
        TSearchRec sr;
        sr.Name = QFileInfo(path).fileName();
        sr.Size = QFileInfo(path).size();
        // The record carries the bare name and the folder is passed separately, with its closing
        // slash.
        t->InitFromSearchRecord(sr, QFileInfo(path).path() + "/");
    });
}

} // namespace

// Each round opens a new window on a fresh copy, types one name and presses the button, then
// compares bytes on disk as well as the window's own idea of the file name.
TEST_F(InfoWindow, RenameKeepsTheExtensionAndNeverReplacesOrLeavesTheFolder)
{
    struct Case
    {
        QString typed;
        QString expectedLeaf; // empty: refused, the file keeps its name
    };
    // The file's own extension wins over a typed picture extension, in whatever case:
    // "harbour.png" gives "harbour.jpg". An ending that is no picture extension belongs to the
    // name, so "Holiday v1.2" becomes "Holiday v1.2.jpg". Outer spaces and a closing dot are
    // dropped, and a name with nothing left, a path separator or a control character is refused.
    const std::vector<Case> cases = {
        { QStringLiteral("harbour.png"), QStringLiteral("harbour.jpg") },
        { QStringLiteral("quay.JPG"), QStringLiteral("quay.jpg") },
        { QStringLiteral("Holiday v1.2"), QStringLiteral("Holiday v1.2.jpg") },
        { QStringLiteral("dots."), QStringLiteral("dots.jpg") },
        { QStringLiteral(" spaced "), QStringLiteral("spaced.jpg") },
        { QStringLiteral("   "), QString() },
        { QStringLiteral("taken"), QString() }, // "taken.jpg" exists
        { QStringLiteral("../outside"), QString() },
        { QStringLiteral("sub/inner"), QString() },
        { QStringLiteral(".."), QString() },
        { QStringLiteral("bad\x01name"), QString() },
    };
    // Stays in the folder for all rounds, as the file that must survive a rename onto its name.
    const QString taken = Copy("exif-samples/jpg/Nikon_D70.jpg", "taken.jpg");
    const QByteArray takenBytes = TestSupport::ReadFile(taken);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        const QString original = Copy("exif-samples/jpg/Canon_40D.jpg", "original.jpg");
        const QByteArray originalBytes = TestSupport::ReadFile(original);
        TThumbsbrowser_InfoForm& f = *NewForm();
        QStringList renames;
        f.OnAcceptFilenameChange = [&](const QString& o, const QString& n) { renames << o << n; };
        ASSERT_TRUE(f.Launch_FromSingleFile(original, &tags, &options, nullptr));
        EXPECT_EQ(f.Edit_FileName->text(), QStringLiteral("original.jpg"));
        TypeName(f, c.typed);
        // Only the name has been touched, so the caption offers a rename and no save.
        EXPECT_EQ(f.Button_save->text(), QStringLiteral("Rename"));
        // An answer is scripted only where a message is expected: a refused name is reported, an
        // accepted one goes through without a question.
        Platform::ScriptedPrompts prompts;
        if (c.expectedLeaf.isEmpty())
            prompts.AnswerButton(Platform::PromptButton::Ok);
        {
            Platform::ScopedPrompts scope(prompts);
            f.Button_saveClick();
        }
        EXPECT_TRUE(prompts.Clean()) << prompts.Errors().join('\n').toStdString();
        EXPECT_EQ(TestSupport::ReadFile(taken), takenBytes);
        if (c.expectedLeaf.isEmpty()) {
            EXPECT_EQ(TestSupport::ReadFile(original), originalBytes);
            EXPECT_TRUE(renames.isEmpty());
            EXPECT_EQ(f.CurrentFileName(), original);
            // The full listing also catches a file created under some unexpected name, even one in
            // a sub-folder.
            EXPECT_EQ(TestSupport::FilesBelow(dir.path()),
                      (QStringList { "original.jpg", "taken.jpg" }));
            // Clears the name for the next round's copy.
            QFile::remove(original);
        } else {
            const QString renamed = dir.path() + "/" + c.expectedLeaf;
            EXPECT_FALSE(QFileInfo::exists(original));
            // A pure rename leaves the content byte for byte as it was; no metadata is rewritten
            // on the way.
            EXPECT_EQ(TestSupport::ReadFile(renamed), originalBytes);
            EXPECT_EQ(renames, (QStringList { original, renamed }));
            EXPECT_EQ(f.CurrentFileName(), renamed);
            // The window's list of items has to follow too, not only its current name.
            EXPECT_EQ(f.Files().Rcd(0)->FileName(), renamed);
            QFile::remove(renamed);
        }
        // Holds for refused names as well: after the message no edit is left pending.
        EXPECT_FALSE(f.Button_save->isEnabled());
        // Deletes the window at once, so the reference f must not be used after this point.
        delete form.data();
    }
}

// The caption is built from two independent facts, edited metadata and an edited name; the test
// switches them on one after the other and then saves both with one click.
TEST_F(InfoWindow, SaveCaptionFollowsWhatWasEdited)
{
    const QString file = Copy("exif-samples/jpg/Canon_40D.jpg", "a.jpg");
    TThumbsbrowser_InfoForm& f = *NewForm();
    ASSERT_TRUE(f.Launch_FromSingleFile(file, &tags, &options, nullptr));
    EXPECT_FALSE(f.Button_save->isEnabled());
    EXPECT_EQ(f.Button_save->text(), QStringLiteral("Save"));
    EXPECT_TRUE(f.Mode().Contains(tbi_editname));
    EXPECT_FALSE(f.Edit_FileName->isReadOnly());
    // The file has EXIF: "Add Exif" is off, "Add Iptc" on.
    EXPECT_FALSE(f.button_AddMetaTags_Exif->isEnabled());
    EXPECT_TRUE(f.button_AddMetaTags_Iptc->isEnabled());

    QTableWidget* grid = f.ExifIptcPanel1->Grid(mdft_Common);
    // Column 1 holds the values. Setting the item's text acts like an edit that has already been
    // committed, unlike typing in an open editor.
    grid->item(0, 1)->setText(QStringLiteral("edited"));
    EXPECT_TRUE(f.Button_save->isEnabled());
    EXPECT_EQ(f.Button_save->text(), QStringLiteral("Save"));
    TypeName(f, QStringLiteral("b.jpg"));
    EXPECT_EQ(f.Button_save->text(), QStringLiteral("Save/Rename"));

    f.Button_saveClick();
    const QString renamed = dir.path() + "/b.jpg";
    Platform::FileMetadata md;
    // Read under the new name, which shows that the metadata and the rename both took effect.
    ASSERT_TRUE(Platform::ReadMetadataFromFile(renamed, md));
    EXPECT_EQ(Platform::ExifFieldText(md, 57), QStringLiteral("edited"));
    EXPECT_EQ(f.Button_save->text(), QStringLiteral("Save"));
    EXPECT_FALSE(f.Button_save->isEnabled());
}

TEST_F(InfoWindow, WhatIsTypedIntoACellIsSavedOrAskedAboutAndNeverLostSilently)
{
    const QString file = Copy("exif-samples/jpg/Canon_40D.jpg", "a.jpg");
    TThumbsbrowser_InfoForm& f = *NewForm();
    ASSERT_TRUE(f.Launch_FromSingleFile(file, &tags, &options, nullptr));
    QTableWidget* grid = f.ExifIptcPanel1->Grid(mdft_Common);
    // Column 2 holds each field's position as text. Looking the row up by it keeps the test
    // independent of the order in which the grid lists its fields; -1 means the field is not
    // shown.
    const auto rowOf = [grid](int position) {
        for (int row = 0; row < grid->rowCount(); ++row)
            if (grid->item(row, 2)->text().toInt() == position)
                return row;
        return -1;
    };
    const int titleRow = rowOf(0);
    const int ratingRow = rowOf(3);
    // A row of -1 would make item() return null in the steps below, so the test stops here.
    ASSERT_GE(titleRow, 0);
    ASSERT_GE(ratingRow, 0);
    // Typed into the cell's editor, not committed (as long as the user has not pressed Enter).
    const auto typeInto = [grid](int row, const QString& text) {
        grid->setCurrentCell(row, 1);
        grid->editItem(grid->item(row, 1));
        // The open editor is reached through the cell's index. A failed assertion inside the
        // lambda leaves only the lambda, and the test goes on.
        auto* editor = qobject_cast<QLineEdit*>(grid->indexWidget(grid->model()->index(row, 1)));
        ASSERT_NE(editor, nullptr);
        editor->setText(text);
        emit editor->textEdited(text);
    };
    // One script serves the whole test: answers are added just before the question they are meant
    // for, and Asked() keeps growing, to one question and then to two.
    Platform::ScriptedPrompts prompts;
    Platform::ScopedPrompts scope(prompts);

    // Save takes the typing with it.
    ASSERT_FALSE(f.Button_save->isEnabled());
    typeInto(titleRow, QStringLiteral("typed title"));
    EXPECT_TRUE(f.Button_save->isEnabled());
    EXPECT_EQ(f.Button_save->text(), QStringLiteral("Save"));
    f.Button_saveClick();
    // A valid value still in the editor is committed by Save without asking.
    EXPECT_TRUE(prompts.Asked().empty());
    Platform::FileMetadata md;
    ASSERT_TRUE(Platform::ReadMetadataFromFile(file, md));
    EXPECT_EQ(Platform::ExifFieldText(md, 57), QStringLiteral("typed title"));
    EXPECT_FALSE(f.Button_save->isEnabled());

    // A value the field cannot take: named, nothing written, the cell as it was.
    const QByteArray saved = TestSupport::ReadFile(file);
    // Remembered so that the cell can be compared after the refusal: the old value has to come
    // back.
    const QString rating = grid->item(ratingRow, 1)->text();
    typeInto(ratingRow, QStringLiteral("abc"));
    EXPECT_TRUE(f.Button_save->isEnabled());
    prompts.AnswerButton(Platform::PromptButton::Ok);
    f.Button_saveClick();
    ASSERT_EQ(prompts.Asked().size(), 1u);
    // The message quotes the rejected text, so the user can tell which entry was meant.
    EXPECT_TRUE(prompts.Asked()[0].text.contains(QStringLiteral("\"abc\"")));
    EXPECT_EQ(TestSupport::ReadFile(file), saved);
    EXPECT_EQ(grid->item(ratingRow, 1)->text(), rating);
    // With the bad value dropped nothing differs from the file any more, so there is nothing to
    // save.
    EXPECT_FALSE(f.Button_save->isEnabled());

    // Closing with typing under way asks; No leaves the file as it was.
    typeInto(titleRow, QStringLiteral("not kept"));
    prompts.AnswerButton(Platform::PromptButton::No);
    f.close();
    ASSERT_EQ(prompts.Asked().size(), 2u);
    // The text is still in an open editor and not committed, yet closing treats it as a change.
    EXPECT_EQ(prompts.Asked()[1].text,
              QStringLiteral("Infos for the current file were modified. Save the changes?"));
    EXPECT_EQ(TestSupport::ReadFile(file), saved);
    EXPECT_TRUE(prompts.Clean()) << prompts.Errors().join('\n').toStdString();
    // close() only schedules the deletion, and no event loop runs here to carry it out.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The same edit is saved twice, first onto a file that cannot take metadata and then onto the
// restored one, with no typing in between.
TEST_F(InfoWindow, AFailedSaveKeepsWhatWasTypedForAnotherTry)
{
    const QString file = Copy("exif-samples/jpg/Canon_40D.jpg", "a.jpg");
    const QByteArray good = TestSupport::ReadFile(file);
    TThumbsbrowser_InfoForm& f = *NewForm();
    ASSERT_TRUE(f.Launch_FromSingleFile(file, &tags, &options, nullptr));
    QTableWidget* grid = f.ExifIptcPanel1->Grid(mdft_Common);
    grid->item(0, 1)->setText(QStringLiteral("kept"));
    // The file is spoilt behind the window's back: its metadata cannot be written.
    const QByteArray spoilt("not a picture any more");
    ASSERT_TRUE(TestSupport::WriteFile(file, spoilt));
    Platform::ScriptedPrompts prompts;
    prompts.AnswerButton(Platform::PromptButton::Ok);
    {
        Platform::ScopedPrompts scope(prompts);
        f.Button_saveClick();
    }
    ASSERT_EQ(prompts.Asked().size(), 1u);
    // The failed attempt must leave the file's bytes alone, even though they are no picture.
    EXPECT_EQ(TestSupport::ReadFile(file), spoilt);
    EXPECT_EQ(grid->item(0, 1)->text(), QStringLiteral("kept"));
    // The edit still counts as unsaved, which is what makes the second click possible.
    EXPECT_TRUE(f.Button_save->isEnabled());

    ASSERT_TRUE(TestSupport::WriteFile(file, good));
    // Nothing is typed again: the text written now is the one kept from the failed attempt.
    f.Button_saveClick();
    Platform::FileMetadata md;
    ASSERT_TRUE(Platform::ReadMetadataFromFile(file, md));
    EXPECT_EQ(Platform::ExifFieldText(md, 57), QStringLiteral("kept"));
    EXPECT_FALSE(f.Button_save->isEnabled());
}

TEST_F(InfoWindow, SeveralItemsGetATabEachAfterTheSelectedFilesTab)
{
    const QStringList names = { Copy("exif-samples/jpg/Canon_40D.jpg", "one.jpg"),
                                Copy("exif-samples/jpg/Nikon_D70.jpg", "two.jpg"),
                                Copy("exif-samples/jpg/xmp/BlueSquare.jpg", "three.jpg") };
    TThumbsbrowser_InfoForm& f = *NewForm();
    ASSERT_TRUE(f.Launch_FromMultipleFiles(names, &tags, &options, nullptr));
    QTabBar* tabs = f.PageControl_MultiPics;
    // Three files and the common tab in front make four, so the tab of an item is its index plus
    // one: three.jpg is item 2 on tab 3.
    ASSERT_EQ(tabs->count(), 4);
    EXPECT_EQ(tabs->tabText(0), QStringLiteral("[Selected Files]"));
    EXPECT_EQ(tabs->tabText(3), QStringLiteral("three.jpg"));
    // The window opens on the last file of the list and not on the common tab.
    EXPECT_EQ(f.CurrentIndex(), 2);
    EXPECT_EQ(f.CurrentFileName(), names[2]);

    // Index -1 stands for all the selected files together. No single file is meant there, so
    // renaming and adding blocks are switched off.
    f.SelectItem(-1);
    EXPECT_EQ(f.CurrentIndex(), -1);
    EXPECT_EQ(f.ExifIptcPanel1->CurrentIdx(), -1);
    EXPECT_TRUE(f.Edit_FileName->isReadOnly());
    EXPECT_FALSE(f.button_AddMetaTags_Exif->isEnabled());
    EXPECT_FALSE(f.button_AddMetaTags_Iptc->isEnabled());
    EXPECT_EQ(f.Mode(), TTB_Browser_InfoDlg_Mode { tbi_info });
}

// Adding a block writes to the file at once, without a press of Save, and the window then has to
// show the new state.
TEST_F(InfoWindow, AddExifGivesAJpegWithoutOneAnEmptyBlock)
{
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(Qt::darkYellow);
    const QString file = dir.path() + "/plain.jpg";
    ASSERT_TRUE(image.save(file, "JPEG"));
    Platform::FileMetadata before;
    ASSERT_TRUE(Platform::ReadMetadataFromFile(file, before));
    // A precondition: if the image writer had put in an EXIF block, the button would be off and
    // the test would prove nothing.
    ASSERT_FALSE(before.HasExif());
    TThumbsbrowser_InfoForm& f = *NewForm();
    QStringList saved;
    f.OnSaveFileMetadata = [&](const QString& name) { saved << name; };
    ASSERT_TRUE(f.Launch_FromSingleFile(file, &tags, &options, nullptr));
    EXPECT_FALSE(f.ExifIptcPanel1->HasExif());
    ASSERT_TRUE(f.button_AddMetaTags_Exif->isEnabled());
    f.button_AddMetaTags_ExifClick();
    Platform::FileMetadata after;
    ASSERT_TRUE(Platform::ReadMetadataFromFile(file, after));
    EXPECT_TRUE(after.HasExif());
    EXPECT_TRUE(f.ExifIptcPanel1->HasExif());
    EXPECT_FALSE(f.button_AddMetaTags_Exif->isEnabled());
    // The host is told once, with the full path of the file written.
    EXPECT_EQ(saved, QStringList { file });
}

// Follows one window through its life: opened on a thumb, moved to another by a click, left
// without any thumbs, and closed. It must depend on its own copy of the item and not on the thumb.
TEST_F(InfoWindow, AnOpenWindowFollowsClicksAndOutlivesTheThumbsItWasLaunchedFor)
{
    const QString first = Copy("orientation/Landscape_6.jpg", "first.jpg");
    const QString second = Copy("exif-samples/jpg/Canon_40D.jpg", "second.jpg");
    auto browser = std::make_unique<TThumbsBrowser>();
    browser->finishSetup();
    browser->resize(600, 400);
    TThumbEx* a = AddFileThumb(*browser, first);
    TThumbEx* b = AddFileThumb(*browser, second);
    int opened = 0, closed = 0;
    browser->OnInfoFormOpened = [&](TThumbsBrowser*) { ++opened; };
    browser->OnInfoFormClosed = [&](TThumbsBrowser*) { ++closed; };

    browser->ShowInfo(a);
    TThumbsbrowser_InfoForm* f = browser->InfoForm();
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(browser->InfoFormOpened());
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(f->CurrentFileName(), first);
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return LoadDone(*f); }));
    // The picture is turned upright by its orientation (6: a quarter to the right).
    QImage raw;
    ASSERT_TRUE(raw.load(first));
    // A quarter turn swaps width and height, so a raw picture of 600 x 450 would have to show as
    // 450 x 600.
    EXPECT_EQ(f->IEPreview->Picture().size(), raw.size().transposed());

    // A click on another thumb shows that thumb.
    browser->EvaluateThumbClick(b, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5), HitPicture);
    // The click reuses the open window instead of making a second one.
    EXPECT_EQ(browser->InfoForm(), f);
    EXPECT_EQ(f->CurrentFileName(), second);
    EXPECT_EQ(f->Edit_FileName->text(), QStringLiteral("second.jpg"));

    // The view drops every thumb while a load for the second one may still run: the window
    // keeps what it shows, and shows the second picture when its load ends.
    browser->ClearThumbs_All();
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return LoadDone(*f); }));
    QImage secondRaw;
    ASSERT_TRUE(secondRaw.load(second));
    EXPECT_EQ(f->IEPreview->Picture().size(), secondRaw.size());
    // The name comes from the window's own record, as the thumb it was taken from is gone.
    EXPECT_EQ(f->Files().Rcd(0)->FileName(), second);

    // Closing keeps the size for the next window and forgets this one.
    // (The window's layout may hold it wider than asked, by the fonts at hand.)
    f->resize(std::max(500, f->minimumSizeHint().width()) + 7, 380);
    // The width the window really took, which may differ from the one requested.
    const int keptWidth = f->width();
    f->close();
    EXPECT_EQ(closed, 1);
    EXPECT_FALSE(browser->InfoFormOpened());
    // The browser forgets the window as soon as it closes, before the deferred deletion has freed
    // it.
    EXPECT_EQ(browser->InfoForm(), nullptr);
    EXPECT_TRUE(browser->InfoForm_Status().Defined);
    EXPECT_EQ(browser->InfoForm_Status().W, keptWidth);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(InfoWindow, ChangingTheTagListsClosesTheWindow)
{
    const QString file = Copy("exif-samples/jpg/Canon_40D.jpg", "a.jpg");
    auto browser = std::make_unique<TThumbsBrowser>();
    browser->finishSetup();
    TThumbEx* a = AddFileThumb(*browser, file);
    browser->SelectThumb(a, true);
    // Called without a thumb, it takes the selected one, which is why the thumb is selected first.
    browser->ShowInfo();
    ASSERT_TRUE(browser->InfoFormOpened());
    // The list is set to its own present value: being set is enough to close the window, whether
    // or not anything differs.
    browser->MetaData_Options()->SetFields_Exif(browser->MetaData_Options()->Fields_Exif());
    // Already closed when the setter returns; no events have to be processed first.
    EXPECT_FALSE(browser->InfoFormOpened());
    EXPECT_EQ(browser->InfoForm(), nullptr);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(InfoWindow, TheViewFollowsARenameAndTheNextWindowTakesTheLastSize)
{
    const QString file = Copy("exif-samples/jpg/Canon_40D.jpg", "old.jpg");
    auto browser = std::make_unique<TThumbsBrowser>();
    browser->finishSetup();
    // With the monitor off, the view can learn of the new name only from the window, not from a
    // folder change.
    ASSERT_FALSE(browser->FolderMonitor_Active());
    TThumbEx* thumb = AddFileThumb(*browser, file);
    browser->ShowInfo(thumb);
    TThumbsbrowser_InfoForm* f = browser->InfoForm();
    ASSERT_NE(f, nullptr);
    TypeName(*f, QStringLiteral("new.jpg"));
    f->Button_saveClick();
    const QString renamed = dir.path() + "/new.jpg";
    ASSERT_TRUE(QFileInfo::exists(renamed));
    // The existing thumb takes the new name, so pointers to it and its place in the view stay as
    // they were.
    EXPECT_EQ(thumb->SourceFileName(), renamed);
    EXPECT_EQ(browser->GetThumbIdxbyFileName(renamed), 0);
    // The old name must no longer find anything, or the view would hold an entry for a file that
    // is gone.
    EXPECT_EQ(browser->GetThumbIdxbyFileName(file), -1);

    f->resize(640, 430);
    f->close();
    // Frees the first window before the second is made, so the size below can only come from what
    // the browser remembered.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    browser->ShowInfo(thumb);
    TThumbsbrowser_InfoForm* next = browser->InfoForm();
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->size(), QSize(640, 430));
    EXPECT_EQ(next->CurrentFileName(), renamed);
}

// The host is declared outside the inner block so that it outlives the browser: the window has to
// disappear because the browser went, not because its parent did.
TEST_F(InfoWindow, AWindowInTheHostsPanelFillsItAndGoesWithTheBrowser)
{
    const QString file = Copy("exif-samples/jpg/Canon_40D.jpg", "a.jpg");
    QWidget host;
    host.resize(700, 500);
    QPointer<TThumbsbrowser_InfoForm> embedded;
    {
        TThumbsBrowser browser;
        browser.finishSetup();
        TThumbEx* thumb = AddFileThumb(browser, file);
        browser.ShowInfo(thumb, &host);
        embedded = browser.InfoForm();
        ASSERT_FALSE(embedded.isNull());
        EXPECT_EQ(embedded->parentWidget(), &host);
        // Inside a host panel it is an ordinary child widget without a frame of its own.
        EXPECT_FALSE(embedded->isWindow());
        EXPECT_EQ(embedded->CurrentFileName(), file);
    }
    // The window used the browser's tag model: it does not outlive the browser.
    EXPECT_TRUE(embedded.isNull());
}

TEST_F(InfoWindow, AMoviePlaysWhileTheMousePointsIntoTheViewAndStopsWithTheWindow)
{
    const QString movie = dir.path() + "/clip.avi";
    ASSERT_TRUE(TestSupport::WriteMovie(movie, 9));
    TThumbsbrowser_InfoForm& f = *NewForm();
    ASSERT_TRUE(f.Launch_FromSingleFile(movie, &tags, &options, nullptr));
    // The view first shows a frame of the movie.
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return LoadDone(f); }));
    EXPECT_TRUE(f.Label_FSize->text().isEmpty());
    // The player does not exist until the mouse first enters; opening the window on a movie shows
    // a still frame only.
    EXPECT_EQ(f.VideoView, nullptr);

    QEvent enter(QEvent::Enter);
    // The event is sent straight to the preview area, so the test needs no real pointer.
    QCoreApplication::sendEvent(f.PreviewArea, &enter);
    ASSERT_NE(f.VideoView, nullptr);
    EXPECT_EQ(f.VideoView->File(), movie);
    EXPECT_TRUE(f.VideoView->isVisible());
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(f.PreviewArea, &leave);
    // Leaving stops the playing but keeps the player, ready for the next time the mouse enters.
    EXPECT_FALSE(f.VideoView->IsPlaying());
    // Pointing in again goes on with the same movie.
    QCoreApplication::sendEvent(f.PreviewArea, &enter);
    EXPECT_EQ(f.VideoView->File(), movie);

    // Guarded, because the player is looked at after the close and might be gone by then.
    QPointer<Platform::MoviePlayer> player = f.VideoView;
    f.close();
    // The window is only scheduled for deletion, so the player still exists here; it must already
    // have stopped and let go of its file.
    ASSERT_FALSE(player.isNull());
    EXPECT_FALSE(player->IsPlaying());
    EXPECT_TRUE(player->File().isEmpty());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(InfoWindow, WithoutASelectionTheWindowOpensUnderTheLastClickedThumbInsideTheScreen)
{
    const QString file = Copy("exif-samples/jpg/Canon_40D.jpg", "a.jpg");
    auto browser = std::make_unique<TThumbsBrowser>();
    browser->finishSetup();
    browser->resize(400, 300);
    const QRect screen = browser->screen()->geometry();
    // Low on the screen: a window under the thumb would reach past the bottom edge.
    browser->move(screen.left() + 10, screen.bottom() - 320);
    browser->show();
    TThumbEx* thumb = AddFileThumb(*browser, file);
    // The click is made only so that the browser remembers this thumb as the last one clicked.
    browser->EvaluateThumbClick(thumb, Qt::LeftButton, Qt::ControlModifier, QPoint(2, 2),
                                HitOutside);
    ASSERT_EQ(browser->LastClickedThumb(), thumb);
    // With nothing selected, ShowInfo has to fall back on the last clicked thumb.
    browser->DeselectAllThumbs();
    browser->ShowInfo();
    TThumbsbrowser_InfoForm* f = browser->InfoForm();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->CurrentFileName(), file);
    const QRect frame = f->frameGeometry();
    // At least 10 pixels stay free below the window: on a screen 768 high that starts at 0, a
    // window 416 high may start at 342 at the lowest.
    EXPECT_LE(frame.top(), screen.top() + screen.height() - f->height() - 10);
    EXPECT_GE(frame.left(), screen.left());
    EXPECT_LE(frame.left(), screen.left() + screen.width() - frame.width());
}

TEST_F(InfoWindow, TheFirstWindowShowsTheValuesBesideTheDescriptionsAlsoMaximised)
{
    const QString file = Copy("exif-samples/jpg/Canon_40D.jpg", "a.jpg");
    auto browser = std::make_unique<TThumbsBrowser>();
    browser->finishSetup();
    browser->resize(600, 400);
    TThumbEx* thumb = AddFileThumb(*browser, file);
    browser->ShowInfo(thumb);
    TThumbsbrowser_InfoForm* f = browser->InfoForm();
    ASSERT_NE(f, nullptr);
    // No earlier window has left a size behind in this browser, so the built-in one applies.
    EXPECT_EQ(f->size(), QSize(560, 416));
    QTableWidget* grid = f->ExifIptcPanel1->Grid(mdft_Common);
    ASSERT_TRUE(grid->isVisible());
    ASSERT_GT(grid->rowCount(), 0);
    // The value column starts inside the table's viewport, with room to show a value.
    const auto valuesInSight = [grid] {
        // The position is relative to the viewport: zero or less would mean that the descriptions
        // in column 0 are hidden or scrolled away. A start of 150 in a viewport 260 wide leaves
        // 110 pixels, enough for the 80 asked for.
        const int start = grid->columnViewportPosition(1);
        return start > 0 && grid->viewport()->width() - start >= 80;
    };
    EXPECT_TRUE(valuesInSight()) << grid->columnViewportPosition(1) << " of "
                                 << grid->viewport()->width();

    f->showMaximized();
    // The window system may apply the new state later, so the test waits until the width has grown
    // past the initial 560.
    ASSERT_TRUE(TestSupport::WaitUntil([f] { return f->width() > 560; }));
    // Lets pending layout events reach the grid before its columns are measured again.
    QCoreApplication::processEvents();
    EXPECT_TRUE(valuesInSight()) << grid->columnViewportPosition(1) << " of "
                                 << grid->viewport()->width();
    // Both sides grew with the window.
    EXPECT_GT(f->Panel_info->width(), 300);
    EXPECT_GT(f->PreviewArea->width(), 250);
}

TEST_F(InfoWindow, ARememberedSizeLargerThanTheScreenStillOpensInsideIt)
{
    const QString file = Copy("exif-samples/jpg/Canon_40D.jpg", "a.jpg");
    auto browser = std::make_unique<TThumbsBrowser>();
    browser->finishSetup();
    browser->resize(400, 300);
    // The available area leaves out desktop panels, so it can be smaller than the full screen.
    const QRect screen = browser->screen()->availableGeometry();
    browser->move(screen.left() + 10, screen.top() + screen.height() / 2);
    browser->show();
    TThumbEx* thumb = AddFileThumb(*browser, file);

    // A window of 900 x 800 on a screen of 1024 x 768, in this screen's measure, is closed...
    browser->ShowInfo(thumb);
    ASSERT_NE(browser->InfoForm(), nullptr);
    // Keeps the proportions on any screen: 1920 x 1080 gives 1687 x 1125, narrower than the screen
    // but taller than it.
    const QSize large(screen.width() * 900 / 1024, screen.height() * 800 / 768);
    browser->InfoForm()->resize(large);
    browser->InfoForm()->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(browser->InfoForm_Status().Defined);
    // The size is remembered as it was, too tall included; it is cut down when the next window
    // opens, not when it is stored.
    ASSERT_GT(browser->InfoForm_Status().H, screen.height() - 10);

    // ...and opens again under the thumb, placed with the size it opens with.
    browser->ShowInfo(thumb);
    TThumbsbrowser_InfoForm* f = browser->InfoForm();
    ASSERT_NE(f, nullptr);
    const QRect frame = f->frameGeometry();
    EXPECT_TRUE(screen.contains(frame))
        << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
    // Besides being inside the screen, the window keeps a gap at the bottom edge.
    EXPECT_LE(frame.bottom(), screen.bottom() - 10) << frame.y() << " " << frame.height();
    // Only the height was too large, so the remembered width returns unless the screen is
    // narrower.
    EXPECT_EQ(f->width(), std::min(large.width(), screen.width()));
}

// A portable-device file is read from its device into the view, at its full size (the thumb
// holds only the device's small preview).
TEST_F(InfoWindow, ADeviceFileIsReadFromTheDevice)
{
    using TestSupport::DeviceFixture;
    // Declared before the browser, so it is destroyed after it and the device is still there while
    // the window reads from it.
    DeviceFixture phone(Platform::DeviceRole::Portable);
    ASSERT_TRUE(phone.IsValid()) << phone.Error().toStdString();
    auto browser = std::make_unique<TThumbsBrowser>();
    browser->finishSetup();
    // Keeps the browser from loading thumbs itself, so the picture waited for below comes through
    // the window.
    browser->LockLoading();
    TThumbEx* item = browser->CreateThumb(tborig_Manual, true, [&](TThumbEx* t) {
        TThumbPortableDeviceInfo info;
        // The device id and the object id together say where to read; the file name is only what
        // the user sees.
        info.DevID = phone.Id();
        info.Rcd.ID = DeviceFixture::Picture1Id();
        info.Rcd.FileName = QStringLiteral("IMG_0001.JPG");
        t->SetSourceType(st_WPDFile);
        t->SetAttachedWPDInfo(info);
        // For a device file the source name is the object's id on the device, not a path on disk.
        t->SetSourceFileName(DeviceFixture::Picture1Id());
    });
    browser->ShowInfo(item);
    TThumbsbrowser_InfoForm* f = browser->InfoForm();
    ASSERT_NE(f, nullptr);
    // Read off the main thread, once the window has shown the item.
    EXPECT_TRUE(
        TestSupport::WaitUntil([&] { return f->IEPreview->Picture().size() == QSize(64, 48); }));
}
