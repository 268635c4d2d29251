/*
 * Tests the object that holds the application's settings and tells its listeners when they change.
 * A setter stores its value and then raises the events tied to it; while handlers run the object
 * is disabled, so setters called from them stay silent. Settings are written to the user hive in
 * one go and read back with range checks, and tests alter stored values in between to see what a
 * damaged entry does. The fixture records events in one shared log, so both their kind and their
 * order can be compared. The last test watches the hive file itself to count how often it is
 * saved.
 */
#include "CV_Observer_Types.h"

#include "CV_UReg.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <stdexcept>
#include <utility>
#include <vector>

#include <sys/inotify.h>
#include <unistd.h>

using namespace Platform;

namespace {

class CvObserver : public ::testing::Test
{
protected:
    void SetUp() override
    {
        CurrentUserHive().Modify([](RegistryTree& tree) {
            tree.Clear();
            return true;
        });
        // A fatal failure here also skips the test body, which could not create its folders
        // without the directory.
        ASSERT_TRUE(dir.isValid());
        // The update flag is written into the log as "main:1" or "main:0". The handler also checks
        // that the sender is this observer and that it is disabled for as long as the handler
        // runs.
        observer.OnMainChangeEvent = [this](TCV_Observer* sender, bool update) {
            EXPECT_EQ(sender, &observer);
            EXPECT_FALSE(observer.Enabled());
            log << QString("main:%1").arg(update);
        };
        observer.OnLesserChangeEvent = [this](TCV_Observer*) { log << "lesser"; };
        observer.OnThumbsSortEvent = [this](TCV_Observer*) { log << "sort"; };
        observer.OnThumbsChangeEvent = [this](TCV_Observer*) { log << "change"; };
        observer.OnThumbsFilterEvent = [this](TCV_Observer*) { log << "filter"; };
        observer.OnBrowserUpdateEvent = [this](TCV_Observer*) { log << "browser"; };
    }

    // Creates the folder because the observer accepts only source folders that exist. The path
    // comes back without a final slash, while the observer adds one, so expected values append
    // "/".
    QString Folder(const QString& name)
    {
        const QString path = dir.filePath(name);
        QDir().mkpath(path);
        return path;
    }

    QTemporaryDir dir;
    // Declared before the observer, which is given its address; the engine is therefore built
    // first and destroyed last.
    TCV_Engine engine;
    TCV_Observer observer { &engine };
    QStringList log;
};

} // namespace

