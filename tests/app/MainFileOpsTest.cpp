// The main window's file commands and its processor's paste of what a file manager cut, on real
// folders below the test's private home (where its trash is).

#include "AppGlobals.h"
#include "CV_GlobalObjects.h"
#include "CV_GlobalVars.h"
#include "KVRComps_ThumbsBrowser.h"
#include "KVRComps_ThumbsBrowser_ShellProcessor.h"
#include "Main.h"

#include "Clipboard.h"
#include "MainFormTestSeams.h"
#include "Prompts.h"
#include "TestSupport.h"

#include <QAction>
#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

using Platform::PromptButton;
using TestSupport::FilesBelow;

namespace {

// Each test gets its own temporary root with two pictures in Shots and an empty Dest, so tests may
// move, recycle and delete files without affecting one another. Prompts are answered from a
// script, and folders the window would show are recorded in a list.
class MainFileOps : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        src = tmp.path() + "/Shots";
        dst = tmp.path() + "/Dest";
        ASSERT_TRUE(QDir().mkpath(dst));
        ASSERT_TRUE(WriteTestPictures(src, { "a.jpg", "b.jpg" }, Qt::darkCyan));
    }

    // Shows the window on the source folder and waits for its two thumbs.
    void Open(TCV_MainForm& form)
    {
        form.SetCommandLine({ src });
        // Replaces the step that shows a folder to the user with a recorder, so a test can check
        // which folder was shown by reading the list.
        TCV_MainFormTestSeams::ShowFolder(form)
            = [this](const QString& folder) { shown << folder; };
        form.show();
        // The thumb count alone is not enough, since it can reach 2 while loading is still under
        // way; the tests need the window active and idle before they select or trigger anything.
        ASSERT_TRUE(TestSupport::WaitUntil([&] {
            return form.IsActive() && !form.fCV_BusyLoading
                && form.ThumbsBrowser1->ThumbsCount() == 2;
        }));
    }

    // Clears the selection first so that the next command acts on exactly one file, which the
    // counts in the prompts rely on. The name must still have a thumb, because the lookup goes by
    // full path and its result is passed on unchecked.
    void SelectOnly(TThumbsBrowser* b, const QString& name)
    {
        b->DeselectAllThumbs();
        b->SelectThumb(b->Thumbat(src + "/" + name), true);
    }

    AppGlobalsScope globals;
    QTemporaryDir tmp { QDir::homePath() + "/mainfileops-XXXXXX" };
    QString src, dst;
    QStringList shown;
    Platform::ScriptedPrompts prompts;
    // Declared after the prompts it refers to, so it is constructed after them and destroyed
    // before them.
    Platform::ScopedPrompts scoped { prompts };
};

} // namespace

TEST_F(MainFileOps, AFileManagersCutIsPastedThroughTheMainWindowsProcessor)
{
    TCV_MainForm form;
    Open(form);
    const QString there = tmp.path() + "/FromFileManager";
    ASSERT_TRUE(TestSupport::WriteFile(there + "/m.jpg", "m"));
    ASSERT_TRUE(TestSupport::WriteFile(there + "/n.jpg", "n"));
    auto data = std::make_unique<QMimeData>();
    // The payload is the word cut on the first line, then one encoded file URL per line with no
    // newline at the end. The leading word is what makes the paste a move instead of a copy.
    data->setData(Platform::MimeGnomeCopiedFiles,
                  "cut\n" + QUrl::fromLocalFile(there + "/m.jpg").toEncoded() + "\n"
                      + QUrl::fromLocalFile(there + "/n.jpg").toEncoded());
    // The clipboard takes ownership of the data, hence the release.
    QGuiApplication::clipboard()->setMimeData(data.release());

    TThumbsBrowserShellProcessor* p = form.ThumbsBrowserShellProcessor1;
    EXPECT_TRUE(p->SH_OP_ClipboardHasFiles());
    const auto reports = p->SH_OP_Paste_FromClipboardToFolder(dst);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(FilesBelow(dst), (QStringList { "m.jpg", "n.jpg" }));
    // An empty source folder shows that the files were moved, and the emptied clipboard below
    // means a second paste has nothing left to move.
    EXPECT_TRUE(FilesBelow(there).isEmpty());
    EXPECT_TRUE(Platform::ReadClipboardFiles().files.isEmpty());
    form.close();
}

TEST_F(MainFileOps, TheThumbsMenuCopiesToAFolderAndRecyclesTheSelection)
{
    TCV_MainForm form;
    Open(form);
    TThumbsBrowser* b = form.ThumbsBrowser1;

    b->DeselectAllThumbs();
    // The popup handler sets the enabled state of the items from the current selection, so it is
    // called again after the selection changes.
    form.PopupMenu_ThumbsPopup();
    EXPECT_FALSE(form.MenuItem_CopyToFolder->isEnabled());
    EXPECT_FALSE(form.MenuItem_RecycleToBin->isEnabled());

    SelectOnly(b, "b.jpg");
    form.PopupMenu_ThumbsPopup();
    ASSERT_TRUE(form.MenuItem_CopyToFolder->isEnabled());
    // The answer has to be queued before the trigger, because the prompt is asked and answered
    // while the command runs.
    prompts.AnswerPath(dst);
    form.MenuItem_CopyToFolder->trigger();
    EXPECT_EQ(prompts.Asked().back().caption, "Choose Destination Folder");
    EXPECT_EQ(FilesBelow(dst), QStringList { "b.jpg" });
    EXPECT_TRUE(QFileInfo::exists(src + "/b.jpg"));
    EXPECT_EQ(shown, QStringList { dst });

    SelectOnly(b, "a.jpg");
    form.PopupMenu_ThumbsPopup();
    ASSERT_TRUE(form.MenuItem_RecycleToBin->isEnabled());
    prompts.AnswerButton(PromptButton::Yes);
    form.MenuItem_RecycleToBin->trigger();
    EXPECT_EQ(prompts.Asked().back().text, "Send 1 files to Recycle Bin?");
    EXPECT_FALSE(QFileInfo::exists(src + "/a.jpg"));
    EXPECT_TRUE(QFileInfo::exists(qEnvironmentVariable("XDG_DATA_HOME") + "/Trash/files/a.jpg"));
    EXPECT_EQ(b->Thumbat(src + "/a.jpg"), nullptr);
    EXPECT_EQ(b->ThumbsCount(), 1);
    EXPECT_TRUE(prompts.Clean());

    // A copy that could not copy a file says so: here the file went before the copy.
    const QString dst2 = tmp.path() + "/dst2";
    ASSERT_TRUE(QDir().mkpath(dst2));
    SelectOnly(b, "b.jpg");
    // The file is deleted after its thumb was selected, so the selection still names a file that
    // no longer exists when the copy starts.
    ASSERT_TRUE(QFile::remove(src + "/b.jpg"));
    prompts.AnswerPath(dst2);
    form.MenuItem_CopyToFolder->trigger();
    EXPECT_TRUE(FilesBelow(dst2).isEmpty());
    ASSERT_FALSE(prompts.Asked().empty());
    EXPECT_TRUE(prompts.Asked().back().text.startsWith("1 of 1 files could not be copied"))
        << prompts.Asked().back().text.toStdString();
    EXPECT_TRUE(prompts.Asked().back().text.contains("b.jpg"));
    form.close();
}
