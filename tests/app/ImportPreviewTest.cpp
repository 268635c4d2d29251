// The import preview: the tree of the folders and files an import would make, checked against
// the import itself, and the commands on the thumbs under a node.

#include "AppGlobals.h"
#include "CV_ConfirmDLG.h"
#include "CV_GlobalObjects.h"
#include "CV_ImportPreviewFrame.h"
#include "KVRComps_ThumbsBrowser.h"
#include "KVRComps_ThumbsBrowser_Shell_Utils.h"
#include "KVRComps_ThumbsBrowser_Thumbs.h"
#include "Main.h"

#include "MainFormTestSeams.h"
#include "Metadata.h"
#include "Prompts.h"
#include "TestSupport.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QDockWidget>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace {

using TestSupport::FilesBelow;

// Pictures over two months, by their file dates (they carry no EXIF date).
struct Shot
{
    const char* name;
    QDate day;
};
const Shot kShots[] = {
    { "IMG_0001.JPG", QDate(2016, 5, 12) }, { "IMG_0002.JPG", QDate(2016, 5, 12) },
    { "IMG_0003.JPG", QDate(2016, 5, 13) }, { "IMG_0010.JPG", QDate(2016, 6, 1) },
    { "IMG_0009.JPG", QDate(2016, 6, 1) },
};
constexpr int kShotCount = int(std::size(kShots));

// Every node below `node` as "a/b/name" paths (folders with their trailing "/").
void NodePaths(const QTreeWidgetItem* node, const QString& prefix, QStringList& folders,
               QStringList& files)
{
    for (int i = 0; i < node->childCount(); ++i) {
        const QTreeWidgetItem* child = node->child(i);
        const QString path = prefix + child->text(0);
        if (child->data(0, PreviewRole_Kind).toInt() == pnk_File) {
            files << path;
        } else {
            folders << path;
            NodePaths(child, path, folders, files);
        }
    }
}

QStringList ChildTexts(const QTreeWidgetItem* node)
{
    QStringList texts;
    for (int i = 0; node && i < node->childCount(); ++i)
        texts << node->child(i)->text(0);
    return texts;
}

// The sub-folders below `folder` (relative, with a trailing "/"), sorted.
QStringList FoldersBelow(const QString& folder)
{
    QStringList found;
    const std::function<void(const QString&)> walk = [&](const QString& rel) {
        const QDir dir(folder + "/" + rel);
        for (const QString& name : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            found << rel + name + "/";
            walk(rel + name + "/");
        }
    };
    walk(QString());
    found.sort();
    return found;
}

class ImportPreview : public ::testing::Test
{
protected:
    void SetUp() override
    {
        src = tmp.path() + "/Card";
        dest = tmp.path() + "/Pictures/";
        ASSERT_TRUE(QDir().mkpath(dest));
        QStringList names;
        for (const Shot& s : kShots)
            names << s.name;
        ASSERT_TRUE(WriteTestPictures(src, names, Qt::darkCyan));
        for (const Shot& s : kShots) {
            QFile f(src + "/" + s.name);
            ASSERT_TRUE(f.open(QIODevice::ReadWrite));
            ASSERT_TRUE(
                f.setFileTime(QDateTime(s.day, QTime(10, 0)), QFileDevice::FileModificationTime));
        }
    }
    void TearDown() override
    {
        if (form) {
            form->close();
            form.reset();
        }
    }