TEST_F(CvObserver, EachSetterRaisesTheEventsOfItsProperty)
{
    const QString folder = Folder("src");
    // The cases run in order on one observer and changes add up, so an entry that depends on a
    // current value sees what earlier entries left. Setting the same browse mode raises nothing,
    // whereas setting the same import mode, or a source folder that is missing, still raises the
    // main event.
    struct Case
    {
        const char* what;
        std::function<void(TCV_Observer&)> set;
        QStringList events;
    } cases[] = {
        { "BrowseMode", [](TCV_Observer& o) { o.SetBrowseMode(bmWIA); }, { "main:1" } },
        { "BrowseMode same", [](TCV_Observer& o) { o.SetBrowseMode(o.BrowseMode()); }, {} },
        { "ImportMode same",
          [](TCV_Observer& o) { o.SetImportMode(o.ImportMode()); },
          { "main:1" } },
        { "SrcPath", [&](TCV_Observer& o) { o.SetSrcPath(folder); }, { "main:1" } },
        { "SrcPath missing",
          [](TCV_Observer& o) { o.SetSrcPath("/no/such/folder"); },
          { "main:1" } },
        { "DestPath", [&](TCV_Observer& o) { o.SetDestPath(folder); }, { "main:1" } },
        { "different folders",
          [](TCV_Observer& o) { o.SetSrcPathDifferentFolders(); },
          { "main:1" } },
        { "Params_Folder_Subject",
          [](TCV_Observer& o) { o.SetParams_Folder_Subject("S"); },
          { "main:1" } },
        { "Params_Folder_Indent",
          [](TCV_Observer& o) { o.SetParams_Folder_Indent(true); },
          { "main:1" } },
        { "Params_Folder_MaxIndentLevel",
          [](TCV_Observer& o) { o.SetParams_Folder_MaxIndentLevel(4); },
          { "main:1" } },
        { "Params_Files_Subject",
          [](TCV_Observer& o) { o.SetParams_Files_Subject("x"); },
          { "main:1" } },
        { "Params_Files_Author",
          [](TCV_Observer& o) { o.SetParams_Files_Author("x"); },
          { "main:1" } },
        { "Params_ExifMinYear",
          [](TCV_Observer& o) { o.SetParams_ExifMinYear(2000); },
          { "main:1" } },
        { "Params_Files_RenameFormat",
          [](TCV_Observer& o) { o.SetParams_Files_RenameFormat(TB_DefaultFileRenameFormat()); },
          { "main:1" } },
        { "Params_Folder_RenameFormat",
          [](TCV_Observer& o) { o.SetParams_Folder_RenameFormat(TB_DefaultFolderRenameFormat()); },
          { "main:1" } },
        { "Params_Files_PickMode",
          [](TCV_Observer& o) { o.SetParams_Files_PickMode(omPickAll); },
          { "main:1", "change" } },
        { "ShowCheckBoxes",
          [](TCV_Observer& o) { o.SetOptions_TB_ShowCheckBoxes(true); },
          { "main:1" } },
        { "ShowRating", [](TCV_Observer& o) { o.SetOptions_TB_ShowRating(true); }, { "main:1" } },
        { "ShowRotateButtons",
          [](TCV_Observer& o) { o.SetOptions_TB_ShowRotateButtons(true); },
          { "main:1" } },
        { "ShowInfoBoxes",
          [](TCV_Observer& o) { o.SetOptions_TB_ShowInfoBoxes(false); },
          { "main:1" } },
        { "AutoPicOrientation",
          [](TCV_Observer& o) { o.SetOptions_Metadata_AutoPicOrientation(false); },
          { "main:1" } },
        { "Captions",
          [](TCV_Observer& o) { o.SetOptions_TB_ThumbCaption_Settings({ cap_ShowFileSize }); },
          { "lesser" } },
        { "WIA quality",
          [](TCV_Observer& o) { o.SetOptions_Files_WIAImportJpegQuality(wtq_Jpeg90); },
          { "lesser" } },
        { "ThumbSize", [](TCV_Observer& o) { o.SetOptions_TB_ThumbSize(130); }, { "lesser" } },
        { "ThumbSort",
          [](TCV_Observer& o) { o.SetOptions_TB_ThumbSort(stNameA); },
          { "lesser", "sort" } },
        { "HasSkin", [](TCV_Observer& o) { o.SetEnvStatus_HasSkin(false); }, { "lesser" } },
        { "SkinCurrent", [](TCV_Observer& o) { o.SetEnvStatus_SkinCurrent(2); }, { "lesser" } },
        { "HiddenSrc",
          [](TCV_Observer& o) { o.SetEnvStatus_ShowHiddenFoldersInSource(true); },
          { "lesser" } },
        { "HiddenDest",
          [](TCV_Observer& o) { o.SetEnvStatus_ShowHiddenFoldersInDest(true); },
          { "lesser" } },
        { "ShowPreview", [](TCV_Observer& o) { o.SetEnvStatus_ShowPreview(true); }, { "lesser" } },
        { "ShowImportOptions",
          [](TCV_Observer& o) { o.SetEnvStatus_ShowImportOptions(true); },
          { "lesser" } },
        { "ShowFilter", [](TCV_Observer& o) { o.SetEnvStatus_ShowFilter(true); }, { "lesser" } },
        { "QuickSubject",
          [](TCV_Observer& o) { o.SetEnvStatus_ShowQuickSubject(false); },
          { "lesser" } },
        { "QuickDescription",
          [](TCV_Observer& o) { o.SetEnvStatus_ShowQuickDescription(true); },
          { "lesser" } },
        { "Container preview",
          [](TCV_Observer& o) { o.SetEnvStatus_FrameContainer_Preview(fc_Form); },
          { "lesser" } },
        { "Container options",
          [](TCV_Observer& o) { o.SetEnvStatus_FrameContainer_Options(fc_Form); },
          { "lesser" } },
        { "Layout side",
          [](TCV_Observer& o) { o.ImportPreviewLayout().Setequiv_frame_align(alTop); },
          { "lesser" } },
        { "PicEditor", [](TCV_Observer& o) { o.SetOptions_TB_piceditorFilename("gimp"); }, {} },
        { "LastImport", [](TCV_Observer& o) { o.SetLastImportDateTime(45000); }, {} },
        { "LastBrowse", [](TCV_Observer& o) { o.SetLastBrowseOperation("/x", true); }, {} },
        { "Enabled", [](TCV_Observer& o) { o.SetEnabled(true); }, {} },
    };
    for (const Case& c : cases) {
        // Without clearing, the events of the previous case would be compared as well.
        log.clear();
        c.set(observer);
        EXPECT_EQ(log, c.events) << c.what;
        // The disabling around a handler has to be undone by the time the setter returns, or the
        // next case would log nothing.
        EXPECT_TRUE(observer.Enabled()) << c.what;
    }
    // Disabled, no setter raises anything; the raisers still do.
    observer.SetEnabled(false);
    log.clear();
    for (const Case& c : cases) {
        // This entry would switch the observer on again and spoil the rest of the loop. The
        // conversion to std::string makes it a comparison of text, not of two pointers.
        if (std::string(c.what) != "Enabled")
            c.set(observer);
    }
    EXPECT_TRUE(log.isEmpty()) << log.join(",").toStdString();
    // The raising methods do not ask whether the observer is enabled; that check belongs to the
    // setters.
    observer.GenerateThumbsFilterEvent();
    observer.GenerateBrowserUpdateEvent();
    observer.GenerateMainEvent(false);
    EXPECT_EQ(log, QStringList({ "filter", "browser", "main:0" }));
    // Raising an event puts back the state found before it, here disabled, and does not simply
    // switch the observer on.
    EXPECT_FALSE(observer.Enabled());
}

