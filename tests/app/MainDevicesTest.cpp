// The main window's camera and portable-device pages, on libgphoto2's directory-backed camera
// registered as a camera or as a portable device.

#include "AppGlobals.h"
#include "DeviceFixture.h"
#include "KVRComps_ThumbsBrowser.h"
#include "Main.h"

#include "Prompts.h"
#include "TestSupport.h"

#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QToolButton>

#include <gtest/gtest.h>

using Platform::PromptButton;
using TestSupport::DeviceFixture;

namespace {

class DevicePages : public ::testing::Test
{
protected:
    // Starts on an empty folder, so that the view holds device thumbs only.
    void ShowAndRestore(TCV_MainForm& form)
    {
        ASSERT_TRUE(empty.isValid());
        form.SetCommandLine({ empty.path() });
        form.show();
        ASSERT_TRUE(TestSupport::WaitUntil([&] { return form.IsActive(); }));
    }

    AppGlobalsScope globals;
    QTemporaryDir empty;
};

// The device object ids the browser shows (camera items or device objects), sorted; up-folder
// thumbs as "up:" and their target.
QStringList ShownIds(TThumbsBrowser* b)
{
    QStringList ids;
    for (int i = 0; i < b->ThumbsCount(); ++i) {
        TThumbEx* t = b->Thumbat(i);
        if (t->Source_IS_WIA())
            ids << t->AttachedWIAItem().ItemID;
        else if (t->SourceType() == st_WPDFolderNav)
            ids << QStringLiteral("up:") + t->AttachedWPDInfo().Rcd.ID;
        else if (t->Source_IS_WPD())
            ids << t->AttachedWPDInfo().Rcd.ID;
        else
            ids << QStringLiteral("other:") + t->SourceFileName();
    }
    ids.sort();
    return ids;
}

// Waits until a browser shows exactly these ids and nothing loads any more.
bool WaitForShown(TCV_MainForm& form, TThumbsBrowser* b, QStringList expected)
{
    expected.sort();
    return TestSupport::WaitUntil(
        [&] {
            return ShownIds(b) == expected && !b->BrowsingWIA() && !b->EnumeratingWPD()
                && !(b == form.ThumbsBrowser1 && form.fCV_BusyLoading);
        },
        std::chrono::seconds(30));
}

} // namespace

TEST(DevicePagesRules, ReadyPanelDotsAndProgressBar)
{
    // Each step of a tenth of the range adds a dot after "Loading..", up to four, then it starts
    // over; positions between steps change nothing.
    struct DotsCase
    {
        const char* text;
        int value, max, min;
        const char* expected;
    };
    const DotsCase dots[] = {
        { "Loading..", 0, 100, 0, "Loading..." }, // on a step
        { "Loading...", 10, 100, 0, "Loading...." },
        { "Loading.....", 20, 100, 0, "Loading......" }, // the fourth dot
        { "Loading......", 30, 100, 0, "Loading.." }, // full: starts over
        { "Loading...", 15, 100, 0, "Loading..." }, // between steps
        { "Loading..", 7, 9, 0, "Loading..." }, // a range under ten: every position is a step
        { "Loading..", 25, 60, 10, "Loading..." }, // step 5 from the minimum
        { "Loading..", 24, 60, 10, "Loading.." },
        { "Ready", 0, 10, 0, "Loading.." }, // another text starts over
    };
    for (const DotsCase& c : dots)
        EXPECT_EQ(WPDLoadingDotsText(c.text, c.value, c.max, c.min), c.expected)
            << c.text << " " << c.value << "/" << c.min << ".." << c.max;

    // The bar: its range follows, the end empties it (and hides it when asked), any other value
    // is shown (showing a hidden bar when asked).
    struct BarCase
    {
        bool hiddenBefore;
        int value, max, min;
        bool hideWhenDone;
        int position;
        bool hiddenAfter;
    };
    const BarCase bars[] = {
        { false, 3, 9, 0, false, 3, false },
        { true, 3, 9, 0, true, 3, false }, // shown again
        { true, 3, 9, 0, false, 3, true }, // left hidden
        { false, 9, 9, 0, false, 0, false }, // done: empty, still shown
        { false, 9, 9, 0, true, 0, true }, // done: hidden
        { false, 0, 0, 0, true, 0, true }, // a single item is done at once
        { false, 7, 20, 5, false, 7, false },
    };
    for (const BarCase& c : bars) {
        QProgressBar bar;
        bar.setRange(0, 100);
        bar.setValue(50);
        bar.setVisible(!c.hiddenBefore);
        UpdateDeviceProgressBar(&bar, c.value, c.hideWhenDone, c.max, c.min);
        EXPECT_EQ(bar.minimum(), c.min);
        EXPECT_EQ(bar.maximum(), c.max);
        EXPECT_EQ(bar.value(), c.position) << c.value << "/" << c.max;
        EXPECT_EQ(bar.isHidden(), c.hiddenAfter) << c.value << "/" << c.max;
    }
    // A done range that does not hold 0 shows empty.
    QProgressBar bar;
    UpdateDeviceProgressBar(&bar, 20, false, 20, 5);
    EXPECT_LT(bar.value(), bar.minimum());
}