    // The window on the card, every thumb loaded, the folders named by day with each part of
    // the date a folder level, the files by their date, into `dest`.
    void Start()
    {
        form = std::make_unique<TCV_MainForm>();
        form->SetCommandLine({ src });
        TCV_MainFormTestSeams::ExecModal(*form) = [](QDialog&) { return int(QDialog::Accepted); };
        TCV_MainFormTestSeams::ShowFolder(*form) = [](const QString&) {};
        TCV_MainFormTestSeams::ListDrives(*form) = [] {
            Platform::DriveInfo root;
            root.mountPoint = "/";
            root.kind = Platform::DriveKind::Fixed;
            return QList<Platform::DriveInfo> { root };
        };
        form->show();
        ASSERT_TRUE(TestSupport::WaitUntil([&] { return form->IsActive(); }));
        WaitLoaded(kShotCount);
        gObserver->SetDestPath(dest);
        gObserver->SetParams_Folder_Subject(QString());
        TTB_Shell_FolderRenameFormat folders = gObserver->Params_Folder_RenameFormat();
        folders.RenameOptions = rfd_Date_Subject;
        folders.DateFormat = "YYYY?MM?DD";
        folders.UseExifDate = false;
        folders.AddFileTypeFolder = true;
        gObserver->SetParams_Folder_RenameFormat(folders);
        TTB_Shell_FileRenameFormat files = gObserver->Params_Files_RenameFormat();
        files.RenameOptions = rf_usenumeration;
        files.FixedStr = "Pic";
        files.UseExifDate = false;
        gObserver->SetParams_Files_RenameFormat(files);
        gObserver->SetParams_Folder_Indent(true);
        gObserver->SetParams_Folder_MaxIndentLevel(3);
        gObserver->SetOptions_TB_ShowCheckBoxes(true);
        form->ThumbsBrowser1->CheckMarkAllThumbs(true);
        gObserver->SetEnvStatus_ShowPreview(true);
        form->OpenImportPreview();
        ASSERT_TRUE(Frame()->Opened());
    }

    void WaitLoaded(int count)
    {
        ASSERT_TRUE(TestSupport::WaitUntil(
            [&] {
                return form->ThumbsBrowser1->ThumbsCount() == count && !form->fCV_BusyLoading
                    && !form->ThumbsBrowser1->BrowsingRecursively()
                    && form->Panel_ThumbsReady->text() == "Ready";
            },
            std::chrono::seconds(60)));
    }

    static TCv_ImportPreviewFrame* Frame() { return gImportPreviewFrame.data(); }
    static QTreeWidgetItem* Root() { return Frame()->TreeView1->topLevelItem(0); }

    AppGlobalsScope globals;
    QTemporaryDir tmp;
    QString src;
    QString dest;
    std::unique_ptr<TCV_MainForm> form;
};

} // namespace

TEST_F(ImportPreview, ShowsExactlyTheFoldersAndFilesTheImportThenMakes)
{
    Start();
    ASSERT_NE(Root(), nullptr);
    EXPECT_EQ(Root()->text(0), dest);
    EXPECT_EQ(Frame()->Caption(), "  Preview: |Exif Dates are disabled|");
    // One shared first level; below it the months, then one node per day in natural order.
    EXPECT_EQ(ChildTexts(Root()), QStringList { "2016/" });
    QTreeWidgetItem* year = Root()->child(0);
    EXPECT_EQ(ChildTexts(year), (QStringList { "05/", "06/" }));
    EXPECT_EQ(ChildTexts(year->child(0)), (QStringList { "12/", "13/" }));
    EXPECT_EQ(ChildTexts(year->child(1)), QStringList { "01/" });
    // A day not opened yet holds a stand-in; opening it puts the new names there.
    QTreeWidgetItem* june = year->child(1)->child(0);
    ASSERT_TRUE(TCv_ImportPreviewFrame::HasDummyChild(june));
    june->setExpanded(true);
    EXPECT_FALSE(TCv_ImportPreviewFrame::HasDummyChild(june));
    ASSERT_EQ(june->childCount(), 1); // the type folder
    EXPECT_EQ(june->child(0)->data(0, PreviewRole_Kind).toInt(), int(pnk_TypeFolder));
    EXPECT_EQ(june->child(0)->childCount(), 2);

    Frame()->ExpandAll();
    QStringList folders;
    QStringList files;
    NodePaths(Root(), QString(), folders, files);
    folders.sort();
    files.sort();
    EXPECT_EQ(files.size(), kShotCount);

    Platform::ScriptedPrompts prompts;
    Platform::ScopedPrompts scoped(prompts);
    form->Act_DoImportExecute();
    EXPECT_EQ(form->LastImportOutcome().imported, kShotCount);
    EXPECT_EQ(FoldersBelow(dest), folders);
    EXPECT_EQ(FilesBelow(dest), files);
}