TEST_F(CvObserver, SetterInsideAHandlerRaisesNothing)
{
    observer.OnMainChangeEvent = [this](TCV_Observer*, bool) {
        log << "main";
        // Outside a handler these two would raise the lesser, main and change events. The main
        // event would call this same handler again without end, so only the values may change
        // here.
        observer.SetOptions_TB_ThumbSize(200);
        observer.SetParams_Files_PickMode(omPickAll);
    };
    observer.SetImportMode(imMOVE);
    // A single entry shows that the nested setters did not lead back into the handler.
    EXPECT_EQ(log, QStringList({ "main" }));
    EXPECT_EQ(observer.Options_TB_ThumbSize(), 200);
    EXPECT_EQ(observer.Params_Files_PickMode(), omPickAll);
    EXPECT_TRUE(observer.Enabled());

    // A failing handler still gets the state put back.
    observer.OnLesserChangeEvent = [](TCV_Observer*) { throw std::runtime_error("handler"); };
    // The exception reaches the caller, and the enabled state is restored on that way out too. It
    // is tried once enabled and once disabled, since restoring must bring back whichever state was
    // there.
    EXPECT_THROW(observer.GenerateLesserEvent(), std::runtime_error);
    EXPECT_TRUE(observer.Enabled());
    observer.SetEnabled(false);
    EXPECT_THROW(observer.GenerateLesserEvent(), std::runtime_error);
    EXPECT_FALSE(observer.Enabled());
}