TEST_F(DevicePages, TheCameraPageListsTheCameraAndRetrievesItsPicturesAndMovies)
{
    DeviceFixture camera(Platform::DeviceRole::Camera);
    ASSERT_TRUE(camera.IsValid()) << camera.Error().toStdString();
    TCV_MainForm form;
    ShowAndRestore(form);

    // The File menu offers the device sources after the folder source.
    QStringList fileMenu;
    for (QAction* a : form.menuBar()->actions().first()->menu()->actions())
        fileMenu << a->text();
    EXPECT_EQ(fileMenu.mid(0, 4),
              QStringList({ "Select Folder Source ..", "Select WIA Source..",
                            "Select Portable Device Source..", "Select Destination Folder.." }));

    // The page lists the cameras (not the portable devices) and browses nothing yet.
    form.PageControl_BrowseMode->setCurrentIndex(1);
    EXPECT_EQ(gObserver->BrowseMode(), bmWIA);
    ASSERT_TRUE(form.fCV_WIADevices.contains(camera.Id()));
    EXPECT_FALSE(form.fCV_WDPDevices.contains(camera.Id()));
    const int at = int(form.fCV_WIADevices.indexOf(camera.Id()));
    form.ComboBox_WIADevices->setCurrentIndex(at);
    EXPECT_EQ(form.ComboBox_WIADevices->itemText(at), "Directory Browse");
    EXPECT_EQ(form.Label_WIA_Device->text(), " Directory Browse Directory");
    EXPECT_EQ(form.ThumbsBrowser1->ThumbsCount(), 0);

    // "Retrieve": the pictures and the movie (not the sound) as thumbs, the bar done.
    form.Button_RetrieveThumbs_WIA->click();
    EXPECT_TRUE(WaitForShown(form, form.ThumbsBrowser1,
                             { DeviceFixture::Picture1Id(), DeviceFixture::Picture2Id(),
                               DeviceFixture::SubPictureId(), DeviceFixture::DeeperPictureId(),
                               DeviceFixture::MovieId() }))
        << ShownIds(form.ThumbsBrowser1).join(", ").toStdString();
    EXPECT_EQ(form.ProgressBar_WIA->value(), 0);
    EXPECT_EQ(form.ProgressBar_WIA->maximum(), 4);

    // A camera unplugged meanwhile: told, and the list read again.
    Platform::ScriptedPrompts prompts;
    Platform::ScopedPrompts scoped(prompts);
    prompts.AnswerButton(PromptButton::Ok);
    Platform::CloseDevice(camera.Id());
    Platform::RemoveTestDevice(camera.Info().port);
    form.Button_RetrieveThumbs_WIA->click();
    ASSERT_EQ(prompts.Asked().size(), 1u);
    EXPECT_EQ(prompts.Asked()[0].text, "Device not available.");
    EXPECT_FALSE(form.fCV_WIADevices.contains(camera.Id()));
    if (form.fCV_WIADevices.isEmpty()) {
        EXPECT_EQ(form.Label_WIA_Device->text(), "[None]");
    }
    EXPECT_TRUE(prompts.Clean());
    Platform::AddTestDevice(camera.Info()); // the fixture removes it again
    form.close();
}