// The destination already holds the names the import would give first (and, for one file, the
// next of its series too): the preview names every file as the import then writes it.
TEST_F(ImportPreview, NamesTakenInTheDestinationAreShownAsTheImportWritesAroundThem)
{
    Start();
    Frame()->ExpandAll();
    QStringList folders;
    QStringList firstNames;
    NodePaths(Root(), QString(), folders, firstNames);
    ASSERT_EQ(firstNames.size(), kShotCount);
    QStringList taken = firstNames;
    taken << TB_UniqueFileNameCandidate(firstNames[0], 1);
    for (const QString& file : taken) {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(dest + file).path()));
        ASSERT_TRUE(TestSupport::WriteFile(dest + file, "there before"));
    }

    gObserver->GenerateMainEvent(true);
    Frame()->ExpandAll();
    QStringList shown;
    folders.clear();
    NodePaths(Root(), QString(), folders, shown);
    shown.sort();
    ASSERT_EQ(shown.size(), kShotCount);
    for (const QString& file : shown)
        EXPECT_FALSE(taken.contains(file)) << file.toStdString();

    Platform::ScriptedPrompts prompts;
    Platform::ScopedPrompts scoped(prompts);
    form->Act_DoImportExecute();
    EXPECT_EQ(form->LastImportOutcome().imported, kShotCount);
    QStringList written = FilesBelow(dest);
    for (const QString& file : taken) {
        EXPECT_EQ(TestSupport::ReadFile(dest + file), "there before") << file.toStdString();
        written.removeOne(file);
    }
    EXPECT_EQ(written, shown);
}

TEST_F(ImportPreview, ARuleThatNamesNoFolderShowsABlankNode)
{
    Start();
    TTB_Shell_FolderRenameFormat folders = gObserver->Params_Folder_RenameFormat();
    folders.RenameOptions = rfd_Subject;
    folders.AddFileTypeFolder = false;
    gObserver->SetParams_Folder_RenameFormat(folders);
    form->BuildPreviewTree();
    ASSERT_EQ(ChildTexts(Root()), QStringList { " " });
    QTreeWidgetItem* blank = Root()->child(0);
    EXPECT_EQ(blank->data(0, PreviewRole_Kind).toInt(), int(pnk_Folder));
    Frame()->ExpandNodeFully(blank);
    EXPECT_EQ(blank->childCount(), kShotCount);
}

TEST_F(ImportPreview, UncheckingANodeUnchecksItsThumbsAndSelectsTheNextSibling)
{
    Start();
    QTreeWidgetItem* may = Root()->child(0)->child(0);
    ASSERT_EQ(may->child(0)->text(0), "12/");
    Frame()->TreeView1->setCurrentItem(may->child(0));
    form->PopupMenu_PreviewPopup();
    ASSERT_TRUE(form->MenuItem_PreviewUncheck->isEnabled());
    form->MenuItem_PreviewUncheck->trigger();

    for (int i = 0; i < form->ThumbsBrowser1->ThumbsCount(); ++i) {
        const TThumbEx* t = form->ThumbsBrowser1->Thumbat(i);
        const bool ofThe12th = t->SourceFileName().endsWith("IMG_0001.JPG")
            || t->SourceFileName().endsWith("IMG_0002.JPG");
        EXPECT_EQ(t->Checked(), !ofThe12th) << t->SourceFileName().toStdString();
    }
    // The tree was built again without the day; the day that followed it is selected.
    ASSERT_NE(Frame()->TreeView1->currentItem(), nullptr);
    EXPECT_EQ(Frame()->TreeView1->currentItem()->text(0), "13/");
    EXPECT_EQ(ChildTexts(Root()->child(0)->child(0)), QStringList { "13/" });
}