TEST_F(CvObserver, SourceFoldersAndTheDifferentFoldersState)
{
    const QString a = Folder("a");
    observer.SetSrcPath(a);
    EXPECT_EQ(observer.SrcPath(), a + "/");
    // A missing folder leaves the previous path in place; it does not empty it.
    observer.SetSrcPath(dir.filePath("missing"));
    observer.SetSrcPath("a"); // relative: never resolved against the working folder
    EXPECT_EQ(observer.SrcPath(), a + "/");

    // This state lies beside the path: the text to show changes, while the last real folder stays
    // available through SrcPath. Setting a real folder ends the state.
    observer.SetSrcPathDifferentFolders();
    EXPECT_TRUE(observer.SrcPathIsDifferentFolders());
    EXPECT_EQ(observer.SrcPathText(), "<different source folders>");
    EXPECT_EQ(observer.SrcPath(), a + "/");
    observer.SetSrcPath(a);
    EXPECT_FALSE(observer.SrcPathIsDifferentFolders());
    // The display text itself is accepted as input, so a path field that shows it can hand it back
    // unchanged.
    observer.SetSrcPath("<different source folders>");
    EXPECT_TRUE(observer.SrcPathIsDifferentFolders());
    EXPECT_EQ(observer.SrcPath(), a + "/");
    // A real folder of that name is just a folder.
    const QString odd = Folder("<different source folders>");
    // The full path only ends in that text and is not equal to it, so it is treated like other
    // existing folders.
    observer.SetSrcPath(odd);
    EXPECT_FALSE(observer.SrcPathIsDifferentFolders());
    EXPECT_EQ(observer.SrcPathText(), odd + "/");
}

TEST_F(CvObserver, ReadRegOfAFreshHiveGivesTheDefaultsAndMakesTheKeys)
{
    observer.SetEnabled(false);
    const QString pictures = Folder("Pictures");
    // The following values are set before reading. With nothing stored, the value in memory serves
    // as the default, so these must still be there after the read.
    observer.SetDestPath(pictures);
    observer.SetOptions_TB_ThumbCaption_Settings({ cap_ShowFileName });
    observer.SetOptions_TB_ThumbSize(130);
    observer.Init_Browser(nullptr, nullptr);
    observer.ReadReg();
    EXPECT_TRUE(log.isEmpty());
    // Reading creates the keys it looks into, even when they hold no values yet.
    EXPECT_TRUE(Reg_KeyExists("TCV_Observer"));
    EXPECT_TRUE(Reg_KeyExists("TCV_FormLayout"));
    EXPECT_EQ(observer.DestPath(), pictures + "/");
    // Setting the destination has also put it at the head of the list of recent destinations.
    EXPECT_EQ(observer.DestPathsGet(0), pictures + "/");
    EXPECT_EQ(observer.Options_TB_ThumbSize(), 130);
    EXPECT_EQ(observer.Options_TB_ThumbCaption_Settings(),
              TTB_Thumb_CaptionsSettings({ cap_ShowFileName }));
    EXPECT_EQ(observer.Options_TB_ThumbSort(), stDateD);
    EXPECT_EQ(observer.BrowseMode(), bmPC);
    EXPECT_EQ(observer.ImportMode(), imCOPY);
    EXPECT_TRUE(observer.Options_TB_ShowCheckBoxes());
    EXPECT_EQ(observer.EnvStatus_FrameContainer_Preview(), fc_Panel);
    EXPECT_EQ(observer.OptionsDlgLayout_Roll_Other.State, RT_Roll_Down); // read as 0
    EXPECT_EQ(observer.Params_Folder_Subject(), "A Subject");
    // File and folder formats have different main separators by default, so the two must not be
    // mixed up when read.
    EXPECT_EQ(observer.Params_Files_RenameFormat().Sep_Main, "_");
    EXPECT_EQ(observer.Params_Folder_RenameFormat().Sep_Main, " ");
    EXPECT_EQ(observer.ImportPreviewLayout().equiv_frame_align(), alBottom);
    EXPECT_EQ(observer.ImportPreviewLayout().equiv_frame_height, 170);
    EXPECT_EQ(observer.MainFormLayout().left, -1);
}