TEST_F(DevicePages, TheDevicePageShowsFoldersEntersThemAndSearchesBelow)
{
    DeviceFixture phone(Platform::DeviceRole::Portable);
    ASSERT_TRUE(phone.IsValid()) << phone.Error().toStdString();
    TCV_MainForm form;
    ShowAndRestore(form);

    form.SelectPortableDeviceSource1->trigger();
    EXPECT_EQ(gObserver->BrowseMode(), bmWPD);
    EXPECT_EQ(form.PageControl_BrowseMode->currentWidget(), form.Tab_Browse_WPD);
    ASSERT_TRUE(form.fCV_WDPDevices.contains(phone.Id()));
    EXPECT_FALSE(form.fCV_WIADevices.contains(phone.Id()));
    form.ComboBox_WPDDevices->setCurrentIndex(int(form.fCV_WDPDevices.indexOf(phone.Id())));
    ASSERT_TRUE(form.GetSelectedWPDDevice().has_value());
    EXPECT_EQ(form.GetSelectedWPDDevice()->Id(), phone.Id());
    EXPECT_EQ(form.Label_WPDDeviceName->text(), "Directory Browse");

    // "Show": the strip shows the root's folders, the view the root's pictures and movie.
    form.btnWPDBrowse->click();
    EXPECT_EQ(form.fCV_LastWPDOp, WpdOp_Nav);
    EXPECT_TRUE(WaitForShown(form, form.tbWPDFolders, { DeviceFixture::FolderId() }))
        << ShownIds(form.tbWPDFolders).join(", ").toStdString();
    const QStringList rootFiles { DeviceFixture::Picture1Id(), DeviceFixture::Picture2Id(),
                                  DeviceFixture::MovieId() };
    EXPECT_TRUE(WaitForShown(form, form.ThumbsBrowser1, rootFiles))
        << ShownIds(form.ThumbsBrowser1).join(", ").toStdString();

    // The strip enters a folder: its sub-folder and an "up" thumb in the strip, its files in
    // the view.
    form.tbWPDFolders->NavigateToWPDFolder(phone.Id(), DeviceFixture::FolderId(),
                                           TIEWPDObjectTypes { iewFolder });
    EXPECT_EQ(form.WPDActiveFolderID(), DeviceFixture::FolderId());
    EXPECT_TRUE(WaitForShown(form, form.tbWPDFolders,
                             { DeviceFixture::DeeperFolderId(), QStringLiteral("up:/") }))
        << ShownIds(form.tbWPDFolders).join(", ").toStdString();
    EXPECT_TRUE(WaitForShown(form, form.ThumbsBrowser1, { DeviceFixture::SubPictureId() }))
        << ShownIds(form.ThumbsBrowser1).join(", ").toStdString();

    // "Search": the files of the folder and of all its sub-folders.
    form.btnWPDSearch->click();
    EXPECT_EQ(form.fCV_LastWPDOp, WpdOp_Search);
    EXPECT_TRUE(WaitForShown(form, form.ThumbsBrowser1,
                             { DeviceFixture::SubPictureId(), DeviceFixture::DeeperPictureId() }))
        << ShownIds(form.ThumbsBrowser1).join(", ").toStdString();

    // The root button: back to the root, in the strip and in the view.
    form.Image4->click();
    EXPECT_TRUE(WaitForShown(form, form.tbWPDFolders, { DeviceFixture::FolderId() }))
        << ShownIds(form.tbWPDFolders).join(", ").toStdString();
    EXPECT_TRUE(WaitForShown(form, form.ThumbsBrowser1, rootFiles))
        << ShownIds(form.ThumbsBrowser1).join(", ").toStdString();
    EXPECT_TRUE(form.WPDActiveFolderID().isEmpty() || form.WPDActiveFolderID() == "/");
    form.close();
}