TEST_F(ImportPreview, AClickOnAThumbPicksItsNodeAndTheViewGetsTheFocusBackByATimer)
{
    Start();
    // The thumb's day was never opened: it is filled for the pick.
    int index = -1;
    for (int i = 0; i < form->ThumbsBrowser1->ThumbsCount(); ++i) {
        if (form->ThumbsBrowser1->Thumbat(i)->SourceFileName().endsWith("IMG_0010.JPG"))
            index = i;
    }
    ASSERT_GE(index, 0);
    ASSERT_TRUE(form->SelectPreviewNodeOfThumb(index));
    const QTreeWidgetItem* picked = Frame()->TreeView1->currentItem();
    ASSERT_NE(picked, nullptr);
    EXPECT_EQ(picked->data(0, PreviewRole_Thumb).toUuid(),
              form->ThumbsBrowser1->Thumbat(index)->UniqueID());
    EXPECT_EQ(picked->parent()->data(0, PreviewRole_Kind).toInt(), int(pnk_TypeFolder));
    EXPECT_EQ(picked->parent()->parent()->text(0), "01/");
    EXPECT_TRUE(form->Timer_PreviewFocus->isActive());

    // Hidden, the preview picks nothing.
    form->CloseImportPreview();
    EXPECT_FALSE(gObserver->EnvStatus_ShowPreview());
    EXPECT_FALSE(form->SelectPreviewNodeOfThumb(index));
}

TEST_F(ImportPreview, ClearingANodeOrBrowsingElsewhereWhileTheTreeIsShownReadsNoStaleRecord)
{
    Start();
    // Clear the thumbs of a day: they leave the view, the tree follows.
    QTreeWidgetItem* may = Root()->child(0)->child(0);
    Frame()->TreeView1->setCurrentItem(may->child(1)); // 13/
    form->PopupMenu_PreviewPopup();
    ASSERT_TRUE(form->MenuItem_PreviewClear->isEnabled());
    form->MenuItem_PreviewClear->trigger();
    EXPECT_EQ(form->ThumbsBrowser1->ThumbsCount(), kShotCount - 1);
    EXPECT_EQ(ChildTexts(Root()->child(0)->child(0)), QStringList { "12/" });

    // Every thumb goes while the tree still names them, some days not opened yet: opening,
    // clicking and commanding the nodes finds no thumb and changes nothing.
    ASSERT_TRUE(TCv_ImportPreviewFrame::HasDummyChild(Root()->child(0)->child(1)->child(0)));
    form->ThumbsBrowser1->ClearThumbs_All();
    const auto useEveryNode = [&] {
        Frame()->ExpandAll();
        for (QTreeWidgetItemIterator it(Frame()->TreeView1); *it; ++it) {
            Frame()->TreeView1->setCurrentItem(*it);
            Frame()->TreeView1Click();
        }
        form->ApplyToPreviewNode(Root(), TCV_MainForm::pno_Select);
        form->ApplyToPreviewNode(Root(), TCV_MainForm::pno_Uncheck);
    };
    useEveryNode();
    EXPECT_EQ(form->ThumbsBrowser1->ThumbsCount(), 0);

    // The same while another folder is browsed and loads.
    const QString other = tmp.path() + "/Other";
    ASSERT_TRUE(WriteTestPictures(other, { "A.JPG" }, Qt::red));
    form->BuildPreviewTree();
    form->SetSourceFolder(other);
    useEveryNode();
    WaitLoaded(1);
    form->ThumbsBrowser1->CheckMarkAllThumbs(true);

    // The next change shows the new folder's thumb.
    gObserver->GenerateThumbsChangeEvent();
    Frame()->ExpandAll();
    QStringList folders;
    QStringList files;
    NodePaths(Root(), QString(), folders, files);
    EXPECT_EQ(files.size(), 1) << files.join(", ").toStdString();
}

TEST_F(ImportPreview, EmbedSettingsMovesThePreviewBetweenThePanelAndItsWindow)
{
    Start();
    ASSERT_EQ(Frame()->Container(), static_cast<QWidget*>(form->Panel_PreviewFrame));
    form->Act_ToggleEmbed_ImportOptions->trigger();
    EXPECT_EQ(gObserver->EnvStatus_FrameContainer_Preview(), fc_Form);
    ASSERT_NE(CV_ImportPreviewDLG_form, nullptr);
    EXPECT_EQ(Frame()->Container(), static_cast<QWidget*>(CV_ImportPreviewDLG_form));
    EXPECT_TRUE(Frame()->Opened());
    EXPECT_EQ(ChildTexts(Root()), QStringList { "2016/" });
    // Closing the window hides the preview and keeps its bounds; the toggle opens it again there.
    CV_ImportPreviewDLG_form->resize(300, 420);
    CV_ImportPreviewDLG_form->close();
    EXPECT_FALSE(Frame()->Opened());
    EXPECT_EQ(gObserver->ImportPreviewLayout().width, 300);
    EXPECT_EQ(gObserver->ImportPreviewLayout().height, 420);
    EXPECT_FALSE(gObserver->EnvStatus_ShowPreview());
    form->Act_Toggle_ImportPreview->trigger();
    EXPECT_TRUE(Frame()->Opened());
    EXPECT_TRUE(gObserver->EnvStatus_ShowPreview());
    form->Act_ToggleEmbed_ImportOptions->trigger();
    EXPECT_EQ(Frame()->Container(), static_cast<QWidget*>(form->Panel_PreviewFrame));
}