TEST_F(CvObserver, WriteThenReadKeepsTheSettings)
{
    observer.SetEnabled(false);
    QStringList folders;
    // Twelve folders are added, more than the ten that are kept. The newest stands first, so s11
    // leads and s2 would be the tenth.
    for (int i = 0; i < 12; ++i) {
        folders << Folder(QString("s%1").arg(i));
        observer.SrcPathsAdd(folders.last());
    }
    observer.SrcPathsAdd(folders[3]); // moves to the most recent place
    // The same folder with a final slash is the same entry, so no second copy appears.
    observer.SrcPathsAdd(folders[3] + "/");
    observer.SetDestPath(Folder("dest"));
    observer.SetEnvStatus_FrameContainer_Preview(fc_Form);
    observer.SetOptions_TB_ThumbCaption_Settings(
        { cap_ShowDimensions, cap_ShowEXIF_XPKeywords, cap_ShowDateTime });
    observer.SetOptions_TB_ThumbSort(stSizeA);
    observer.SetOptions_Files_WIAImportJpegQuality(wtq_Jpeg96);
    observer.SetLastImportDateTime(45123.5);
    observer.OptionsDlgLayout_Roll_Files.State = RT_Roll_Up;
    observer.MainFormLayout().width = 1024;
    observer.CustomFormats().Add("psd", "Photoshop", true);
    observer.SearchCompareFilter().FilterType = scFilter_Raw;
    observer.SetParams_Files_Subject("2017");
    // The real folder is set before the different-folders state, so the stored path can be checked
    // to be this folder and not the display text.
    observer.SetSrcPath(folders[3]);
    observer.SetSrcPathDifferentFolders();
    observer.WriteReg();

    // Adding s3 again gives s3, then s11 down to s4, then s2. That makes 1 + 8 + 1 = 10 entries,
    // so place 0 is s3 and place 9 is s2.
    EXPECT_EQ(Reg_ReadString("TCV_Observer", "EnvStatus_LastSrcPaths0", ""), folders[3] + "/");
    EXPECT_EQ(Reg_ReadString("TCV_Observer", "EnvStatus_LastSrcPaths9", ""), folders[2] + "/");
    EXPECT_FALSE(Reg_ReadString("TCV_Observer", "SrcPath", "").contains("different"));
    // The number is checked, not just the round trip, because the stored form must stay readable:
    // fc_Form is 1, and so is RT_Roll_Up below.
    EXPECT_EQ(Reg_ReadInteger("TCV_Observer", "EnvStatus_FrameContainer_Preview", -1), 1);
    EXPECT_EQ(Reg_ReadInteger("TCV_Observer", "OptionsDlgLayout_RollPanel_Files_State", -1), 1);

    // A new engine and observer share nothing with the first pair, so matching values must have
    // come from the hive.
    TCV_Engine engine2;
    TCV_Observer back(&engine2);
    // Disabled before reading, so that loading is not announced as a row of changes.
    back.SetEnabled(false);
    back.ReadReg();
    QStringList recent;
    back.SrcPathsGetLastList(recent);
    ASSERT_EQ(recent.size(), 10);
    EXPECT_EQ(recent[0], folders[3] + "/");
    EXPECT_EQ(recent[1], folders[11] + "/");
    // Ten entries have the places 0 to 9; asking for one past the end gives an empty text.
    EXPECT_EQ(back.SrcPathsGet(10), "");
    EXPECT_EQ(back.EnvStatus_FrameContainer_Preview(), fc_Form);
    EXPECT_EQ(back.EnvStatus_FrameContainer_Options(), fc_Panel);
    // The dimensions caption was set along with these two but is not among the captions read back.
    EXPECT_EQ(back.Options_TB_ThumbCaption_Settings(),
              TTB_Thumb_CaptionsSettings({ cap_ShowEXIF_XPKeywords, cap_ShowDateTime }));
    EXPECT_EQ(back.Options_TB_ThumbSort(), stSizeA);
    EXPECT_EQ(back.Options_Files_WIAImportJpegQuality(), wtq_Jpeg96);
    EXPECT_EQ(back.LastImportDateTime(), 45123.5);
    EXPECT_EQ(back.OptionsDlgLayout_Roll_Files.State, RT_Roll_Up);
    // This panel was not touched in the test. A missing value would have read as rolled down, as
    // with a fresh hive, so rolled up shows that its state was written.
    EXPECT_EQ(back.OptionsDlgLayout_Roll_Other.State, RT_Roll_Up);
    EXPECT_EQ(back.MainFormLayout().width, 1024);
    ASSERT_EQ(back.CustomFormats().Count(), 1);
    EXPECT_EQ(back.CustomFormats().GetFormat(0)->Name, "Photoshop");
    EXPECT_EQ(back.SearchCompareFilter().FilterType, scFilter_Raw);
    EXPECT_EQ(back.Params_Files_Subject(), "2017");
    EXPECT_EQ(back.SrcPath(), folders[3] + "/");

    // Values edited by hand stay in range.
    Reg_WriteInteger("TCV_Observer", "tbo_ThumbSize", 10);
    // Numbers that match no mode, sort order, container or panel state are ignored, and what the
    // observer already holds stays. The sort order 28, for example, leaves stSizeA.
    Reg_WriteInteger("TCV_Observer", "BrowseMode", 3);
    Reg_WriteInteger("TCV_Observer", "tbo_ThumbSort", 28);
    Reg_WriteInteger("TCV_Observer", "EnvStatus_FrameContainer_Options", -1);
    Reg_WriteInteger("TCV_Observer", "OptionsDlgLayout_RollPanel_Files_State", 7);
    // A finite number but far beyond what a date can be, so the previous 45123.5 stays.
    Reg_WriteFloat("TCV_Observer", "LastImport_DateTime", 1e308);
    back.ReadReg();
    // The size is a range, not a choice: 10 is raised to the lower limit 70, and 1000 further down
    // is cut to 250.
    EXPECT_EQ(back.Options_TB_ThumbSize(), 70);
    EXPECT_EQ(back.BrowseMode(), bmPC);
    EXPECT_EQ(back.Options_TB_ThumbSort(), stSizeA);
    EXPECT_EQ(back.EnvStatus_FrameContainer_Options(), fc_Panel);
    EXPECT_EQ(back.OptionsDlgLayout_Roll_Files.State, RT_Roll_Up);
    EXPECT_EQ(back.LastImportDateTime(), 45123.5);
    Reg_WriteInteger("TCV_Observer", "tbo_ThumbSize", 1000);
    back.ReadReg();
    EXPECT_EQ(back.Options_TB_ThumbSize(), 250);
    // The setter keeps the same range.
    for (const auto& [given, kept] :
         std::vector<std::pair<int, int>> { { 69, 70 }, { 70, 70 }, { 250, 250 }, { 251, 250 },
                                            { -5, 70 }, { 135, 135 } }) {
        back.SetOptions_TB_ThumbSize(given);
        EXPECT_EQ(back.Options_TB_ThumbSize(), kept) << given;
    }
}

