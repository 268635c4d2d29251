// The import road end to end: a real window (offscreen), real files, real pictures, the
// confirmation and undo windows answered by the test, messages by a script.

#include "CVProgress.h"
#include "CV_ConfirmDLG.h"
#include "DeviceFixture.h"
#include "CV_GlobalObjects.h"
#include "CV_GlobalVars.h"
#include "KVRComps_ThumbsBrowser.h"
#include "KVRComps_ThumbsBrowser_ShellProcessor.h"
#include "Main.h"

#include "DateTime.h"
#include "Devices.h"
#include "MainFormTestSeams.h"
#include "Metadata.h"
#include "MetadataPatch.h"
#include "Paths.h"
#include "Prompts.h"
#include "Shell.h"
#include "TestSupport.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

using Platform::PromptButton;

namespace {

const QString kCanon = QStringLiteral("/exif-samples/jpg/Canon_40D.jpg"); // taken 2008-05-30
const QString kNikon = QStringLiteral("/exif-samples/jpg/Nikon_D70.jpg"); // taken 2008-03-15
const QString kKodak = QStringLiteral("/exif-samples/jpg/Kodak_CX7530.jpg"); // taken 2005-08-13
const QString kNoDate = QStringLiteral("/orientation/Landscape_1.jpg"); // no EXIF date

// A picture of 32 x 64 pixels as stored (so that it turns losslessly; other sizes may not) with
// an orientation tag and an EXIF date ("yyyy:MM:dd HH:mm:ss").
void PutSynthetic(const QString& target, int orientation, const QString& taken,
                  QSize size = QSize(32, 64))
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    QByteArray jpeg;
    {
        QBuffer buffer(&jpeg);
        ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
        ASSERT_TRUE(image.save(&buffer, "JPEG", 90));
    }
    Platform::FileMetadata meta;
    ASSERT_TRUE(meta.SetExifOrientation(orientation));
    ASSERT_TRUE(meta.SetExifString("Exif.Photo.DateTimeOriginal", taken));
    QByteArray tagged;
    QString error;
    ASSERT_TRUE(Platform::WriteMetadata(jpeg, meta, true, false, tagged, &error))
        << error.toStdString();
    ASSERT_TRUE(TestSupport::WriteFile(target, tagged));
}

// A landscape picture stored on its side (orientation 6), taken 2012-07-01 10:00.
void PutTurned(const QString& target)
{
    PutSynthetic(target, 6, "2012:07:01 10:00:00");
}

QSize StoredSize(const QString& file)
{
    QImageReader reader(file);
    reader.setAutoTransform(false);
    return reader.size();
}

void Put(const QString& corpusFile, const QString& target)
{
    ASSERT_TRUE(QDir().mkpath(QFileInfo(target).path()));
    ASSERT_TRUE(QFile::copy(TestSupport::CorpusDir() + corpusFile, target)) << target.toStdString();
    QFile f(target);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite)); // copies keep the corpus' read-only mode
    f.setPermissions(f.permissions() | QFileDevice::WriteOwner);
}

using TestSupport::FilesBelow;

// A running Corvella on a source folder, importing into a destination folder.
class Import : public ::testing::Test
{
protected:
    void SetUp() override
    {
        CV_GlobalVars_Initialization();
        CV_GlobalObjects_Initialization();
        src = tmp.path() + "/Card/DCIM";
        dest = tmp.path() + "/Pictures/";
        ASSERT_TRUE(QDir().mkpath(dest));
    }
    void TearDown() override
    {
        if (form) {
            form->close();
            form.reset();
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        CV_GlobalObjects_Finalization();
        CV_GlobalVars_Finalization();
    }

    // Starts the window on the card and waits until every thumb is loaded; the drives are pinned:
    // the card is removable when asked, everything else a fixed disk.
    void Start(int expectedThumbs, bool removableCard = false)
    {
        form = std::make_unique<TCV_MainForm>();
        form->SetCommandLine({ tmp.path() + "/Card" });
        TCV_MainFormTestSeams::ExecModal(*form)
            = [this](QDialog& dialog) { return Answer(dialog); };
        TCV_MainFormTestSeams::ShowFolder(*form)
            = [this](const QString& folder) { shownFolders << folder; };
        TCV_MainFormTestSeams::ListDrives(*form) = [this, removableCard] {
            Platform::DriveInfo root;
            root.mountPoint = "/";
            root.kind = Platform::DriveKind::Fixed;
            QList<Platform::DriveInfo> drives { root };
            if (removableCard) {
                Platform::DriveInfo card;
                card.mountPoint = tmp.path() + "/Card";
                card.kind = Platform::DriveKind::Removable;
                card.removable = true;
                drives << card;
            }
            return drives;
        };
        form->show();
        ASSERT_TRUE(TestSupport::WaitUntil([&] { return form->IsActive(); }));
        ASSERT_TRUE(TestSupport::WaitUntil(
            [&] {
                if (form->ThumbsBrowser1->ThumbsCount() != expectedThumbs || form->fCV_BusyLoading
                    || form->ThumbsBrowser1->BrowsingRecursively())
                    return false;
                for (int i = 0; i < expectedThumbs; ++i)
                    if (!form->ThumbsBrowser1->Thumbat(i)->SourceHasIOParams_Basic())
                        return false;
                return true;
            },
            std::chrono::seconds(60)));
        gObserver->SetDestPath(dest);
        gObserver->SetParams_Folder_Subject("Trip");
        TTB_Shell_FolderRenameFormat folders = gObserver->Params_Folder_RenameFormat();
        folders.RenameOptions = rfd_Date_Subject;
        folders.UseExifDate = true;
        gObserver->SetParams_Folder_RenameFormat(folders);
        TTB_Shell_FileRenameFormat files = gObserver->Params_Files_RenameFormat();
        files.RenameOptions = rf_Date_Subject;
        files.UseExifDate = true;
        gObserver->SetParams_Files_RenameFormat(files);
        gObserver->SetParams_Folder_Indent(false);
    }

    // The confirmation is accepted (its plan kept); the undo window takes the next scripted
    // answer (accept when none).
    int Answer(QDialog& dialog)
    {
        if (auto* confirm = qobject_cast<TCV_ConfirmDLG_form*>(&dialog)) {
            plans << confirm->Memo1->toPlainText();
            return QDialog::Accepted;
        }
        undoTitles << dialog.windowTitle();
        const bool accept = undoAnswers.empty() || undoAnswers.front();
        if (!undoAnswers.empty())
            undoAnswers.erase(undoAnswers.begin());
        return accept ? QDialog::Accepted : QDialog::Rejected;
    }

    QTemporaryDir tmp;
    QString src;
    QString dest;
    std::unique_ptr<TCV_MainForm> form;
    QStringList plans;
    QStringList undoTitles;
    std::vector<bool> undoAnswers;
    QStringList shownFolders;
};

} // namespace

TEST(ImportRules, DestinationPathOfADateNode)
{
    const auto node = [](const QString& name, const QStringList& subs) {
        TTB_Shell_Tree_Folder_Node n;
        n.node_name = name;
        n.node_name_SubStrings = subs;
        return n;
    };
    const TTB_Shell_Tree_Folder_Node dateFirst
        = node("2016-05-12 A Subject", { "2016", "05", "12", "A Subject" });
    const TTB_Shell_Tree_Folder_Node subjectFirst
        = node("A Subject 2016-05-12", { "A Subject", "2016", "05", "12" });
    struct Case
    {
        TTB_Shell_Tree_Folder_Node node;
        bool indent;
        int maxLevel;
        QString expected;
    };
    const Case cases[] = {
        { dateFirst, true, 3, "/D/2016/05/12/A Subject/" },
        { dateFirst, true, 1, "/D/2016/05-12 A Subject/" },
        { dateFirst, true, 5, "/D/2016/05/12/A Subject/" },
        { subjectFirst, true, 1, "/D/A Subject/2016-05-12/" },
        { dateFirst, false, 3, "/D/2016-05-12 A Subject/" },
        { node("2016-05-12", {}), true, 3, "/D/2016-05-12/" }, // no pieces: the name as it is
        { node("", {}), false, 3, "/D/" },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ImportNodeDestPath("/D", c.node, c.indent, c.maxLevel), c.expected)
            << c.node.node_name.toStdString() << " M=" << c.maxLevel;
    }
}

TEST(ImportRules, EmptiedSourceFoldersGoOnlyFromFixedAndNetworkDrives)
{
    QTemporaryDir tmp;
    const QString base = tmp.path();
    for (const char* f : { "/fixed/a/b", "/fixed/full", "/net/x", "/card/DCIM/100", "/mnt" })
        ASSERT_TRUE(QDir().mkpath(base + QString::fromLatin1(f)));
    ASSERT_TRUE(TestSupport::WriteFile(base + "/fixed/full/keep.jpg", "k"));
    const auto drive = [](const QString& mount, Platform::DriveKind kind) {
        Platform::DriveInfo d;
        d.mountPoint = mount;
        d.kind = kind;
        d.removable = kind == Platform::DriveKind::Removable;
        return d;
    };
    const QList<Platform::DriveInfo> drives {
        drive("/", Platform::DriveKind::Fixed),
        drive(base + "/net", Platform::DriveKind::Network),
        drive(base + "/card", Platform::DriveKind::Removable),
        drive(base + "/mnt", Platform::DriveKind::Fixed),
    };
    const QStringList moved { base + "/fixed/a/b/1.jpg",     base + "/fixed/a/2.jpg",
                              base + "/fixed/full/3.jpg",    base + "/net/x/4.jpg",
                              base + "/card/DCIM/100/5.jpg", base + "/mnt/6.jpg" };
    EXPECT_EQ(RemoveEmptiedSourceFolders(moved, drives), 3);
    EXPECT_FALSE(QFileInfo::exists(base + "/fixed/a")); // sub-folder first, then its parent
    EXPECT_TRUE(QFileInfo::exists(base + "/fixed/full/keep.jpg"));
    EXPECT_FALSE(QFileInfo::exists(base + "/net/x"));
    EXPECT_TRUE(QFileInfo::exists(base + "/card/DCIM/100")); // removable media keep theirs
    EXPECT_TRUE(QFileInfo::exists(base + "/mnt")); // a mount point is never removed
}

