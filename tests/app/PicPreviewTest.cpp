// The picture preview window: navigation over all or the selected thumbs, a thumb that goes
// while it is shown, pictures shown upright, a picture that claims an absurd size, the movie
// under the mouse, the saved layout, and the main window's command that opens it.

#include "AppGlobals.h"
#include "CV_GlobalObjects.h"
#include "CV_GlobalVars.h"
#include "CV_Observer_Types.h"
#include "CV_PicPreview.h"
#include "KVRComps_ThumbsBrowser.h"
#include "Main.h"

#include "DeviceFixture.h"
#include "Devices.h"
#include "MediaFixtures.h"
#include "MoviePlayer.h"
#include "PictureView.h"
#include "TestSupport.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QToolButton>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

namespace {

class PicPreview : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(tmp.isValid()); }

    AppGlobalsScope globals;
    QTemporaryDir tmp;
};

std::unique_ptr<TThumbsBrowser> NewBrowser()
{
    auto b = std::make_unique<TThumbsBrowser>();
    b->finishSetup();
    return b;
}

TThumbEx* AddThumb(TThumbsBrowser& b, const QString& path)
{
    return b.CreateThumb(tborig_Auto, true, [&](TThumbEx* t) {
        TSearchRec sr;
        sr.Name = QFileInfo(path).fileName();
        sr.Size = 1;
        t->InitFromSearchRecord(sr, QFileInfo(path).path() + "/");
    });
}

// A browser that has browsed `folder` and read the parameters of all its n pictures.
std::unique_ptr<TThumbsBrowser> BrowsedFolder(const QString& folder, int n)
{
    auto b = NewBrowser();
    b->StartBrowsing(folder);
    EXPECT_TRUE(TestSupport::WaitUntil(
        [&] {
            if (b->ThumbsCount() != n)
                return false;
            for (int i = 0; i < n; ++i)
                if (!b->Thumbat(i)->SourceHasIOParams_Basic())
                    return false;
            return true;
        },
        std::chrono::seconds(60)));
    return b;
}

bool WaitLoaded(const TCV_PicPreview_Form& form)
{
    return TestSupport::WaitUntil([&] { return !form.Loading(); }, std::chrono::seconds(30));
}

// The mean grey difference (0..255) of two pictures brought to the same small size.
double Difference(const QImage& a, const QImage& b)
{
    const QImage x = a.scaled(60, 40).convertToFormat(QImage::Format_Grayscale8);
    const QImage y = b.scaled(60, 40).convertToFormat(QImage::Format_Grayscale8);
    double sum = 0;
    for (int j = 0; j < 40; ++j)
        for (int i = 0; i < 60; ++i)
            sum += std::abs(qGray(x.pixel(i, j)) - qGray(y.pixel(i, j)));
    return sum / (60 * 40);
}

} // namespace

// The browse mode comes from the selection when the window starts on a thumb; ">" and "<" step
// through all thumbs or through the selected ones (in the order they were selected) and are
// disabled at the ends; the label names the mode and the position among all thumbs.
TEST_F(PicPreview, NavigationStepsThroughAllOrTheSelectedThumbs)
{
    struct State
    {
        int index;
        bool prev;
        bool next;
        const char* label;
    };
    struct Case
    {
        const char* name;
        std::vector<int> selected;
        TCV_PicPreview_BrowseMode mode;
        State start; // shown first
        State afterNext; // after ">" (the same when it is disabled)
        int afterBackTwice; // after one more ">", then "<" twice
    };
    const Case cases[] = {
        { "ten thumbs, the last shown", {}, bm_All, { 9, true, false, "[All Files] - File Nr. 10" },
          { 9, true, false, "[All Files] - File Nr. 10" }, 7 },
        { "three selected, the second shown", { 7, 2, 5 }, bm_Selected,
          { 2, true, true, "[Selected] - File Nr. 3" },
          { 5, true, false, "[Selected] - File Nr. 6" }, 7 },
        { "one selected", { 3 }, bm_All, { 3, true, true, "[All Files] - File Nr. 4" },
          { 4, true, true, "[All Files] - File Nr. 5" }, 3 },
    };
    const auto name = [](int i) { return QStringLiteral("/nowhere/f%1.jpg").arg(i); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto b = NewBrowser();
        for (int i = 0; i < 10; ++i)
            AddThumb(*b, name(i));
        for (int i : c.selected)
            b->SelectThumb(i);
        TCV_PicPreview_Form form;
        form.MakePreview(name(c.start.index), b.get(), true);
        EXPECT_TRUE(form.isVisible());
        EXPECT_EQ(form.BrowseMode(), c.mode);
        for (const State& s : { c.start, c.afterNext }) {
            EXPECT_EQ(form.BrowseIndex(), s.index);
            EXPECT_EQ(form.FileName(), name(s.index));
            EXPECT_EQ(form.button_BrowsePrev->isEnabled(), s.prev);
            EXPECT_EQ(form.button_BrowseNext->isEnabled(), s.next);
            EXPECT_EQ(form.Label_BrowseMode->text(), QString::fromUtf8(s.label));
            form.button_BrowseNext->click();
        }
        // And back again.
        form.button_BrowsePrev->click();
        form.button_BrowsePrev->click();
        EXPECT_EQ(form.BrowseIndex(), c.afterBackTwice);
    }
    // Without a view nothing is shown and both buttons stay disabled.
    TCV_PicPreview_Form form;
    form.MakePreview(name(0), nullptr, true);
    EXPECT_TRUE(form.FileName().isEmpty());
    EXPECT_FALSE(form.button_BrowsePrev->isEnabled());
    EXPECT_FALSE(form.button_BrowseNext->isEnabled());
}