TEST_F(ImportPreview, ABuildAskedForWhileOneRunsFollowsItInsteadOfEnteringIt)
{
    Start();
    // The first folder is filled while the tree is built: a build asked for from there (as the
    // events a long build lets through may ask) must not clear the tree under the running one.
    int nested = 0;
    bool treeKept = false;
    Frame()->onItemExpanding = [&](QTreeWidget* tv, QTreeWidgetItem* node) {
        if (nested++ == 0) {
            constexpr int kMark = Qt::UserRole + 50;
            tv->topLevelItem(0)->setData(0, kMark, true);
            form->BuildPreviewTree();
            treeKept = tv->topLevelItem(0)->data(0, kMark).toBool();
        }
        form->Handle_AddFileNodes(tv, node);
    };
    form->BuildPreviewTree();
    EXPECT_TRUE(treeKept); // the running build's tree was left alone
    EXPECT_GE(nested, 2); // and the build ran once more after it
    Frame()->ExpandAll();
    QStringList folders;
    QStringList files;
    NodePaths(Root(), QString(), folders, files);
    EXPECT_EQ(files.size(), kShotCount);
    EXPECT_EQ(ChildTexts(Root()), QStringList { "2016/" });
}

TEST_F(ImportPreview, WhileAnImportRunsTheTreeWaitsAndItsCommandsChangeNothing)
{
    Start();
    ASSERT_EQ(ChildTexts(Root()), QStringList { "2016/" });
    TTB_Shell_FolderRenameFormat folders = gObserver->Params_Folder_RenameFormat();
    folders.RenameOptions = rfd_Subject;
    folders.AddFileTypeFolder = false;
    {
        BusyGate::Scope busy(form->Busy());
        gObserver->SetParams_Folder_RenameFormat(folders);
        form->OpenImportPreview();
        EXPECT_EQ(ChildTexts(Root()), QStringList { "2016/" });
        Frame()->TreeView1->setCurrentItem(Root()->child(0));
        form->MenuItem_PreviewUncheck->trigger();
        for (int i = 0; i < form->ThumbsBrowser1->ThumbsCount(); ++i)
            EXPECT_TRUE(form->ThumbsBrowser1->Thumbat(i)->Checked());
    }
    // The gate opened: the tree follows the new rule.
    EXPECT_EQ(ChildTexts(Root()), QStringList { " " });
}