TEST_F(Import, CopiesIntoExifDatedFoldersRenamedDatedAndUprightThenUndoes)
{
    Put(kCanon, src + "/100CANON/IMG_0001.JPG");
    Put(kNikon, src + "/100CANON/IMG_0002.JPG");
    Put(kNoDate, src + "/100CANON/IMG_0003.JPG");
    PutTurned(src + "/100CANON/IMG_0004.JPG");
    const QDateTime noExifDate(QDate(2015, 6, 1), QTime(12, 0));
    {
        QFile f(src + "/100CANON/IMG_0003.JPG");
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(noExifDate, QFileDevice::FileModificationTime));
    }
    Start(4);
    gObserver->SetImportMode(imCOPY);
    Platform::ScriptedPrompts prompts;
    Platform::ScopedPrompts scoped(prompts);

    // A destination that went away (a disk no longer mounted) is refused, and nothing is made.
    ASSERT_TRUE(QDir().rename(dest, tmp.path() + "/Away"));
    prompts.AnswerButton(PromptButton::Ok);
    form->Act_DoImportExecute();
    EXPECT_TRUE(form->LastImportOutcome().refused);
    EXPECT_FALSE(QFileInfo::exists(dest));
    ASSERT_TRUE(QDir().rename(tmp.path() + "/Away", dest));

    {
        // The copies of all four date folders are made durable together, by one sync.
        Platform::ShellFaultInjector syncs(Platform::ShellStep::SyncFileSystem, 0, 0);
        form->Act_DoImportExecute();
        EXPECT_EQ(syncs.Hits(), 1);
    }
    EXPECT_TRUE(prompts.Clean()) << prompts.Errors().join("; ").toStdString();
    ASSERT_EQ(plans.size(), 2);
    EXPECT_TRUE(plans[1].startsWith("You will COPY 4 (of 4) files\n4 folders will be created "
                                    "under:\n\""))
        << plans[1].toStdString();

    const QStringList imported = FilesBelow(dest);
    ASSERT_EQ(imported.size(), 4) << imported.join(", ").toStdString();
    EXPECT_TRUE(imported[0].startsWith("2008-03-15 Trip/2008-03-15")) << imported[0].toStdString();
    EXPECT_TRUE(imported[1].startsWith("2008-05-30 Trip/2008-05-30")) << imported[1].toStdString();
    EXPECT_TRUE(imported[2].startsWith("2012-07-01 Trip/2012-07-01")) << imported[2].toStdString();
    EXPECT_TRUE(imported[3].startsWith("2015-06-01 Trip/2015-06-01")) << imported[3].toStdString();
    // The copies carry the dates of their pictures; the sources stay.
    EXPECT_EQ(QFileInfo(dest + imported[1]).lastModified(),
              QDateTime(QDate(2008, 5, 30), QTime(15, 56, 1)));
    EXPECT_EQ(QFileInfo(dest + imported[3]).lastModified(), noExifDate);
    EXPECT_EQ(FilesBelow(src).size(), 4);
    // The turned picture was stored upright: landscape pixels, no turn left to apply.
    {
        QImageReader reader(dest + imported[2]);
        reader.setAutoTransform(false);
        const QSize raw = reader.size();
        EXPECT_EQ(raw, QSize(64, 32));
        EXPECT_EQ(reader.transformation(), QImageIOHandler::TransformationNone);
        // ... and it keeps the picture's date through the rewrite.
        EXPECT_EQ(QFileInfo(dest + imported[2]).lastModified(),
                  QDateTime(QDate(2012, 7, 1), QTime(10, 0)));
    }
    // The thumbs are back on the sources; the import is over.
    EXPECT_NE(form->ThumbsBrowser1->Thumbat(src + "/100CANON/IMG_0001.JPG"), nullptr);
    EXPECT_EQ(shownFolders, QStringList { dest });
    EXPECT_FALSE(form->fCV_Importing);
    EXPECT_EQ(form->Button_ok->text(), "IMPORT (copy)..");
    EXPECT_EQ(gObserver->LastImportDateTime(), gStartDate);
    EXPECT_TRUE(form->Button_Undo->isEnabled());
    EXPECT_EQ(form->fCV_UndoContainer.dstPaths.size(), 4);

    // Undo removes the copies and the folders the import made, and keeps the destination.
    form->ShowUndoDialog();
    EXPECT_EQ(undoTitles, QStringList { "Undo Import" });
    EXPECT_TRUE(FilesBelow(dest).isEmpty());
    EXPECT_TRUE(QDir(dest).isEmpty());
    EXPECT_TRUE(QFileInfo::exists(dest));
    EXPECT_EQ(FilesBelow(src).size(), 4);
    EXPECT_FALSE(form->Button_Undo->isEnabled());
}

TEST_F(Import, MoveDeletesOnlyVerifiedSourcesAndRemovesEmptiedFoldersFromFixedDisks)
{
    for (const bool removable : { false, true }) {
        SCOPED_TRACE(removable ? "removable card" : "fixed disk");
        if (form) {
            form->close();
            form.reset();
        }
        QDir(tmp.path()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(dest));
        Put(kCanon, src + "/100CANON/IMG_0001.JPG");
        Put(kKodak, src + "/100CANON/IMG_0002.JPG");
        Put(kNikon, src + "/101NIKON/DSC_0001.JPG");
        // Two pictures marked for a turn: one of the Nikon's day, one of a day of its own.
        PutSynthetic(src + "/101NIKON/DSC_0002.JPG", 1, "2008:03:15 11:00:00");
        PutSynthetic(src + "/102TURN/IMG_0001.JPG", 1, "2011:01:01 09:00:00");
        const QByteArray unturned = TestSupport::ReadFile(src + "/101NIKON/DSC_0002.JPG");
        // The folder of the Nikon's day is blocked by a file: those copies fail.
        ASSERT_TRUE(TestSupport::WriteFile(dest + "2008-03-15 Trip", "not a folder"));
        Start(5, removable);
        for (const QString& marked :
             { src + "/101NIKON/DSC_0002.JPG", src + "/102TURN/IMG_0001.JPG" })
            form->ThumbsBrowser1->RotateMarkThumb(form->ThumbsBrowser1->Thumbat(marked), tRmRight);
        gObserver->SetImportMode(imMOVE);
        Platform::ScriptedPrompts prompts;
        Platform::ScopedPrompts scoped(prompts);
        prompts.AnswerButton(PromptButton::Ok); // the count of files not imported

        form->Act_DoImportExecute();
        EXPECT_TRUE(prompts.Clean()) << prompts.Errors().join("; ").toStdString();
        ASSERT_EQ(prompts.Asked().size(), 1u);
        // Each file is named with its reason.
        const QStringList message = prompts.Asked()[0].text.split('\n');
        ASSERT_EQ(message.size(), 3) << prompts.Asked()[0].text.toStdString();
        EXPECT_EQ(message[0], "2 files could not be imported.");
        for (const QString& line : message.mid(1)) {
            EXPECT_TRUE(line.contains("101NIKON/DSC_000")
                        && line.endsWith("2008-03-15 Trip could not be created"))
                << line.toStdString();
        }
        EXPECT_EQ(form->LastImportOutcome().imported, 3);
        EXPECT_EQ(form->LastImportOutcome().skipped, 2);
        // The mark turned the imported copy; the source whose copy failed is untouched.
        const QStringList turned = FilesBelow(dest + "2011-01-01 Trip");
        ASSERT_EQ(turned.size(), 1);
        EXPECT_EQ(StoredSize(dest + "2011-01-01 Trip/" + turned[0]), QSize(64, 32));
        EXPECT_EQ(TestSupport::ReadFile(src + "/101NIKON/DSC_0002.JPG"), unturned);

        // The copied sources are gone, the failed one stays.
        EXPECT_FALSE(QFileInfo::exists(src + "/100CANON/IMG_0001.JPG"));
        EXPECT_FALSE(QFileInfo::exists(src + "/100CANON/IMG_0002.JPG"));
        EXPECT_TRUE(QFileInfo::exists(src + "/101NIKON/DSC_0001.JPG"));
        EXPECT_EQ(FilesBelow(dest + "2008-05-30 Trip").size(), 1);
        EXPECT_EQ(FilesBelow(dest + "2005-08-13 Trip").size(), 1);
        // The emptied folders go from a fixed disk and stay on a card.
        EXPECT_EQ(QFileInfo::exists(src + "/100CANON"), removable);
        EXPECT_EQ(QFileInfo::exists(src + "/102TURN"), removable);
        EXPECT_TRUE(QFileInfo::exists(src + "/101NIKON"));

        if (!removable) {
            // Undo moves the files back into their re-created folder.
            form->ShowUndoDialog();
            EXPECT_TRUE(QFileInfo::exists(src + "/100CANON/IMG_0001.JPG"));
            EXPECT_TRUE(QFileInfo::exists(src + "/100CANON/IMG_0002.JPG"));
            EXPECT_TRUE(QFileInfo::exists(src + "/102TURN/IMG_0001.JPG"));
            EXPECT_FALSE(QFileInfo::exists(dest + "2008-05-30 Trip"));
            EXPECT_FALSE(QFileInfo::exists(dest + "2005-08-13 Trip"));
        }
    }
}