// A thumb deleted while the window shows it, its picture still loading: the load's result is
// dropped, the window reads nothing of the thumb and steps on from where it was; the same once
// the view is emptied altogether.
TEST_F(PicPreview, AThumbThatGoesWhileShownIsNeverRead)
{
    QImage picture(1600, 1200, QImage::Format_RGB32);
    picture.fill(Qt::darkGreen);
    for (const char* n : { "a.jpg", "b.jpg", "c.jpg" })
        ASSERT_TRUE(picture.save(tmp.filePath(n), "JPEG"));
    auto b = NewBrowser();
    for (const char* n : { "a.jpg", "b.jpg", "c.jpg" })
        AddThumb(*b, tmp.filePath(n));

    TCV_PicPreview_Form form;
    form.MakePreview(tmp.filePath("b.jpg"), b.get(), true);
    ASSERT_TRUE(form.Loading());
    ASSERT_TRUE(form.Thumb());
    // No event has been served yet: the load cannot have delivered anything.
    ASSERT_TRUE(b->Delete_a_Thumb(1));
    EXPECT_EQ(form.Thumb(), nullptr);
    ASSERT_TRUE(WaitLoaded(form));
    EXPECT_TRUE(form.ImageEnView1->IsEmpty());

    // The index stays 1, now the last of the two thumbs left: back leads to the first.
    EXPECT_FALSE(form.button_BrowseNext->isEnabled());
    form.button_BrowsePrev->click();
    EXPECT_EQ(form.FileName(), tmp.filePath("a.jpg"));
    ASSERT_TRUE(WaitLoaded(form));
    EXPECT_FALSE(form.ImageEnView1->IsEmpty());

    b->ClearThumbs_All();
    EXPECT_EQ(form.Thumb(), nullptr);
    form.button_BrowseNext->click();
    form.button_BrowsePrev->click();
    form.BitBtn1->click();
    EXPECT_EQ(form.FileName(), tmp.filePath("a.jpg"));
    // The view itself goes: the window keeps no dangling link to it.
    b.reset();
    form.button_BrowseNext->click();
    EXPECT_EQ(form.ThumbsBrowser(), nullptr);
    EXPECT_EQ(form.Thumb(), nullptr);
}

// A picture tagged with orientation 6 (stored standing, 1200 x 1800) is shown upright, as the
// untagged landscape shot is, when the view's options ask for upright thumbs, and as stored when
// they do not; fitting, 1:1 and the zoom text work on the full picture.
TEST_F(PicPreview, AnOrientedPictureIsShownUpright)
{
    const QString folder = tmp.filePath("shots");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString tagged = folder + "/Landscape_6.jpg";
    ASSERT_TRUE(QFile::copy(TestSupport::CorpusDir() + "/orientation/Landscape_6.jpg", tagged));
    const QImage reference(TestSupport::CorpusDir() + "/orientation/Landscape_1.jpg");
    ASSERT_EQ(reference.size(), QSize(1800, 1200));

    for (const bool upright : { true, false }) {
        SCOPED_TRACE(upright ? "upright" : "as stored");
        auto b = BrowsedFolder(folder, 1);
        b->MetaData_Options()->SetUseExifOrientationForThumbs(upright);
        TCV_PicPreview_Form form;
        form.show();
        form.MakePreview(tagged, b.get(), true);
        ASSERT_TRUE(WaitLoaded(form));
        const QImage shown = form.ImageEnView1->Picture();
        if (upright) {
            ASSERT_EQ(shown.size(), QSize(1800, 1200));
            EXPECT_LT(Difference(shown, reference), 12.0);
        } else {
            EXPECT_EQ(shown.size(), QSize(1200, 1800));
        }
        // Fitted into the view: the zoom text follows the full picture's size.
        const double fitted = form.ImageEnView1->Zoom();
        EXPECT_LT(fitted, 100.0);
        EXPECT_TRUE(form.StatusText().startsWith(
            QStringLiteral("Preview: Landscape_6.jpg  Zoom: %1%").arg(TB_Round(fitted))))
            << form.StatusText().toStdString();
        form.BitBtn2->click();
        EXPECT_EQ(form.StatusText(), QStringLiteral("Preview: Landscape_6.jpg  Zoom: 100%"));
        form.BitBtn1->click();
        EXPECT_DOUBLE_EQ(form.ImageEnView1->Zoom(), fitted);
    }
}

