// The main window's ways into the picture information window: a thumb's info box and
// "Rename / Annotate.." of the thumbs menu.

#include "AppGlobals.h"
#include "CV_GlobalObjects.h"
#include "CV_GlobalVars.h"
#include "KVRComps_ThumbsBrowser.h"
#include "KVRComps_ThumbsBrowser_info.h"
#include "Main.h"

#include "TestSupport.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QImage>
#include <QMenu>
#include <QTabBar>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The pictures live in a temporary folder. Members are destroyed in reverse order, so that folder
// goes before the scope of the global objects ends. The window is a local of the test body and is
// gone before either of them.
class MainInfo : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        src = tmp.path() + "/Shots";
        // A fatal assertion in SetUp skips the test body, so the test can count on three pictures.
        ASSERT_TRUE(WriteTestPictures(src, { "a.jpg", "b.jpg", "c.jpg" }, Qt::darkGreen));
    }

    AppGlobalsScope globals;
    QTemporaryDir tmp;
    QString src;
};

} // namespace

TEST_F(MainInfo, TheInfoBoxSelectsItsThumbAndTheMenuOpensTheWindowOnTheSelection)
{
    TCV_MainForm form;
    form.SetCommandLine({ src });
    form.show();
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return form.IsActive(); }));
    TThumbsBrowser* b = form.ThumbsBrowser1;
    ASSERT_TRUE(TestSupport::WaitUntil(
        [&] { return b->ThumbsCount() == 3 && !form.fCV_BusyLoading; }, std::chrono::seconds(60)));
    // Starts from an empty selection, so that the selected state checked below can only come from
    // the click.
    b->DeselectAllThumbs();

    TThumbEx* second = b->Thumbat(1);
    // The part hit is passed in directly, so the test does not depend on where the box is drawn.
    b->EvaluateThumbClick(second, Qt::LeftButton, Qt::NoModifier, QPoint(2, 2), HitInfoBox);
    EXPECT_TRUE(second->Selected());
    ASSERT_TRUE(b->InfoFormOpened());
    TThumbsbrowser_InfoForm* info = b->InfoForm();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->CurrentFileName(), second->SourceFileName());

    b->SelectAllThumbs();
    ASSERT_NE(form.MenuItem_RenameAnnotate, nullptr);
    EXPECT_EQ(form.MenuItem_RenameAnnotate->text(), QStringLiteral("Rename / Annotate.."));
    EXPECT_TRUE(form.MenuItem_SelectedFiles->actions().contains(form.MenuItem_RenameAnnotate));
    form.MenuItem_RenameAnnotate->trigger();
    // The same pointer shows that the menu reuses the open window. Its tabs are one for the whole
    // selection plus one for each of the three pictures, which makes four.
    EXPECT_EQ(b->InfoForm(), info);
    EXPECT_EQ(info->PageControl_MultiPics->count(), 4);
    EXPECT_EQ(info->PageControl_MultiPics->tabText(0), QStringLiteral("[Selected Files]"));
    b->CloseInfo();
    EXPECT_FALSE(b->InfoFormOpened());
}