// An import shows one progress window through all its steps and the date folders of its copy,
// though each of them ends at 100; the window goes when the import is done.
TEST_F(Import, AnImportKeepsOneProgressWindowThroughItsStepsAndFolders)
{
    Put(kCanon, src + "/IMG_0001.JPG");
    Put(kNikon, src + "/IMG_0002.JPG");
    Put(kKodak, src + "/IMG_0003.JPG");
    Start(3);
    gObserver->SetImportMode(imCOPY);
    Platform::ScriptedPrompts prompts;
    Platform::ScopedPrompts scoped(prompts);
    QPointer<TCVProgressForm> first;
    int steps = 0;
    int lost = 0;
    auto progress = form->ThumbsBrowserShellProcessor1->OnProgress;
    form->ThumbsBrowserShellProcessor1->OnProgress
        = [&](QObject* sender, int percent, const QString& caption) {
              progress(sender, percent, caption);
              ++steps;
              if (!first)
                  first = gProgressForm;
              if (!first || gProgressForm != first.data() || !IsProgressShown())
                  ++lost;
          };
    form->Act_DoImportExecute();
    EXPECT_TRUE(prompts.Clean()) << prompts.Errors().join("; ").toStdString();
    EXPECT_EQ(FilesBelow(dest).size(), 3);
    EXPECT_EQ(steps, 6); // three copies, then three pictures looked at for their orientation
    EXPECT_EQ(lost, 0);
    EXPECT_FALSE(IsProgressShown());
}