// A picture whose header claims 100,000 x 100,000 pixels: nothing is allocated for it, the view
// stays empty and the status text tells why.
TEST_F(PicPreview, APictureClaimingAnAbsurdSizeGivesAnEmptyViewAndItsCause)
{
    const QString huge = tmp.filePath("huge.png");
    ASSERT_TRUE(TestSupport::WriteFile(huge, TestSupport::PngClaimingSize(100000, 100000)));
    auto b = NewBrowser();
    AddThumb(*b, huge);
    TCV_PicPreview_Form form;
    form.MakePreview(huge, b.get(), true);
    ASSERT_TRUE(WaitLoaded(form));
    EXPECT_TRUE(form.ImageEnView1->IsEmpty());
    EXPECT_TRUE(form.StatusText().startsWith(QStringLiteral("Preview: huge.png  Zoom: ")));
    EXPECT_TRUE(form.StatusText().contains(QStringLiteral("100000 x 100000")))
        << form.StatusText().toStdString();
    EXPECT_TRUE(form.LoadError().contains(QStringLiteral("too large")));
}

// A movie shows its middle frame; pointing into the view plays it, leaving pauses it, and
// showing another file stops it.
TEST_F(PicPreview, AMoviePlaysWhileTheMouseIsInTheView)
{
    const QString movie = tmp.filePath("clip.avi");
    ASSERT_TRUE(TestSupport::WriteMovie(movie, 30, 10));
    auto b = NewBrowser();
    AddThumb(*b, movie);
    AddThumb(*b, tmp.filePath("other.jpg"));
    TCV_PicPreview_Form form;
    form.MakePreview(movie, b.get(), true);
    EXPECT_TRUE(form.IsVideo());
    ASSERT_TRUE(WaitLoaded(form));
    EXPECT_EQ(form.ImageEnView1->Picture().size(), QSize(64, 48));

    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(form.Panel_View, &enter);
    EXPECT_EQ(form.Panel_View->currentWidget(), form.MoviePlayer1);
    EXPECT_EQ(form.MoviePlayer1->File(), movie);
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return form.MoviePlayer1->FramesShown() > 0; },
                                       std::chrono::seconds(20)));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(form.Panel_View, &leave);
    EXPECT_TRUE(TestSupport::WaitUntil([&] { return form.MoviePlayer1->IsPaused(); }));

    form.button_BrowseNext->click();
    EXPECT_FALSE(form.IsVideo());
    EXPECT_TRUE(form.MoviePlayer1->File().isEmpty());
    EXPECT_EQ(form.Panel_View->currentWidget(), form.ImageEnView1);
}

// Closing hides the window and keeps its bounds and the screen's size; a new window takes them
// back, unless they were saved on a larger screen: then it opens centred at its designed size.
TEST_F(PicPreview, TheLayoutIsKeptUnlessItCameFromALargerScreen)
{
    const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
    {
        TCV_PicPreview_Form form;
        form.show();
        form.setGeometry(40, 50, 420, 330);
        form.close();
        EXPECT_TRUE(form.isHidden());
    }
    TCV_FormLayout& layout = gObserver->PicturePreviewLayout();
    EXPECT_EQ(QRect(layout.left, layout.top, layout.width, layout.height), QRect(40, 50, 420, 330));
    EXPECT_EQ(QSize(layout.screen_width, layout.screen_height), screen);
    {
        TCV_PicPreview_Form form;
        EXPECT_EQ(form.geometry(), QRect(40, 50, 420, 330));
    }
    layout.screen_width = screen.width() + 1;
    {
        TCV_PicPreview_Form form;
        EXPECT_EQ(form.size(), QSize(397, 348));
    }
}