TEST_F(CvObserver, RecentFoldersCompareExactly)
{
    const QString upper = Folder("A");
    const QString lower = Folder("a");
    // Paths differing only in case are different folders. Adding "A", "a" and "A" again leaves two
    // entries, with "A" moved back to the front.
    observer.SrcPathsAdd(upper);
    observer.SrcPathsAdd(lower);
    observer.SrcPathsAdd(upper);
    // An empty path and a missing folder are passed over and do not push out an entry.
    observer.SrcPathsAdd("");
    observer.SrcPathsAdd(dir.filePath("missing"));
    QStringList list;
    observer.SrcPathsGetLastList(list);
    EXPECT_EQ(list, QStringList({ upper + "/", lower + "/" }));
}

TEST_F(CvObserver, LegacyKeysMoveUnlessTheNewOnesExist)
{
    // In the older layout each format is one value, with the format's name as value name and the
    // extension as data. This key has no newer counterpart, so it is moved and the old key
    // disappears.
    Reg_WriteString("Advanced Filter File Formats", "CR2", ".cr2");
    Reg_WriteString("Custom Formats", "PSD", ".psd");
    // The newer key for custom formats exists already, so the older one must not replace it. The
    // older key is left where it is, and the format read is ".tga", not ".psd".
    Reg_WriteString("TCV_Observer\\Custom File Formats\\File Format0", "Format Extension", ".tga");
    observer.SetEnabled(false);
    observer.ReadReg();
    EXPECT_FALSE(Reg_KeyExists("Advanced Filter File Formats"));
    ASSERT_EQ(observer.SearchCompareFilter().FileFormats.Count(), 1);
    EXPECT_EQ(observer.SearchCompareFilter().FileFormats.GetFormat(0)->Extension, ".cr2");
    EXPECT_TRUE(Reg_KeyExists("Custom Formats"));
    ASSERT_EQ(observer.CustomFormats().Count(), 1);
    EXPECT_EQ(observer.CustomFormats().GetFormat(0)->Extension, ".tga");
}