TEST_F(Import, EscBetweenFilesAbortsDeletesNothingAndOffersUndo)
{
    Put(kCanon, src + "/IMG_0001.JPG");
    Put(kCanon, src + "/IMG_0002.JPG");
    Put(kCanon, src + "/IMG_0003.JPG");
    Start(3);
    gObserver->SetImportMode(imMOVE);
    Platform::ScriptedPrompts prompts;
    Platform::ScopedPrompts scoped(prompts);
    prompts.AnswerButton(PromptButton::Ok); // "aborted"
    undoAnswers = { false }; // the undo offered after the abort is declined at first

    // Esc is pressed once the first file is copied.
    bool pressed = false;
    auto progress = form->ThumbsBrowserShellProcessor1->OnProgress;
    form->ThumbsBrowserShellProcessor1->OnProgress
        = [&](QObject* sender, int percent, const QString& caption) {
              if (!pressed && percent < 100) {
                  pressed = true;
                  QCoreApplication::postEvent(
                      form.get(), new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
              }
              progress(sender, percent, caption);
          };

    form->Act_DoImportExecute();
    EXPECT_TRUE(prompts.Clean()) << prompts.Errors().join("; ").toStdString();
    ASSERT_EQ(prompts.Asked().size(), 1u);
    EXPECT_EQ(prompts.Asked()[0].text, "aborted");
    EXPECT_EQ(undoTitles, QStringList { "Undo Import (Import was Aborted)" });
    EXPECT_TRUE(shownFolders.isEmpty());
    // Nothing was deleted; one copy was made and is on record.
    EXPECT_EQ(FilesBelow(src).size(), 3);
    EXPECT_EQ(FilesBelow(dest).size(), 1);
    ASSERT_EQ(form->fCV_UndoContainer.dstnames.size(), 1);
    EXPECT_EQ(form->Button_ok->text(), "IMPORT (move)..");
    EXPECT_TRUE(form->Button_Undo->isEnabled());

    // Later, from the menu: the plain caption, and the copy goes.
    form->ShowUndoDialog();
    EXPECT_EQ(undoTitles.last(), "Undo Import");
    EXPECT_TRUE(QDir(dest).isEmpty());
    EXPECT_EQ(FilesBelow(src).size(), 3);
}

// Esc while a batch of copies is being written, before any of it is told: none of the batch
// takes its name, no source goes, and the file whose copy had failed is named at the end.
TEST_F(Import, EscWhileABatchIsWrittenTakesItBackAndNamesTheFileThatFailed)
{
    Put(kCanon, src + "/IMG_0001.JPG");
    Put(kCanon, src + "/IMG_0002.JPG");
    Put(kCanon, src + "/IMG_0003.JPG");
    Start(3);
    ASSERT_TRUE(QFile::remove(src + "/IMG_0002.JPG")); // gone since it was browsed
    gObserver->SetImportMode(imMOVE);
    Platform::ScriptedPrompts prompts;
    Platform::ScopedPrompts scoped(prompts);
    prompts.AnswerButton(PromptButton::Ok); // "aborted"
    prompts.AnswerButton(PromptButton::Ok); // the closing message
    {
        // Esc is pressed while the third file is written (the second could not be read).
        Platform::ShellFaultInjector pressEsc(Platform::ShellStep::Utimens, 0, 2, [&] {
            QCoreApplication::postEvent(
                form.get(), new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
        });
        form->Act_DoImportExecute();
    }
    EXPECT_TRUE(prompts.Clean()) << prompts.Errors().join("; ").toStdString();
    ASSERT_EQ(prompts.Asked().size(), 2u);
    EXPECT_EQ(prompts.Asked()[0].text, "aborted");
    EXPECT_TRUE(prompts.Asked()[1].text.startsWith("1 file could not be imported.\n"))
        << prompts.Asked()[1].text.toStdString();
    EXPECT_TRUE(prompts.Asked()[1].text.contains("IMG_0002.JPG"));
    EXPECT_EQ(form->LastImportOutcome().imported, 0);
    EXPECT_EQ(form->LastImportOutcome().skipped, 1);
    EXPECT_EQ(FilesBelow(src), (QStringList { "IMG_0001.JPG", "IMG_0003.JPG" }));
    EXPECT_TRUE(
        QDir(dest).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
    EXPECT_TRUE(form->fCV_UndoContainer.IsEmpty());
    EXPECT_FALSE(form->fCV_Importing);
}

TEST_F(Import, TakesTheSelectedFilesWhenNoneIsCheckedAndHoldsAHandOverUntilTheEnd)
{
    Put(kCanon, src + "/IMG_0001.JPG");
    Put(kNikon, src + "/IMG_0002.JPG");
    Put(kKodak, src + "/IMG_0003.JPG");
    ASSERT_TRUE(QDir().mkpath(tmp.path() + "/Other"));
    Start(3);
    gObserver->SetImportMode(imCOPY);
    gObserver->SetOptions_TB_ShowCheckBoxes(true);
    form->ThumbsBrowser1->CheckMarkAllThumbs(false);
    form->ThumbsBrowser1->DeselectAllThumbs();
    Platform::ScriptedPrompts prompts;
    Platform::ScopedPrompts scoped(prompts);

    // Nothing chosen at all.
    prompts.AnswerButton(PromptButton::Ok);
    form->Act_DoImportExecute();
    ASSERT_EQ(prompts.Asked().size(), 1u);
    EXPECT_EQ(prompts.Asked()[0].text, "You did not choose any file to import");
    EXPECT_TRUE(plans.isEmpty());

    // Two selected, none checked: OK checks the two and imports exactly them.
    form->ThumbsBrowser1->SelectThumb(form->ThumbsBrowser1->Thumbat(src + "/IMG_0001.JPG"), true);
    form->ThumbsBrowser1->SelectThumb(form->ThumbsBrowser1->Thumbat(src + "/IMG_0003.JPG"), true);
    prompts.AnswerButton(PromptButton::Ok);
    // A second start hands a folder over while the import runs: it waits for the end.
    bool handedOver = false;
    QString sourceDuringImport;
    auto progress = form->ThumbsBrowserShellProcessor1->OnProgress;
    form->ThumbsBrowserShellProcessor1->OnProgress
        = [&](QObject* sender, int percent, const QString& caption) {
              if (!handedOver) {
                  handedOver = true;
                  form->WMCopyData(BuildHandOverText({ tmp.path() + "/Other" }));
                  sourceDuringImport = gObserver->SrcPath();
              }
              progress(sender, percent, caption);
          };
    form->Act_DoImportExecute();
    EXPECT_TRUE(prompts.Clean()) << prompts.Errors().join("; ").toStdString();
    EXPECT_EQ(prompts.Asked()[1].text,
              "There are no Files marked with CheckBoxes for Import. Do you want to Import the "
              "Selected Files instead?");
    ASSERT_EQ(plans.size(), 1);
    EXPECT_TRUE(plans[0].startsWith("You will COPY 2 (of 3) files")) << plans[0].toStdString();
    const QStringList imported = FilesBelow(dest);
    ASSERT_EQ(imported.size(), 2) << imported.join(", ").toStdString();
    EXPECT_TRUE(imported[0].startsWith("2005-08-13 Trip/"));
    EXPECT_TRUE(imported[1].startsWith("2008-05-30 Trip/"));

    ASSERT_TRUE(handedOver);
    EXPECT_EQ(sourceDuringImport, src + "/");
    EXPECT_EQ(gObserver->SrcPath(), tmp.path() + "/Other/");
}

// Camera items in view, as the camera page shows them (their thumbs made directly).
void ShowCameraItems(TThumbsBrowser* browser, const TestSupport::DeviceFixture& camera,
                     const QStringList& ids)
{
    browser->ClearThumbs_All();
    for (const QString& id : ids) {
        browser->CreateThumb(tborig_Manual, true, [&](TThumbEx* t) {
            t->SetSourceType(st_WIA);
            t->SetAttachedWIAItem({ camera.Id(), id });
            t->SetSourceFileName(id);
            t->SetSourceFileDate(*Platform::FromQDateTime(TestSupport::DeviceFixture::Taken()));
            t->SetSourceFileSize(QFileInfo(camera.PathOf(id)).size());
        });
    }
}

TEST_F(Import, FromACameraACopyAndAMoveFillTheDateTreeAndTheCameraKeepsWhatWasNotMoved)
{
    using TestSupport::DeviceFixture;
    ASSERT_TRUE(QDir().mkpath(src));
    Start(0);
    DeviceFixture camera(Platform::DeviceRole::Camera);
    ASSERT_TRUE(camera.IsValid()) << camera.Error().toStdString();
    Platform::ScriptedPrompts prompts;
    Platform::ScopedPrompts scoped(prompts);
    form->PageControl_BrowseMode->setCurrentIndex(1);
    ASSERT_EQ(gObserver->BrowseMode(), bmWIA);
    const QStringList ids { DeviceFixture::Picture1Id(), DeviceFixture::Picture2Id(),
                            DeviceFixture::SubPictureId() };

    // A copy: every item lands in the tree of its day, the camera keeps everything, and the
    // thumbs stand for the camera items again.
    gObserver->SetImportMode(imCOPY);
    ShowCameraItems(form->ThumbsBrowser1, camera, ids);
    form->Act_DoImportExecute();
    EXPECT_TRUE(prompts.Clean()) << prompts.Errors().join("; ").toStdString();
    EXPECT_TRUE(prompts.Asked().empty());
    QStringList imported = FilesBelow(dest);
    ASSERT_EQ(imported.size(), 3) << imported.join(", ").toStdString();
    for (const QString& f : imported)
        EXPECT_TRUE(f.startsWith("2016-05-14 Trip/")) << f.toStdString();
    for (const QString& id : ids)
        EXPECT_TRUE(QFileInfo::exists(camera.PathOf(id))) << id.toStdString();
    ASSERT_EQ(form->ThumbsBrowser1->ThumbsCount(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(form->ThumbsBrowser1->Thumbat(i)->SourceType(), st_WIA);
    EXPECT_TRUE(form->fCV_UndoContainer.IsEmpty());

    // A move of two checked items: they leave the camera and the view; the camera holds
    // exactly the items not moved.
    gObserver->SetImportMode(imMOVE);
    gObserver->SetOptions_TB_ShowCheckBoxes(true);
    ShowCameraItems(form->ThumbsBrowser1, camera, ids);
    form->ThumbsBrowser1->CheckMarkAllThumbs(true);
    form->ThumbsBrowser1->CheckThumb(form->ThumbsBrowser1->Thumbat(2), false);
    form->Act_DoImportExecute();
    EXPECT_TRUE(prompts.Clean()) << prompts.Errors().join("; ").toStdString();
    imported = FilesBelow(dest);
    EXPECT_EQ(imported.size(), 5) << imported.join(", ").toStdString();
    EXPECT_FALSE(QFileInfo::exists(camera.PathOf(ids[0])));
    EXPECT_FALSE(QFileInfo::exists(camera.PathOf(ids[1])));
    EXPECT_TRUE(QFileInfo::exists(camera.PathOf(ids[2])));
    EXPECT_TRUE(QFileInfo::exists(camera.PathOf(DeviceFixture::DeeperPictureId())));
    ASSERT_EQ(form->ThumbsBrowser1->ThumbsCount(), 1);
    EXPECT_EQ(form->ThumbsBrowser1->Thumbat(0)->SourceFileName(), ids[2]);
    EXPECT_TRUE(form->fCV_UndoContainer.IsEmpty());
    // The status line shows what is left: the one item, not checked.
    EXPECT_EQ(form->StatusPanel0->text(), ImportStatusText(imMOVE, 0, 1, 0));
}

TEST_F(Import, ACameraThatGoesAwayEndsTheImportAndTheFilesDoneStay)
{
    using TestSupport::DeviceFixture;
    ASSERT_TRUE(QDir().mkpath(src));
    Start(0);
    form->PageControl_BrowseMode->setCurrentIndex(1);
    const QStringList ids { DeviceFixture::Picture1Id(), DeviceFixture::Picture2Id(),
                            DeviceFixture::SubPictureId() };
    for (const TCV_ImportMode mode : { imMOVE, imCOPY }) {
        SCOPED_TRACE(mode == imMOVE ? "move" : "copy");
        ASSERT_TRUE(QDir(dest).removeRecursively() && QDir().mkpath(dest));
        DeviceFixture camera(Platform::DeviceRole::Camera);
        ASSERT_TRUE(camera.IsValid()) << camera.Error().toStdString();
        Platform::ScriptedPrompts prompts;
        Platform::ScopedPrompts scoped(prompts);
        prompts.AnswerButton(PromptButton::Ok); // the closing message
        gObserver->SetImportMode(mode);
        ShowCameraItems(form->ThumbsBrowser1, camera, ids);
        // The camera stops answering once the first item is done: for a copy after its
        // transfer, for a move (whose items leave the camera once all their copies are durable)
        // after its deletion.
        int copies = 0;
        bool gone = false;
        Platform::SetDeviceFaultHook([&](const QString& op, const QString&) {
            if (op == QLatin1String("copy") && ++copies > 1 && mode == imCOPY)
                gone = true;
            const bool allowed = !gone;
            if (op == QLatin1String("delete"))
                gone = true;
            return allowed;
        });

        form->Act_DoImportExecute();
        Platform::SetDeviceFaultHook({});
        EXPECT_TRUE(prompts.Clean()) << prompts.Errors().join("; ").toStdString();
        ASSERT_EQ(prompts.Asked().size(), 1u);
        const QString message = prompts.Asked()[0].text;
        EXPECT_TRUE(message.contains("The camera or device was disconnected"))
            << message.toStdString();
        EXPECT_TRUE(message.contains("2 files could not be imported")) << message.toStdString();
        EXPECT_EQ(FilesBelow(dest).size(), 1);
        EXPECT_EQ(QFileInfo::exists(camera.PathOf(ids[0])), mode == imCOPY);
        EXPECT_TRUE(QFileInfo::exists(camera.PathOf(ids[1])));
        EXPECT_TRUE(QFileInfo::exists(camera.PathOf(ids[2])));
    }
}

TEST_F(Import, EscOnTheClosingMessageLeavesAFinishedImportFinished)
{
    Put(kCanon, src + "/IMG_0001.JPG");
    Put(kNikon, src + "/IMG_0002.JPG");
    // The folder of the Nikon's day is blocked by a file: that copy fails, and the closing
    // message says so.
    ASSERT_TRUE(TestSupport::WriteFile(dest + "2008-03-15 Trip", "not a folder"));
    Start(2);
    gObserver->SetImportMode(imMOVE);
    Platform::ScriptedPrompts prompts;
    Platform::ScopedPrompts scoped(prompts);
    prompts.AnswerCancel(); // the message is closed with Esc
    prompts.WhileShown = [&](const Platform::PromptRecord&) {
        QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QCoreApplication::sendEvent(form.get(), &esc);
    };

    form->Act_DoImportExecute();
    prompts.WhileShown = nullptr;
    EXPECT_TRUE(prompts.Clean()) << prompts.Errors().join("; ").toStdString();
    ASSERT_EQ(prompts.Asked().size(), 1u);
    EXPECT_TRUE(prompts.Asked()[0].text.startsWith("1 file could not be imported."));
    // Finished, not aborted: no undo offered, the result shown, the move done.
    EXPECT_TRUE(undoTitles.isEmpty());
    EXPECT_EQ(shownFolders, QStringList { dest });
    EXPECT_FALSE(QFileInfo::exists(src + "/IMG_0001.JPG"));
    EXPECT_TRUE(QFileInfo::exists(src + "/IMG_0002.JPG"));
    EXPECT_EQ(FilesBelow(dest + "2008-05-30 Trip").size(), 1);
    EXPECT_TRUE(form->Button_Undo->isEnabled());
    EXPECT_FALSE(form->fCV_Importing);
}

TEST_F(Import, OnlyCheckedThumbsInViewAreFilesToImport)
{
    Put(kCanon, src + "/IMG_0001.JPG");
    Put(kNikon, src + "/IMG_0002.JPG");
    ASSERT_TRUE(QDir().mkpath(tmp.path() + "/Empty"));
    Start(2);
    gObserver->SetOptions_TB_ShowCheckBoxes(true);
    form->ThumbsBrowser1->CheckMarkAllThumbs(true);

    // An empty folder after the full one: the checked thumbs wait in the navigation memory.
    form->SetSourceFolder(tmp.path() + "/Empty");
    ASSERT_TRUE(TestSupport::WaitUntil(
        [&] {
            return form->ThumbsBrowser1->ThumbsCount() == 0 && !form->fCV_BusyLoading
                && !form->ThumbsBrowser1->BrowsingRecursively()
                && form->Panel_ThumbsReady->text() == "Ready";
        },
        std::chrono::seconds(30)));
    ASSERT_GT(form->ThumbsBrowser1->CheckedCount(), 0);
    Platform::ScriptedPrompts prompts;
    Platform::ScopedPrompts scoped(prompts);
    prompts.AnswerButton(PromptButton::Ok);

    form->Act_DoImportExecute();
    EXPECT_TRUE(prompts.Clean()) << prompts.Errors().join("; ").toStdString();
    ASSERT_EQ(prompts.Asked().size(), 1u);
    EXPECT_EQ(prompts.Asked()[0].text, "You did not choose any file to import");
    EXPECT_TRUE(plans.isEmpty());
    EXPECT_TRUE(FilesBelow(dest).isEmpty());
}

TEST_F(Import, NamesTheRulesCannotMakeAreToldInThePlanAndPerFile)
{
    Put(kCanon, src + "/IMG_0001.JPG");
    Put(kNikon, src + "/IMG_0002.JPG");
    Start(2);
    gObserver->SetImportMode(imCOPY);
    const QString tooLong(300, QLatin1Char('s'));

    struct Case
    {
        const char* what;
        TTB_Shell_FolderRenameOptions folderRule;
        QString folderSubject;
        QString folderDateFormat; // "" keeps the rule's own
        QString fileSubject;
        QString reason;
    };
    const Case cases[] = {
        { "file subject too long", rfd_Date_Subject, "Trip", "", tooLong,
          "The file name the file rule makes is longer than 255 bytes" },
        { "folder subject too long", rfd_Subject, tooLong, "", "",
          "The folder subject is longer than 255 bytes" },
        { "date format gives '..'", rfd_Date_Subject, "", "'..'", "",
          "The folder name the folder rule makes is \"..\"" },
    };
    const TTB_Shell_FolderRenameFormat folderRule = gObserver->Params_Folder_RenameFormat();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        plans.clear();
        shownFolders.clear();
        TTB_Shell_FolderRenameFormat folders = folderRule;
        folders.RenameOptions = c.folderRule;
        if (!c.folderDateFormat.isEmpty())
            folders.DateFormat = c.folderDateFormat;
        gObserver->SetParams_Folder_RenameFormat(folders);
        gObserver->SetParams_Folder_Subject(c.folderSubject);
        gObserver->SetParams_Files_Subject(c.fileSubject);
        Platform::ScriptedPrompts prompts;
        Platform::ScopedPrompts scoped(prompts);
        prompts.AnswerButton(PromptButton::Ok);

        form->Act_DoImportExecute();
        EXPECT_TRUE(prompts.Clean()) << prompts.Errors().join("; ").toStdString();
        // The plan says it before anything is done...
        ASSERT_EQ(plans.size(), 1);
        EXPECT_TRUE(plans[0].endsWith("\n2 files cannot be named by these rules and will not be "
                                      "imported:\n  "
                                      + c.reason + " (2)"))
            << plans[0].toStdString();
        // ...and the import names each file with its reason; nothing lands anywhere else.
        ASSERT_EQ(prompts.Asked().size(), 1u);
        QStringList message = prompts.Asked()[0].text.split('\n');
        ASSERT_EQ(message.size(), 3) << prompts.Asked()[0].text.toStdString();
        EXPECT_EQ(message.takeFirst(), "2 files could not be imported.");
        message.sort();
        EXPECT_EQ(message,
                  (QStringList { "  " + src + "/IMG_0001.JPG: " + c.reason,
                                 "  " + src + "/IMG_0002.JPG: " + c.reason }));
        EXPECT_EQ(form->LastImportOutcome().imported, 0);
        EXPECT_EQ(form->LastImportOutcome().skipped, 2);
        EXPECT_TRUE(FilesBelow(dest).isEmpty()) << FilesBelow(dest).join(", ").toStdString();
        EXPECT_EQ(FilesBelow(src).size(), 2);
    }
}

// A move that empties a sub-folder of a card removes that folder; the undo makes it again, and
// the view is as it was before the import: every file back with its thumb, every folder watched,
// the status line as before.
TEST_F(Import, AnUndoAfterAMoveThatEmptiedASubFolderShowsEveryFileAgain)
{
    KVRComps_ThumbsBrowser_FolderMonitor_Initialization();
    const auto monitorGoes
        = qScopeGuard([] { KVRComps_ThumbsBrowser_FolderMonitor_Finalization(); });
    PutSynthetic(src + "/100CANON/IMG_0001.JPG", 1, "2012:07:01 10:00:00");
    PutSynthetic(src + "/100CANON/IMG_0002.JPG", 1, "2012:07:01 11:00:00");
    PutSynthetic(src + "/101CANON/IMG_0003.JPG", 1, "2012:07:02 10:00:00");
    Start(3);
    TThumbsBrowser* b = form->ThumbsBrowser1;
    ASSERT_TRUE(b->FolderMonitor_IsFolderWatched(src + "/101CANON/"));
    gObserver->SetImportMode(imMOVE);
    gObserver->SetOptions_TB_ShowCheckBoxes(true);
    b->CheckMarkAllThumbs(true);
    for (const char* name : { "/100CANON/IMG_0001.JPG", "/100CANON/IMG_0002.JPG" })
        b->CheckThumb(b->Thumbat(src + name), false);
    gObserver->GenerateMainEvent(true);
    const QString statusBefore = form->StatusPanel0->text();
    EXPECT_EQ(statusBefore, ImportStatusText(imMOVE, 1, 3, 1));
    Platform::ScriptedPrompts prompts;
    Platform::ScopedPrompts scoped(prompts);

    form->Act_DoImportExecute();
    ASSERT_EQ(form->LastImportOutcome().imported, 1);
    ASSERT_FALSE(QFileInfo::exists(src + "/101CANON")); // emptied on a fixed disk: gone
    ASSERT_EQ(b->ThumbsCount(), 2);
    EXPECT_EQ(form->StatusPanel0->text(), ImportStatusText(imMOVE, 0, 2, 0));

    form->ShowUndoDialog();
    EXPECT_TRUE(prompts.Clean()) << prompts.Errors().join("; ").toStdString();
    ASSERT_TRUE(QFileInfo::exists(src + "/101CANON/IMG_0003.JPG"));
    EXPECT_TRUE(FilesBelow(dest).isEmpty()) << FilesBelow(dest).join(", ").toStdString();
    ASSERT_TRUE(TestSupport::WaitUntil(
        [&] {
            return b->ThumbsCount() == 3 && !form->fCV_BusyLoading && !b->BrowsingRecursively()
                && form->Panel_ThumbsReady->text() == "Ready";
        },
        std::chrono::seconds(30)))
        << b->ThumbsCount() << " " << form->Panel_ThumbsReady->text().toStdString();
    EXPECT_NE(b->Thumbat(src + "/101CANON/IMG_0003.JPG"), nullptr);
    EXPECT_TRUE(b->FolderMonitor_IsFolderWatched(src + "/101CANON/"));
    EXPECT_TRUE(b->FolderMonitor_IsFolderWatched(src + "/100CANON/"));
    // The file put back is checked, as every thumb is when it comes.
    EXPECT_EQ(form->StatusPanel0->text(), statusBefore);

    // The re-made folder's changes reach the view again.
    PutSynthetic(src + "/101CANON/IMG_0004.JPG", 1, "2012:07:02 11:00:00");
    EXPECT_TRUE(
        TestSupport::WaitUntil([&] { return b->ThumbsCount() == 4; }, std::chrono::seconds(30)))
        << b->ThumbsCount();
}

TEST(ImportRules, TheClosingMessageNamesTheFirstTenFilesOfEachList)
{
    const auto notes = [](int count, const QString& reason) {
        std::vector<TCV_ImportFileNote> list;
        for (int i = 1; i <= count; ++i)
            list.push_back(
                { QStringLiteral("/dest/IMG_%1.JPG").arg(i, 4, 10, QLatin1Char('0')), reason });
        return list;
    };
    const auto named = [](int count, const QString& reason) {
        QStringList lines;
        for (int i = 1; i <= count; ++i)
            lines << QStringLiteral("  /dest/IMG_%1.JPG: %2")
                         .arg(i, 4, 10, QLatin1Char('0'))
                         .arg(reason);
        return lines;
    };
    const QString turn
        = QStringLiteral("The picture's size does not allow this lossless transform.");
    const QString head
        = QStringLiteral("%1 pictures kept their orientation tag instead of being turned upright:");
    struct Row
    {
        int kept;
        QStringList expected;
    };
    const Row rows[] = {
        { 1,
          QStringList { "1 picture kept its orientation tag instead of being turned upright:" }
              + named(1, turn) },
        { 10, QStringList { head.arg(10) } + named(10, turn) },
        { 12, QStringList { head.arg(12) } + named(10, turn) + QStringList { "  and 2 more." } },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.kept);
        TCV_ImportOutcome outcome;
        outcome.keptTag = notes(row.kept, turn);
        EXPECT_EQ(ImportProblemsText(outcome).split('\n'), row.expected);
    }
    // The files not imported are named the same way.
    TCV_ImportOutcome outcome;
    outcome.skipped = 11;
    outcome.notImported = notes(11, "Not copied");
    EXPECT_EQ(ImportProblemsText(outcome).split('\n'),
              QStringList { "11 files could not be imported." } + named(10, "Not copied")
                  + QStringList { "  and 1 more." });
    // The files a move left because their type is not read: by name alone.
    TCV_ImportOutcome moved;
    moved.notRead = notes(12, QString());
    QStringList left;
    for (const QString& line : named(10, QString()))
        left << line.chopped(2); // no ": reason"
    EXPECT_EQ(ImportProblemsText(moved).split('\n'),
              QStringList { "12 files in the imported folders were not taken because their type "
                            "is not read; they stay where they are:" }
                  + left + QStringList { "  and 2 more." });
}

TEST_F(Import, TheClosingMessageCountsThePicturesThatKeptTheirOrientationTag)
{
    // 33 x 50 pixels cannot be turned a quarter without loss; 32 x 64 can.
    PutSynthetic(src + "/IMG_0001.JPG", 6, "2012:07:01 10:00:00", QSize(33, 50));
    PutSynthetic(src + "/IMG_0002.JPG", 6, "2012:07:01 11:00:00");
    Start(2);
    gObserver->SetImportMode(imCOPY);
    Platform::ScriptedPrompts prompts;
    Platform::ScopedPrompts scoped(prompts);
    prompts.AnswerButton(PromptButton::Ok);

    form->Act_DoImportExecute();
    EXPECT_TRUE(prompts.Clean()) << prompts.Errors().join("; ").toStdString();
    ASSERT_EQ(prompts.Asked().size(), 1u);
    const QStringList message = prompts.Asked()[0].text.split('\n');
    ASSERT_EQ(message.size(), 2) << prompts.Asked()[0].text.toStdString();
    EXPECT_EQ(message[0], "1 picture kept its orientation tag instead of being turned upright:");
    // The kept picture by name: the copy of the one that cannot be turned.
    EXPECT_TRUE(message[1].startsWith("  " + dest)) << message[1].toStdString();
    EXPECT_TRUE(message[1].endsWith(": The picture's size does not allow this lossless transform."))
        << message[1].toStdString();
    EXPECT_EQ(form->LastImportOutcome().imported, 2);
    const QStringList imported = FilesBelow(dest);
    ASSERT_EQ(imported.size(), 2) << imported.join(", ").toStdString();
    // The kept one still shows upright by its tag; the other was turned.
    QStringList stored;
    for (const QString& file : imported)
        stored << QStringLiteral("%1x%2")
                      .arg(StoredSize(dest + file).width())
                      .arg(StoredSize(dest + file).height());
    stored.sort();
    EXPECT_EQ(stored, (QStringList { "33x50", "64x32" }));
}

// Undoing a move gives back each picture the import turned upright as the camera wrote it: its
// orientation tag, its decoded pixels and its metadata as before (the file's bytes may differ:
// the turns are lossless, not byte for byte). A copy changed since the import cannot be turned
// back: it goes back upright, and the undo's message names it.
namespace {

// Holds the first picture turn a processor starts, as a read stuck in a damaged file would hold
// it, until released; the release waits until that turn has ended.
class HeldTurn
{
public:
    explicit HeldTurn(TThumbsBrowserShellProcessor& p)
    {
        p.BeforeTurn = [this](const QString& file) {
            std::unique_lock<std::mutex> lock(mutex);
            if (!file_.isEmpty())
                return;
            file_ = file;
            changed.wait(lock, [this] { return released; });
        };
        p.AfterTurn = [this](const QString& file) {
            std::lock_guard<std::mutex> lock(mutex);
            if (file == file_)
                ended = true;
            changed.notify_all();
        };
    }
    ~HeldTurn() { Release(); }
    QString File()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return file_;
    }
    void Release()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            released = true;
        }
        changed.notify_all();
        std::unique_lock<std::mutex> lock(mutex);
        if (!file_.isEmpty())
            changed.wait(lock, [this] { return ended; });
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    QString file_;
    bool released = false;
    bool ended = false;
};

} // namespace

// The import never waits on a turn that does not end: past the time limit the picture is left as
// it was (still upright by its tag) and named at the end, and the held turn writes nothing.
TEST_F(Import, ATurnThatDoesNotEndIsGivenUpAndTheImportEnds)
{
    PutSynthetic(src + "/IMG_0001.JPG", 6, "2012:07:01 10:00:00");
    PutSynthetic(src + "/IMG_0002.JPG", 6, "2012:07:01 11:00:00");
    Start(2);
    gObserver->SetImportMode(imCOPY);
    Platform::ScriptedPrompts prompts;
    Platform::ScopedPrompts scoped(prompts);
    prompts.AnswerButton(PromptButton::Ok);
    form->ThumbsBrowserShellProcessor1->TurnTimeLimit = std::chrono::seconds(5);
    HeldTurn held(*form->ThumbsBrowserShellProcessor1);

    form->Act_DoImportExecute();
    EXPECT_FALSE(form->fCV_Importing);
    EXPECT_EQ(form->LastImportOutcome().imported, 2);
    ASSERT_FALSE(held.File().isEmpty());
    const QByteArray copy = TestSupport::ReadFile(held.File());
    EXPECT_TRUE(prompts.Clean()) << prompts.Errors().join("; ").toStdString();
    ASSERT_EQ(prompts.Asked().size(), 1u);
    const QStringList message = prompts.Asked()[0].text.split('\n');
    ASSERT_EQ(message.size(), 2) << prompts.Asked()[0].text.toStdString();
    EXPECT_EQ(message[0], "1 picture kept its orientation tag instead of being turned upright:");
    EXPECT_TRUE(message[1].startsWith("  " + QDir::toNativeSeparators(held.File()) + ": "))
        << message[1].toStdString();
    EXPECT_TRUE(message[1].contains("took too long")) << message[1].toStdString();
    held.Release();
    EXPECT_EQ(TestSupport::ReadFile(held.File()), copy);
    EXPECT_EQ(Platform::ReadImageInfo(held.File()).orientation, 6);
}

// Esc while the import waits on a turn ends the wait at once: the import is aborted as between
// files, and the held turn writes nothing.
TEST_F(Import, EscWhileATurnIsHeldAbortsTheImport)
{
    PutSynthetic(src + "/IMG_0001.JPG", 6, "2012:07:01 10:00:00");
    Start(1);
    gObserver->SetImportMode(imCOPY);
    Platform::ScriptedPrompts prompts;
    Platform::ScopedPrompts scoped(prompts);
    prompts.AnswerButton(PromptButton::Ok); // "aborted"
    undoAnswers = { false };
    form->ThumbsBrowserShellProcessor1->TurnTimeLimit = std::chrono::hours(1);
    HeldTurn held(*form->ThumbsBrowserShellProcessor1);
    bool pressed = false;
    auto progress = form->ThumbsBrowserShellProcessor1->OnProgress;
    form->ThumbsBrowserShellProcessor1->OnProgress
        = [&](QObject* sender, int percent, const QString& caption) {
              if (!pressed && !held.File().isEmpty()) {
                  pressed = true;
                  QCoreApplication::postEvent(
                      form.get(), new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
              }
              progress(sender, percent, caption);
          };

    form->Act_DoImportExecute();
    EXPECT_FALSE(form->fCV_Importing);
    EXPECT_TRUE(pressed);
    EXPECT_TRUE(prompts.Clean()) << prompts.Errors().join("; ").toStdString();
    ASSERT_GE(prompts.Asked().size(), 1u);
    EXPECT_EQ(prompts.Asked()[0].text, "aborted");
    ASSERT_FALSE(held.File().isEmpty());
    const QByteArray copy = TestSupport::ReadFile(held.File());
    held.Release();
    EXPECT_EQ(TestSupport::ReadFile(held.File()), copy);
}

TEST_F(Import, UndoOfAMoveTurnsThePicturesBackAsTheCameraWroteThem)
{
    const int tags[] = { 3, 6, 8, 6 };
    QStringList sources;
    for (int i = 0; i < 4; ++i) {
        sources << src + QStringLiteral("/IMG_000%1.JPG").arg(i + 1);
        PutSynthetic(sources.last(), tags[i], QStringLiteral("2012:07:0%1 10:00:00").arg(i + 1));
    }
    const auto exifBlock = [](const QString& file) {
        const QByteArray bytes = TestSupport::ReadFile(file);
        qsizetype start = 0, size = 0;
        return Platform::FindJpegExifBlock(bytes, &start, &size) ? bytes.mid(start, size)
                                                                   : QByteArray();
    };
    const auto pixels = [](const QString& file) {
        QImageReader reader(file);
        reader.setAutoTransform(false);
        return reader.read();
    };
    std::vector<QByteArray> blocks;
    std::vector<QImage> pictures;
    for (const QString& source : sources) {
        blocks.push_back(exifBlock(source));
        pictures.push_back(pixels(source));
        ASSERT_FALSE(blocks.back().isEmpty() || pictures.back().isNull());
    }
    Start(4);
    gObserver->SetImportMode(imMOVE);
    Platform::ScriptedPrompts prompts;
    Platform::ScopedPrompts scoped(prompts);
    form->Act_DoImportExecute();
    ASSERT_EQ(form->LastImportOutcome().imported, 4);
    ASSERT_TRUE(prompts.Asked().empty());
    for (const QString& source : sources)
        ASSERT_FALSE(QFileInfo::exists(source));
    // Every copy stands upright; the last one is changed afterwards by another program.
    const QString changed = dest + "2012-07-04 Trip/" + FilesBelow(dest + "2012-07-04 Trip").value(0);
    for (const QString& copy : FilesBelow(dest)) {
        Platform::FileMetadata meta;
        ASSERT_TRUE(Platform::ReadMetadataFromFile(dest + copy, meta));
        EXPECT_EQ(meta.ExifOrientation(), 1) << copy.toStdString();
    }
    {
        QFile f(changed);
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write("edited");
    }

    prompts.AnswerButton(PromptButton::Ok);
    form->ShowUndoDialog();
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(sources[i].toStdString());
        Platform::FileMetadata meta;
        ASSERT_TRUE(Platform::ReadMetadataFromFile(sources[i], meta));
        EXPECT_EQ(meta.ExifOrientation(), tags[i]);
        EXPECT_EQ(exifBlock(sources[i]), blocks[size_t(i)]);
        EXPECT_EQ(pixels(sources[i]), pictures[size_t(i)]);
    }
    ASSERT_TRUE(QFileInfo::exists(sources[3]));
    Platform::FileMetadata meta;
    ASSERT_TRUE(Platform::ReadMetadataFromFile(sources[3], meta));
    EXPECT_EQ(meta.ExifOrientation(), 1);
    EXPECT_TRUE(prompts.Clean()) << prompts.Errors().join("; ").toStdString();
    ASSERT_EQ(prompts.Asked().size(), 1u);
    EXPECT_EQ(prompts.Asked()[0].text,
              "These pictures were turned upright by the import and could not be turned back; "
              "they stay upright:\n"
                  + sources[3]);
}

namespace {

// A file's access and modification times to the nanosecond, as text for a readable failure.
std::string TimesOf(const QString& file)
{
    struct stat st
    {
    };
    if (::stat(QFile::encodeName(file).constData(), &st) != 0)
        return "missing";
    return QStringLiteral("access %1.%2 modified %3.%4")
        .arg(st.st_atim.tv_sec)
        .arg(st.st_atim.tv_nsec, 9, 10, QLatin1Char('0'))
        .arg(st.st_mtim.tv_sec)
        .arg(st.st_mtim.tv_nsec, 9, 10, QLatin1Char('0'))
        .toStdString();
}

void SetTimes(const QString& file, timespec access, timespec modified)
{
    const timespec times[2] = { access, modified };
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(file).constData(), times, 0), 0);
}

} // namespace