// A recursive browse of many files: while it collects, the status line and the preview follow
// its growth by steps of a quarter rather than once per folder, and its end shows the whole.
TEST(ImportPreviewCollecting, FollowsARecursiveBrowseByStepsAndShowsTheWholeAtItsEnd)
{
    AppGlobalsScope globals;
    QTemporaryDir tmp;
    const QString src = tmp.path() + "/card";
    // Twenty batches of the file scanner.
    constexpr int kBatch = 10;
    constexpr int kFiles = 20 * kBatch;
    QStringList names;
    for (int i = 0; i < kFiles; ++i)
        names << QString("IMG_%1.JPG").arg(i, 4, 10, QChar('0'));
    ASSERT_TRUE(WriteTestPictures(src + "/DCIM/100TEST", names, Qt::darkCyan));
    auto form = std::make_unique<TCV_MainForm>();
    form->SetCommandLine({ src });
    TCV_MainFormTestSeams::ExecModal(*form) = [](QDialog&) { return int(QDialog::Accepted); };
    TCV_MainFormTestSeams::ShowFolder(*form) = [](const QString&) {};
    form->show();
    const auto ended = [&] {
        return form->ThumbsBrowser1->ThumbsCount() == kFiles && !form->fCV_BusyLoading
            && !form->ThumbsBrowser1->BrowsingRecursively()
            && form->Panel_ThumbsReady->text() == "Ready";
    };
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return form->IsActive() && ended(); },
                                       std::chrono::seconds(60)));
    form->ThumbsBrowser1->SetFileScanner_MaxTransfer(kBatch);
    // The counts the window showed while collecting, in order.
    std::vector<int> shown;
    bool sawCollecting = false;
    const auto change = gObserver->OnThumbsChangeEvent;
    gObserver->OnThumbsChangeEvent = [&](TCV_Observer* o) {
        if (form->ThumbsBrowser1->BrowsingRecursively())
            shown.push_back(form->ThumbsBrowser1->ThumbsCount());
        change(o);
    };
    form->BrowseSourceFolder(true);
    ASSERT_TRUE(TestSupport::WaitUntil(
        [&] {
            sawCollecting = sawCollecting || form->ThumbsBrowser1->BrowsingRecursively();
            return sawCollecting && ended();
        },
        std::chrono::seconds(60)));
    gObserver->OnThumbsChangeEvent = change;
    EXPECT_LT(shown.size(), std::size_t(kFiles / kBatch * 3 / 4));
    for (std::size_t i = 1; i < shown.size(); ++i)
        EXPECT_GE(shown[i] - shown[i - 1], shown[i - 1] / 4) << i;
    EXPECT_TRUE(form->StatusPanel0->text().contains(
        QString("You will COPY %1 (of %1) files").arg(kFiles)))
        << form->StatusPanel0->text().toStdString();
    form->close();
}

namespace {

// A small JPEG taken at `taken` ("yyyy:MM:dd HH:mm:ss", its EXIF date) whose file time is
// `fileTime`.
void PutDated(const QString& path, const QString& taken, const QDateTime& fileTime)
{
    QImage image(16, 16, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray jpeg;
    {
        QBuffer buffer(&jpeg);
        ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
        ASSERT_TRUE(image.save(&buffer, "JPEG", 90));
    }
    Platform::FileMetadata meta;
    ASSERT_TRUE(meta.SetExifString("Exif.Photo.DateTimeOriginal", taken));
    QByteArray dated;
    QString error;
    ASSERT_TRUE(Platform::WriteMetadata(jpeg, meta, true, false, dated, &error))
        << error.toStdString();
    ASSERT_TRUE(TestSupport::WriteFile(path, dated));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.setFileTime(fileTime, QFileDevice::FileModificationTime));
}

// Holds the loads of the files named until they are let go (a bounded hold: a load never waits
// longer than a minute).
class HeldLoads
{
public:
    explicit HeldLoads(QStringList names)
        : m_held(std::move(names))
    {
    }
    ~HeldLoads() { LetGo(m_held); }
    std::function<void(const QString&)> Hook()
    {
        return [this](const QString& file) {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_changed.wait_for(lock, std::chrono::seconds(60),
                               [&] { return !m_held.contains(QFileInfo(file).fileName()); });
        };
    }
    void LetGo(const QStringList& names)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const QString& name : names)
            m_held.removeAll(name);
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    QStringList m_held;
};

} // namespace