TEST_F(DevicePages, AnImportHoldsThePagesAndTheDeviceListsAndASwitchEndsABrowse)
{
    DeviceFixture phone(Platform::DeviceRole::Portable);
    ASSERT_TRUE(phone.IsValid()) << phone.Error().toStdString();
    TCV_MainForm form;
    ShowAndRestore(form);
    form.PageControl_BrowseMode->setCurrentIndex(2);
    ASSERT_EQ(gObserver->BrowseMode(), bmWPD);
    ASSERT_TRUE(form.fCV_WDPDevices.contains(phone.Id()));

    {
        BusyGate::Scope busy(form.Busy());
        EXPECT_FALSE(form.btn_RefreshWDPDevices->isEnabled());
        EXPECT_FALSE(form.btnWPDBrowse->isEnabled());
        EXPECT_FALSE(form.tbWPDFolders->isEnabled());
        EXPECT_FALSE(form.MenuITem_SelectWIAsource->isEnabled());
        // A page switch goes back to the device page; a device gone meanwhile stays listed.
        form.PageControl_BrowseMode->setCurrentIndex(0);
        EXPECT_EQ(form.PageControl_BrowseMode->currentIndex(), 2);
        EXPECT_EQ(gObserver->BrowseMode(), bmWPD);
        form.MenuITem_SelectWIAsourceClick();
        EXPECT_EQ(gObserver->BrowseMode(), bmWPD);
        Platform::CloseDevice(phone.Id());
        Platform::RemoveTestDevice(phone.Info().port);
        form.RefreshWPDDevices();
        EXPECT_TRUE(form.fCV_WDPDevices.contains(phone.Id()));
    }
    EXPECT_TRUE(form.btn_RefreshWDPDevices->isEnabled());
    form.btn_RefreshWDPDevices->click();
    EXPECT_FALSE(form.fCV_WDPDevices.contains(phone.Id()));

    // A page switch while a camera browse runs ends it before the page changes.
    DeviceFixture camera(Platform::DeviceRole::Camera);
    ASSERT_TRUE(camera.IsValid());
    form.PageControl_BrowseMode->setCurrentIndex(1);
    const int at = int(form.fCV_WIADevices.indexOf(camera.Id()));
    ASSERT_GE(at, 0);
    form.ComboBox_WIADevices->setCurrentIndex(at);
    int finished = 0;
    const auto previous = form.ThumbsBrowser1->OnfinishedLoading;
    form.ThumbsBrowser1->OnfinishedLoading = [&](TThumbsBrowser* s) {
        ++finished;
        previous(s);
    };
    form.Button_RetrieveThumbs_WIA->click();
    form.PageControl_BrowseMode->setCurrentIndex(0);
    EXPECT_EQ(gObserver->BrowseMode(), bmPC);
    EXPECT_FALSE(form.ThumbsBrowser1->BrowsingWIA());
    EXPECT_TRUE(TestSupport::WaitUntil([&] { return finished == 1; }));
    form.ThumbsBrowser1->OnfinishedLoading = previous;

    // So does closing the window.
    form.PageControl_BrowseMode->setCurrentIndex(1);
    form.ComboBox_WIADevices->setCurrentIndex(int(form.fCV_WIADevices.indexOf(camera.Id())));
    form.Button_RetrieveThumbs_WIA->click();
    EXPECT_TRUE(form.close());
    EXPECT_FALSE(form.ThumbsBrowser1->BrowsingWIA());
}