// A card moved and then undone is the card it was: every file has its own access and modification
// times again to the nanosecond (the copies carried the dates the import gave them), the picture
// not turned its own bytes, the picture turned upright its camera's orientation; a file of a type
// not read stays untouched, and the move's closing message names it.
TEST_F(Import, UndoOfAMoveGivesTheCardBackItsFilesWithTheirOwnTimes)
{
    const QString turned = src + "/100CANON/IMG_0001.JPG";
    const QString dated = src + "/100CANON/IMG_0002.JPG";
    const QString unread = src + "/100CANON/IMG_0003.HEIC";
    PutTurned(turned); // taken 2012-07-01
    PutSynthetic(dated, 1, "2003:12:04 09:00:00");
    ASSERT_TRUE(TestSupport::WriteFile(unread, QByteArray(5000, 'h')));
    // Access times ahead of the clock: a read moves only an access time that is not ahead of the
    // file's change time, so that the view's reads leave them alone. The file times are not the
    // pictures' dates.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const timespec ahead { time_t(now + 400 * 86400), 987654321 };
    SetTimes(turned, ahead, { 1709633472, 123456789 }); // modified 2024-03-05
    SetTimes(dated, { ahead.tv_sec + 1, 1 }, { 1797552000, 999999999 }); // modified 2026-12-18
    SetTimes(unread, { ahead.tv_sec + 2, 500 }, { 1600000000, 42 });
    const QStringList card { turned, dated, unread };
    std::vector<std::string> times;
    for (const QString& file : card)
        times.push_back(TimesOf(file));
    const QByteArray datedBytes = TestSupport::ReadFile(dated);
    const QByteArray unreadBytes = TestSupport::ReadFile(unread);
    Start(2, true); // the file of a type not read is not listed
    gObserver->SetImportMode(imMOVE);
    Platform::ScriptedPrompts prompts;
    Platform::ScopedPrompts scoped(prompts);
    prompts.AnswerButton(PromptButton::Ok);

    form->Act_DoImportExecute();
    EXPECT_TRUE(prompts.Clean()) << prompts.Errors().join("; ").toStdString();
    ASSERT_EQ(prompts.Asked().size(), 1u);
    EXPECT_EQ(prompts.Asked()[0].text,
              "1 file in the imported folders was not taken because its type is not read; it "
              "stays where it is:\n  "
                  + QDir::toNativeSeparators(unread));
    EXPECT_EQ(form->LastImportOutcome().imported, 2);
    EXPECT_FALSE(QFileInfo::exists(turned));
    EXPECT_FALSE(QFileInfo::exists(dated));
    // The copy of the dated picture carries its EXIF date.
    const QStringList copies = FilesBelow(dest + "2003-12-04 Trip");
    ASSERT_EQ(copies.size(), 1);
    EXPECT_EQ(QFileInfo(dest + "2003-12-04 Trip/" + copies[0]).lastModified(),
              QDateTime(QDate(2003, 12, 4), QTime(9, 0)));

    form->ShowUndoDialog();
    EXPECT_EQ(prompts.Asked().size(), 1u) << prompts.Asked().back().text.toStdString();
    EXPECT_TRUE(FilesBelow(dest).isEmpty()) << FilesBelow(dest).join(", ").toStdString();
    for (qsizetype i = 0; i < card.size(); ++i)
        EXPECT_EQ(TimesOf(card[i]), times[size_t(i)]) << card[i].toStdString();
    EXPECT_EQ(TestSupport::ReadFile(dated), datedBytes);
    EXPECT_EQ(TestSupport::ReadFile(unread), unreadBytes);
    EXPECT_EQ(Platform::ReadImageInfo(turned).orientation, 6);
}