// "View" of the thumbs menu opens the window on the last clicked thumb; while it is visible a
// click on another thumb shows that one; closing the main window closes it.
TEST_F(PicPreview, TheMainWindowsViewCommandOpensItAndClicksFollow)
{
    const QString src = tmp.filePath("Shots");
    ASSERT_TRUE(QDir().mkpath(src));
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    for (const char* n : { "a.jpg", "b.jpg", "c.jpg" })
        ASSERT_TRUE(image.save(src + "/" + n, "JPEG"));
    TCV_MainForm form;
    form.SetCommandLine({ src });
    form.show();
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return form.IsActive(); }));
    TThumbsBrowser* b = form.ThumbsBrowser1;
    ASSERT_TRUE(TestSupport::WaitUntil(
        [&] { return b->ThumbsCount() == 3 && !form.fCV_BusyLoading; }, std::chrono::seconds(60)));

    // Nothing selected: "View" is disabled.
    emit form.PopupMenu_Thumbs->aboutToShow();
    EXPECT_FALSE(form.Act_OpenPicPreview->isEnabled());
    EXPECT_EQ(form.MenuItem_SelectedFiles->menuAction()->text(), QStringLiteral("Selected Files"));

    b->EvaluateThumbClick(b->Thumbat(1), Qt::LeftButton, Qt::NoModifier, QPoint(1, 1),
                          HitPicture);
    emit form.PopupMenu_Thumbs->aboutToShow();
    ASSERT_TRUE(form.Act_OpenPicPreview->isEnabled());
    form.Act_OpenPicPreview->trigger();
    ASSERT_TRUE(form.PicPreviewForm);
    EXPECT_TRUE(form.PicPreviewForm->isVisible());
    EXPECT_EQ(form.PicPreviewForm->FileName(), b->Thumbat(1)->SourceFileName());
    ASSERT_TRUE(WaitLoaded(*form.PicPreviewForm));
    EXPECT_EQ(form.PicPreviewForm->ImageEnView1->Picture().size(), QSize(64, 48));

    b->EvaluateThumbClick(b->Thumbat(2), Qt::LeftButton, Qt::NoModifier, QPoint(1, 1),
                          HitPicture);
    EXPECT_EQ(form.PicPreviewForm->FileName(), b->Thumbat(2)->SourceFileName());
    EXPECT_EQ(form.PicPreviewForm->BrowseIndex(), 2);

    // Hidden: clicks no longer reach it.
    form.PicPreviewForm->close();
    b->EvaluateThumbClick(b->Thumbat(0), Qt::LeftButton, Qt::NoModifier, QPoint(1, 1),
                          HitPicture);
    EXPECT_EQ(form.PicPreviewForm->FileName(), b->Thumbat(2)->SourceFileName());
    form.Act_OpenPicPreview->trigger();
    EXPECT_TRUE(form.PicPreviewForm->isVisible());
    EXPECT_EQ(form.PicPreviewForm->FileName(), b->Thumbat(0)->SourceFileName());

    // A double click on a picture opens the window on it.
    form.PicPreviewForm->close();
    b->RefreshDisplay();
    const QPoint p = b->RectThumb2Browser(1).center();
    for (QEvent::Type type : { QEvent::MouseButtonPress, QEvent::MouseButtonRelease,
                               QEvent::MouseButtonDblClick, QEvent::MouseButtonRelease }) {
        const Qt::MouseButtons held
            = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent e(type, QPointF(p), QPointF(b->mapToGlobal(p)), Qt::LeftButton, held,
                      Qt::NoModifier);
        QCoreApplication::sendEvent(b, &e);
    }
    EXPECT_TRUE(form.PicPreviewForm->isVisible());
    EXPECT_EQ(form.PicPreviewForm->FileName(), b->Thumbat(1)->SourceFileName());

    form.close();
    EXPECT_FALSE(form.PicPreviewForm->isVisible());
}

// A camera item is read from the camera into the view; one the camera no longer has leaves the
// view empty.
TEST_F(PicPreview, ACameraItemIsReadFromTheCamera)
{
    using TestSupport::DeviceFixture;
    DeviceFixture camera(Platform::DeviceRole::Camera);
    ASSERT_TRUE(camera.IsValid()) << camera.Error().toStdString();
    auto b = NewBrowser();
    b->LockLoading();
    for (const QString& id : { DeviceFixture::Picture1Id(), DeviceFixture::Picture2Id() }) {
        b->CreateThumb(tborig_Manual, true, [&](TThumbEx* t) {
            t->SetSourceType(st_WIA);
            t->SetAttachedWIAItem({ camera.Id(), id });
            t->SetSourceFileName(id);
        });
    }
    ASSERT_TRUE(QFile::remove(camera.PathOf(DeviceFixture::Picture2Id())));

    TCV_PicPreview_Form form;
    form.MakePreview(DeviceFixture::Picture1Id(), b.get(), true);
    EXPECT_EQ(form.ImageEnView1->Picture().size(), QSize(64, 48));
    EXPECT_FALSE(form.Button_Edit->isEnabled());
    form.MakePreview(DeviceFixture::Picture2Id(), b.get(), true);
    EXPECT_TRUE(form.ImageEnView1->IsEmpty());
}