TEST_F(CvObserver, ObservedFormsAndNormalFormats)
{
    observer.Add_Observed("TCV_MainForm");
    // The same form in other letters is not a second entry: one removal further down is enough to
    // end its observation.
    observer.Add_Observed("tcv_mainform");
    observer.Add_Observed("TCv_ImportOptionsFrame");
    EXPECT_TRUE(observer.IsObserved("TCV_MAINFORM"));
    observer.Remove_Observed("tcv_MainForm");
    EXPECT_FALSE(observer.IsObserved("TCV_MainForm"));
    EXPECT_TRUE(observer.IsObserved("TCv_ImportOptionsFrame"));

    // Accepted are a mask with "*." in upper case, an extension with its dot and even "jp", which
    // is only the beginning of one.
    EXPECT_TRUE(TCV_Observer::FileFormatIsNormal("*.JPG"));
    EXPECT_TRUE(TCV_Observer::FileFormatIsNormal("jp"));
    EXPECT_TRUE(TCV_Observer::FileFormatIsNormal(".cr2"));
    EXPECT_FALSE(TCV_Observer::FileFormatIsNormal("xyzzy"));
}

namespace {

// Counts the times the hive file is replaced or written while it lives (inotify on its folder).
class HiveSaveCounter
{
public:
    // Must be built before the action to be counted, since changes made earlier are not reported.
    HiveSaveCounter()
        : m_name(QFileInfo(DefaultHivePath()).fileName())
    {
        m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        const QByteArray folder = QFile::encodeName(QFileInfo(DefaultHivePath()).absolutePath());
        // The folder is watched, not the file: replacing a file by renaming puts a new one in its
        // place, and a watch on the old one would miss later saves. IN_MOVED_TO reports such a
        // replacement, IN_CLOSE_WRITE a file written directly.
        inotify_add_watch(m_fd, folder.constData(), IN_MOVED_TO | IN_CLOSE_WRITE);
    }
    // Closing the descriptor also removes its watch.
    ~HiveSaveCounter() { ::close(m_fd); }

    // Collects what has happened so far and adds it to the total, so a second call returns the sum
    // since construction and not just the new saves.
    int Saves()
    {
        // Aligned for the event structure, because the bytes are read through a pointer to that
        // type below.
        alignas(inotify_event) char buffer[16384];
        for (;;) {
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            // The descriptor does not block, so an empty queue makes read return -1 and ends the
            // loop instead of waiting.
            if (n <= 0)
                break;
            // One read can deliver several events of different length, one after another.
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                // An event without a name concerns the folder itself. Comparing names also leaves
                // out other files in the folder, such as a temporary file written before it is
                // renamed.
                if (event->len > 0 && QString::fromLocal8Bit(event->name) == m_name)
                    ++m_saves;
                // The length covers the name with its padding, so a header of 16 bytes and a
                // length of 16 move on by 32 to the next event.
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
        return m_saves;
    }

private:
    QString m_name;
    int m_fd = -1;
    int m_saves = 0;
};

} // namespace

TEST_F(CvObserver, ReadAndWriteTouchTheHiveFileOnce)
{
    observer.SetEnabled(false);
    // Without an existing folder the watch could not be set, and the counter would report no saves
    // whatever happened.
    Reg_CreateKey("Application"); // the hive file and its folder exist
    {
        HiveSaveCounter counter;
        // Several keys are created during this read, yet they must reach the file as one change.
        // Saving for each key would give a higher count.
        observer.ReadReg(); // makes the keys it reads
        EXPECT_EQ(counter.Saves(), 1);
    }
    {
        HiveSaveCounter counter;
        // The keys exist now, so a second read changes nothing and must not write the file.
        observer.ReadReg();
        EXPECT_EQ(counter.Saves(), 0);
    }
    {
        HiveSaveCounter counter;
        // A new counter in its own block starts from zero, so the one save expected here belongs
        // to this call alone, however many values it writes.
        observer.WriteReg();
        EXPECT_EQ(counter.Saves(), 1);
    }
}