// A marked turn that fails leaves the copy as it was turned upright: undoing the move still turns
// it back as the camera wrote it.
TEST_F(Import, UndoOfAMoveTurnsBackAPictureWhoseMarkedTurnFailed)
{
    const QString picture = src + "/IMG_0001.JPG";
    PutTurned(picture);
    Start(1);
    form->ThumbsBrowser1->RotateMarkThumb(form->ThumbsBrowser1->Thumbat(picture), tRmRight);
    gObserver->SetImportMode(imMOVE);
    Platform::ScriptedPrompts prompts;
    Platform::ScopedPrompts scoped(prompts);
    prompts.AnswerButton(PromptButton::Ok);
    {
        // The turn upright takes the copy's first rewrite, the marked turn its second.
        Platform::ShellFaultInjector fails(Platform::ShellStep::Rename, EIO, 2);
        form->Act_DoImportExecute();
    }
    EXPECT_TRUE(prompts.Clean()) << prompts.Errors().join("; ").toStdString();
    ASSERT_EQ(prompts.Asked().size(), 1u);
    EXPECT_TRUE(prompts.Asked()[0].text.startsWith("1 picture was not turned as marked:\n"))
        << prompts.Asked()[0].text.toStdString();
    ASSERT_FALSE(QFileInfo::exists(picture));

    form->ShowUndoDialog();
    EXPECT_EQ(prompts.Asked().size(), 1u) << prompts.Asked().back().text.toStdString();
    EXPECT_EQ(Platform::ReadImageInfo(picture).orientation, 6);
    EXPECT_EQ(StoredSize(picture), QSize(32, 64));
}