// The thumbs get their EXIF dates from their loads, after the first screen: the status line and
// the preview follow the dates as they arrive, before the loads have all ended, and end with the
// folders the import then files the pictures into.
TEST(ImportPreviewDates, ThePlanFollowsTheDatesTheLoadsReadAfterTheFirstScreen)
{
    AppGlobalsScope globals;
    QTemporaryDir tmp;
    const QString src = tmp.path() + "/card";
    const QString dest = tmp.path() + "/Pictures/";
    ASSERT_TRUE(QDir().mkpath(src));
    ASSERT_TRUE(QDir().mkpath(dest));
    const QDateTime copied(QDate(2016, 5, 12), QTime(10, 0)); // every file's own time
    PutDated(src + "/a1.jpg", "2008:05:30 09:00:00", copied);
    PutDated(src + "/a2.jpg", "2008:05:30 17:00:00", copied);
    PutDated(src + "/b.jpg", "2005:08:13 12:00:00", copied);
    PutDated(src + "/c.jpg", "2003:12:04 12:00:00", copied);
    HeldLoads held({ "a1.jpg", "a2.jpg", "b.jpg", "c.jpg" });

    auto form = std::make_unique<TCV_MainForm>();
    const auto closeForm = qScopeGuard([&] {
        held.LetGo({ "a1.jpg", "a2.jpg", "b.jpg", "c.jpg" });
        form->close();
    });
    form->SetCommandLine({ src });
    form->ThumbsBrowser1->BeforeThumbLoad = held.Hook();
    TCV_MainFormTestSeams::ExecModal(*form) = [](QDialog&) { return int(QDialog::Accepted); };
    TCV_MainFormTestSeams::ShowFolder(*form) = [](const QString&) {};
    TCV_MainFormTestSeams::ListDrives(*form) = [] {
        Platform::DriveInfo root;
        root.mountPoint = "/";
        root.kind = Platform::DriveKind::Fixed;
        return QList<Platform::DriveInfo> { root };
    };
    form->show();
    ASSERT_TRUE(TestSupport::WaitUntil(
        [&] {
            return form->IsActive() && form->ThumbsBrowser1->ThumbsCount() == 4
                && !form->fCV_BusyLoading && form->Panel_ThumbsReady->text() == "Ready";
        },
        std::chrono::seconds(60)));
    gObserver->SetDestPath(dest);
    gObserver->SetParams_Folder_Subject(QString());
    TTB_Shell_FolderRenameFormat folders = gObserver->Params_Folder_RenameFormat();
    folders.RenameOptions = rfd_Date_Subject;
    folders.DateFormat = "YYYY?MM?DD";
    folders.UseExifDate = true;
    folders.AddFileTypeFolder = false;
    gObserver->SetParams_Folder_RenameFormat(folders);
    TTB_Shell_FileRenameFormat files = gObserver->Params_Files_RenameFormat();
    files.UseExifDate = true;
    gObserver->SetParams_Files_RenameFormat(files);
    gObserver->SetParams_Folder_Indent(false);
    gObserver->SetOptions_TB_ShowCheckBoxes(true);
    form->ThumbsBrowser1->CheckMarkAllThumbs(true);
    gObserver->SetEnvStatus_ShowPreview(true);
    form->OpenImportPreview();
    TCv_ImportPreviewFrame* frame = gImportPreviewFrame.data();
    ASSERT_TRUE(frame && frame->Opened());
    const auto previewFolders = [&] {
        QStringList texts = ChildTexts(frame->TreeView1->topLevelItem(0));
        texts.sort();
        return texts;
    };
    const auto planned = [&](int count) {
        return form->StatusPanel0->text().contains(
                   QString("You will COPY 4 (of 4) files into %1 folders").arg(count))
            && previewFolders().size() == count;
    };
    // The first screen: no date read yet, every file filed by its own time.
    gObserver->GenerateMainEvent(true);
    EXPECT_TRUE(planned(1)) << form->StatusPanel0->text().toStdString();

    // Two of the pictures get their date while the other two are still loading.
    held.LetGo({ "a1.jpg", "a2.jpg" });
    EXPECT_TRUE(TestSupport::WaitUntil([&] { return planned(2); }, std::chrono::seconds(60)))
        << form->StatusPanel0->text().toStdString();
    for (const char* waiting : { "/b.jpg", "/c.jpg" })
        EXPECT_LE(form->ThumbsBrowser1->Thumbat(src + waiting)->SourceExifFileDate(), 0.0);

    held.LetGo({ "b.jpg", "c.jpg" });
    EXPECT_TRUE(TestSupport::WaitUntil([&] { return planned(3); }, std::chrono::seconds(60)))
        << form->StatusPanel0->text().toStdString();
    const QStringList shown = previewFolders();

    Platform::ScriptedPrompts prompts;
    Platform::ScopedPrompts scoped(prompts);
    form->Act_DoImportExecute();
    EXPECT_EQ(form->LastImportOutcome().imported, 4);
    EXPECT_EQ(FoldersBelow(dest), shown);
    EXPECT_EQ(shown.size(), 3);
}