// A file whose reader fails is still the user's file: it shows its shell icon, is copied byte for
// byte, and nothing of it is turned, while the sound picture beside it is.
TEST_F(Import, FilesThatCannotBeReadAreCopiedAsTheyAreAndNeverTurned)
{
    PutTurned(src + "/IMG_0001.JPG");
    const QByteArray noMovie(4096, 'Z');
    ASSERT_TRUE(TestSupport::WriteFile(src + "/MVI_0002.MP4", noMovie));
    // A picture asking to be turned, cut off a few bytes into its scan.
    const QByteArray whole = TestSupport::ReadFile(src + "/IMG_0001.JPG");
    const qsizetype scan = whole.indexOf(QByteArray("\xFF\xDA", 2));
    ASSERT_GT(scan, 0);
    const QByteArray cut = whole.left(scan + 24);
    ASSERT_TRUE(TestSupport::WriteFile(src + "/IMG_0003.JPG", cut));
    Start(3);
    const TThumbEx* movie = form->ThumbsBrowser1->Thumbat(src + "/MVI_0002.MP4");
    ASSERT_NE(movie, nullptr);
    EXPECT_EQ(movie->FileType(), ft_Other);
    EXPECT_FALSE(movie->IEBitmap().isNull()); // its shell icon
    gObserver->SetImportMode(imCOPY);
    Platform::ScriptedPrompts prompts;
    Platform::ScopedPrompts scoped(prompts);
    prompts.AnswerButton(PromptButton::Ok); // a closing message, if any

    form->Act_DoImportExecute();
    EXPECT_EQ(form->LastImportOutcome().imported, 3);
    const QStringList imported = FilesBelow(dest);
    ASSERT_EQ(imported.size(), 3) << imported.join(", ").toStdString();
    QList<QByteArray> copies;
    for (const QString& file : imported)
        copies << TestSupport::ReadFile(dest + file);
    EXPECT_TRUE(copies.contains(noMovie));
    EXPECT_TRUE(copies.contains(cut));
    // The sound picture was turned upright.
    for (const QString& file : imported) {
        if (file.endsWith(".JPG", Qt::CaseInsensitive) && TestSupport::ReadFile(dest + file) != cut) {
            EXPECT_EQ(StoredSize(dest + file), QSize(64, 32)) << file.toStdString();
        }
    }
    EXPECT_EQ(FilesBelow(src).size(), 3);
}

// A copy is undone only while its source is still the picture that was copied: a card formatted
// and filled again may hold another picture under the same name, and the copy is then the only
// one left of the imported one. Real replacements, and stat answers injected for what real files
// here cannot show (another file of the same size and time; a FAT card mounted again, which
// numbers its files anew).
TEST(ImportRules, UndoRemovesACopyOnlyWhileItsSourceIsStillTheFileThatWasCopied)
{
    QTemporaryDir tmp;
    const timespec taken { 1212163561, 250000000 };
    const auto setTime = [](const QString& path, timespec when) {
        const timespec times[2] = { when, when };
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
    };
    using Identity = Platform::FileIdentity;
    struct Case
    {
        const char* name;
        std::function<void(const QString& source)> meanwhile; // on the real file
        std::function<Identity(const Identity&)> seen; // the stat answer, when injected
        bool fatCard; // the source's file system does not keep inode numbers over a remount
        TCV_UndoFileResult expected;
    };
    const auto replaceBy = [&](const QByteArray& bytes, bool sameTime) {
        return [=](const QString& source) {
            ASSERT_TRUE(TestSupport::WriteFile(source + ".new", bytes));
            if (sameTime)
                setTime(source + ".new", taken);
            ASSERT_TRUE(QFile::remove(source));
            ASSERT_TRUE(QFile::rename(source + ".new", source));
        };
    };
    const auto nothing = [](const QString&) {};
    const std::vector<Case> cases = {
        { "unchanged", nothing, {}, false, ufr_Undone },
        { "name taken by another picture",
          replaceBy("another picture, longer", false),
          {},
          false,
          ufr_SourceChanged },
        { "name taken by a file of the same size and time",
          replaceBy("PICTURE", true),
          {},
          false,
          ufr_SourceChanged },
        { "stat: another file of the same size and time", nothing,
          [](Identity id) {
              id.inode += 1;
              return id;
          },
          false, ufr_SourceChanged },
        { "stat: the card mounted again, its files numbered anew", nothing,
          [](Identity id) {
              id.inode += 1;
              id.device += 1;
              id.inodeStable = false;
              return id;
          },
          true, ufr_Undone },
        { "stat: a disk plugged in again under another device number", nothing,
          [](Identity id) {
              id.device += 1;
              return id;
          },
          false, ufr_Undone },
        { "stat: a card whose picture was rewritten", nothing,
          [](Identity id) {
              id.mtime.tv_nsec += 1;
              id.inodeStable = false;
              return id;
          },
          true, ufr_SourceChanged },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString source = tmp.path() + "/card/" + c.name + "/IMG_0001.JPG";
        const QString copy = tmp.path() + "/Pictures/" + c.name + "/2008-05-30 Trip 001.JPG";
        ASSERT_TRUE(TestSupport::WriteFile(source, "picture"));
        setTime(source, taken);
        ASSERT_TRUE(QDir().mkpath(QFileInfo(copy).path()));
        Identity copied;
        ASSERT_TRUE(Platform::CopyFileNoReplace(source, copy, {}, &copied).IsOk());
        if (c.fatCard)
            copied.inodeStable = false;
        c.meanwhile(source);
        std::unique_ptr<Platform::ShellIdentityOverride> injected;
        if (c.seen)
            injected = std::make_unique<Platform::ShellIdentityOverride>(source, c.seen);

        TCV_FileContainer record;
        record.AddFile(source, copy, copied);
        record.RecordFinalSizes();
        EXPECT_EQ(UndoImportedFileEx(copy, source, record.dstSizes[0], copied), c.expected);
        EXPECT_EQ(QFileInfo::exists(copy), c.expected != ufr_Undone);
        EXPECT_TRUE(QFileInfo::exists(source));
    }
}

TEST_F(Import, UndoKeepsACopyWhoseSourceNameNowHoldsAnotherPicture)
{
    Put(kCanon, src + "/IMG_0001.JPG");
    Put(kNikon, src + "/IMG_0002.JPG");
    Start(2);
    gObserver->SetImportMode(imCOPY);
    Platform::ScriptedPrompts prompts;
    Platform::ScopedPrompts scoped(prompts);
    form->Act_DoImportExecute();
    ASSERT_EQ(FilesBelow(dest).size(), 2);

    // The card is formatted and the camera names a new picture IMG_0001.JPG again.
    ASSERT_TRUE(QFile::remove(src + "/IMG_0001.JPG"));
    Put(kKodak, src + "/IMG_0001.JPG");
    prompts.AnswerButton(PromptButton::Ok);
    form->ShowUndoDialog();
    EXPECT_TRUE(prompts.Clean()) << prompts.Errors().join("; ").toStdString();
    ASSERT_EQ(prompts.Asked().size(), 1u);
    EXPECT_EQ(prompts.Asked()[0].text,
              "1 file could not be undone.\n1 copy was kept because its original file has been "
              "replaced by another file of the same name.");
    const QStringList left = FilesBelow(dest);
    ASSERT_EQ(left.size(), 1);
    EXPECT_TRUE(left[0].startsWith("2008-05-30 Trip/")) << left[0].toStdString(); // the Canon's
    EXPECT_FALSE(QFileInfo::exists(dest + "2008-03-15 Trip"));
    EXPECT_EQ(FilesBelow(src).size(), 2);
}

TEST_F(Import, MoveKeepsASourceReplacedAfterItWasCopied)
{
    const struct
    {
        int replaced; // the first sources, each replaced once its copy is told
        const char* message;
    } cases[] = {
        { 1, "1 source file was kept because it was replaced or changed after it was copied." },
        { 2,
          "2 source files were kept because they were replaced or changed after they were "
          "copied." },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.replaced);
        if (form) {
            form->close();
            form.reset();
        }
        QDir(tmp.path()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(dest));
        Put(kCanon, src + "/IMG_0001.JPG");
        Put(kNikon, src + "/IMG_0002.JPG");
        const QByteArray other = TestSupport::ReadFile(TestSupport::CorpusDir() + kKodak);
        Start(2);
        gObserver->SetImportMode(imMOVE);
        Platform::ScriptedPrompts prompts;
        Platform::ScopedPrompts scoped(prompts);
        prompts.AnswerButton(PromptButton::Ok);

        // Once a file is copied, its source is replaced by another picture.
        QStringList replaced;
        auto progress = form->ThumbsBrowserShellProcessor1->OnProgress;
        form->ThumbsBrowserShellProcessor1->OnProgress
            = [&](QObject* sender, int percent, const QString& caption) {
                  const int told = form->fCV_UndoContainer.srcFiles.Count();
                  if (replaced.size() < c.replaced && told > replaced.size()) {
                      const QString source
                          = form->fCV_UndoContainer.srcFiles.GetFileName(int(replaced.size()));
                      ASSERT_TRUE(TestSupport::WriteFile(source + ".new", other));
                      ASSERT_TRUE(QFile::remove(source));
                      ASSERT_TRUE(QFile::rename(source + ".new", source));
                      replaced << source;
                  }
                  progress(sender, percent, caption);
              };
        form->Act_DoImportExecute();
        EXPECT_TRUE(prompts.Clean()) << prompts.Errors().join("; ").toStdString();
        ASSERT_EQ(prompts.Asked().size(), 1u);
        EXPECT_EQ(prompts.Asked()[0].text, c.message);
        EXPECT_EQ(form->LastImportOutcome().sourceChanged, c.replaced);
        EXPECT_EQ(form->LastImportOutcome().notDeleted, 0);
        ASSERT_EQ(replaced.size(), c.replaced);
        for (const QString& source : replaced)
            EXPECT_EQ(TestSupport::ReadFile(source), other);
        EXPECT_EQ(FilesBelow(src).size(), c.replaced);
        EXPECT_EQ(FilesBelow(dest).size(), 2);
    }
}

// A destination that cannot take the files is refused by name, with the reason, before anything
// is done.
TEST_F(Import, ADestinationThatCannotTakeTheFilesIsRefusedByNameWithItsReason)
{
    const QString folder = QDir::toNativeSeparators(Platform::ExcludeTrailingSlash(dest));
    const struct
    {
        const char* name;
        int refusal; // errno the system gives for the folder (0: none)
        bool gone; // the folder went after it was chosen
        QString message;
    } cases[] = {
        { "gone", 0, true,
          "The destination folder " + folder
              + " does not exist. Please choose an existing destination folder." },
        { "read-only file system", EROFS, false,
          "The destination folder " + folder
              + " cannot be written. Please choose a destination folder you can write to." },
        { "no permission", EACCES, false,
          "The destination folder " + folder
              + " cannot be written. Please choose a destination folder you can write to." },
    };
    Put(kCanon, src + "/IMG_0001.JPG");
    Start(1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(QDir().mkpath(dest));
        gObserver->SetDestPath(dest);
        if (c.gone) {
            ASSERT_TRUE(QDir(dest).removeRecursively());
        }
        std::unique_ptr<Platform::ShellFaultInjector> refused;
        if (c.refusal != 0)
            refused = std::make_unique<Platform::ShellFaultInjector>(
                Platform::ShellStep::AccessFolder, c.refusal, 0);
        Platform::ScriptedPrompts prompts;
        Platform::ScopedPrompts scoped(prompts);
        prompts.AnswerButton(PromptButton::Ok);
        form->Act_DoImportExecute();
        EXPECT_TRUE(prompts.Clean()) << prompts.Errors().join("; ").toStdString();
        ASSERT_EQ(prompts.Asked().size(), 1u);
        EXPECT_EQ(prompts.Asked()[0].text, c.message);
        EXPECT_TRUE(form->LastImportOutcome().refused);
        EXPECT_TRUE(FilesBelow(dest).isEmpty());
        EXPECT_TRUE(QFileInfo::exists(src + "/IMG_0001.JPG"));
    }
}

TEST_F(Import, ADiskThatFillsUpIsNamedAndTheFoldersLeftEmptyGo)
{
    const struct
    {
        int nth; // which write finds the disk full (0: every one)
        const char* message;
        int copied;
    } cases[] = {
        { 0, "The destination disk is full.\n2 files could not be imported.", 0 },
        { 2, "The destination disk is full.\n1 file could not be imported.", 1 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.nth);
        if (form) {
            form->close();
            form.reset();
        }
        QDir(tmp.path()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(dest));
        Put(kCanon, src + "/IMG_0001.JPG");
        Put(kNikon, src + "/IMG_0002.JPG");
        Start(2);
        gObserver->SetImportMode(imMOVE);
        Platform::ScriptedPrompts prompts;
        Platform::ScopedPrompts scoped(prompts);
        prompts.AnswerButton(PromptButton::Ok);
        {
            Platform::ShellFaultInjector full(Platform::ShellStep::Write, ENOSPC, c.nth);
            form->Act_DoImportExecute();
        }
        EXPECT_TRUE(prompts.Clean()) << prompts.Errors().join("; ").toStdString();
        ASSERT_EQ(prompts.Asked().size(), 1u);
        // The head of the message names the full disk; the files and reasons follow it.
        EXPECT_TRUE(prompts.Asked()[0].text.startsWith(QString::fromUtf8(c.message) + "\n"))
            << prompts.Asked()[0].text.toStdString();
        EXPECT_EQ(FilesBelow(dest).size(), c.copied);
        // Only the folder of the picture that was copied stays.
        EXPECT_EQ(
            QDir(dest).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(),
            c.copied);
        // A source goes only with its copy.
        EXPECT_EQ(FilesBelow(src).size(), 2 - c.copied);
    }
}

// An import whose destination is the folder it reads from never copies a picture onto itself: the
// picture that would land on its own name is skipped and named, the others are imported.
TEST_F(Import, APictureThatWouldBeCopiedOntoItselfIsSkippedAndNamed)
{
    const QString dayFolder = src + "/2008-05-30 Trip";
    ASSERT_TRUE(QDir().mkpath(dayFolder));
    Put(kCanon, dayFolder + "/IMG_0001.JPG"); // taken 2008-05-30: its copy would be itself
    Put(kNikon, dayFolder + "/IMG_0002.JPG"); // taken 2008-03-15
    Start(2);
    gObserver->SetDestPath(src + "/");
    TTB_Shell_FileRenameFormat files = gObserver->Params_Files_RenameFormat();
    files.RenameOptions = rf_donotrename;
    gObserver->SetParams_Files_RenameFormat(files);
    gObserver->SetImportMode(imCOPY);
    Platform::ScriptedPrompts prompts;
    Platform::ScopedPrompts scoped(prompts);
    prompts.AnswerButton(PromptButton::Ok);
    form->Act_DoImportExecute();
    EXPECT_TRUE(prompts.Clean()) << prompts.Errors().join("; ").toStdString();
    ASSERT_EQ(prompts.Asked().size(), 1u);
    EXPECT_TRUE(prompts.Asked()[0].text.startsWith("1 file could not be imported."))
        << prompts.Asked()[0].text.toStdString();
    EXPECT_TRUE(prompts.Asked()[0].text.contains("The copy would be its own source"))
        << prompts.Asked()[0].text.toStdString();
    EXPECT_EQ(FilesBelow(src), (QStringList { "2008-03-15 Trip/IMG_0002.JPG",
                                              "2008-05-30 Trip/IMG_0001.JPG",
                                              "2008-05-30 Trip/IMG_0002.JPG" }));
}
