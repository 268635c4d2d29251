#include "CV_Program.h"
#include "CV_UReg.h"
#include "Main.h"

#include "HandOver.h"
#include "MainFormTestSeams.h"
#include "Prompts.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

namespace {

QStringList Parsed(const QString& text)
{
    QStringList list{"stale"};
    ParseParamList(text, list);
    for (QString& piece : list)
        piece = StripChar(piece, QLatin1Char('"'));
    return list;
}

QString Corvella()
{
    return TestSupport::BinDir() + "/Corvella";
}

} // namespace

TEST(HandOverText, BuildsAndParsesTheCommandLine)
{
    EXPECT_EQ(BuildHandOverText({}), "");
    EXPECT_EQ(BuildHandOverText({"/media/card/DCIM/"}), "\"/media/card/DCIM/\";");
    EXPECT_EQ(BuildHandOverText({"/a", "/b c"}), "\"/a\";\"/b c\";");

    struct Case
    {
        QString text;
        QStringList pieces;
    };
    const Case cases[] = {
        {"", {}},
        {"\"/a\";\"/b c\";", {"/a", "/b c"}},
        {"\"/x;y/DCIM\";", {"/x;y/DCIM"}}, // a semicolon inside quotes stays
        {"\r\n\"/a\"\r\n\"/b\"", {"/a", "/b"}}, // line breaks end pieces and are skipped
        {"'/it''s';", {"'/it''s'"}}, // apostrophes quote too and stay
        {"\"/open;ended", {"/open;ended"}}, // an unterminated quote runs to the end
        {";;\"\";plain text;", {"", "plain text"}}, // empty pieces dropped, blanks are ordinary
        {"\"\"\"/q\"\"\";", {"/q"}}, // runs of quotation marks stripped at both ends
    };
    for (const Case& c : cases)
        EXPECT_EQ(Parsed(c.text), c.pieces) << c.text.toStdString();
    EXPECT_EQ(StripChar("\"\"", QLatin1Char('"')), "");
}

TEST(FolderArgument, ResolvesFoldersDcimAndMissingPaths)
{
    QTemporaryDir tmp;
    const QString root = tmp.path();
    ASSERT_TRUE(QDir().mkpath(root + "/Card/DCIM/100CANON"));
    ASSERT_TRUE(QDir().mkpath(root + "/Plain"));
    ASSERT_TRUE(QDir().mkpath(root + "/other/dcim"));
    ASSERT_TRUE(TestSupport::WriteFile(root + "/file.jpg", "x"));

    auto folder = ResolveFolderArgument(root + "/Card");
    ASSERT_EQ(folder.kind, TCV_FolderArgument::Folder);
    EXPECT_EQ(folder.folder, root + "/Card/");
    auto request = HandOverBrowseRequest(folder.folder);
    EXPECT_EQ(request.path, root + "/Card/DCIM/");
    EXPECT_TRUE(request.recursive);

    request = HandOverBrowseRequest(ResolveFolderArgument(root + "/Plain/").folder);
    EXPECT_EQ(request.path, root + "/Plain/");
    EXPECT_FALSE(request.recursive);

    request = HandOverBrowseRequest(ResolveFolderArgument(root + "/other/dcim").folder);
    EXPECT_EQ(request.path, root + "/other/dcim/");
    EXPECT_TRUE(request.recursive);

    EXPECT_EQ(ResolveFolderArgument(root + "/file.jpg").kind, TCV_FolderArgument::Ignored);

    const auto missing = ResolveFolderArgument(root + "/nothing/here/");
    EXPECT_EQ(missing.kind, TCV_FolderArgument::Missing);
    EXPECT_EQ(missing.message, "Path " + root + "/nothing/here does not exist!");
}

TEST(MainForm, HandOverBrowsesTheFirstArgumentOrReportsAMissingPath)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(QDir().mkpath(tmp.path() + "/Card/DCIM"));
    Platform::ScriptedPrompts prompts;
    Platform::ScopedPrompts scoped(prompts);
    prompts.AnswerButton(Platform::PromptButton::Ok);

    TCV_MainForm form;
    EXPECT_EQ(form.windowTitle(), "Corvella");
    std::vector<TCV_BrowseRequest> browsed;
    TCV_MainFormTestSeams::OnBrowseRequested(form)
        = [&](TCV_MainForm*, const TCV_BrowseRequest& r) { browsed.push_back(r); };

    form.WMCopyData(BuildHandOverText({tmp.path() + "/Card", "/second/ignored"}));
    ASSERT_EQ(browsed.size(), 1u);
    EXPECT_EQ(browsed[0].path, tmp.path() + "/Card/DCIM/");
    EXPECT_TRUE(browsed[0].recursive);
    EXPECT_EQ(gForwardedParams.size(), 2);

    form.WMCopyData(BuildHandOverText({tmp.path() + "/Gone"}));
    EXPECT_EQ(browsed.size(), 1u);
    ASSERT_EQ(prompts.Asked().size(), 1u);
    EXPECT_EQ(prompts.Asked()[0].text, "Path " + tmp.path() + "/Gone does not exist!");

    // While busy, a hand-over is kept and only the newest one is applied when the gate opens.
    {
        BusyGate::Scope busy(form.Busy());
        form.WMCopyData(BuildHandOverText({tmp.path()}));
        form.WMCopyData(BuildHandOverText({tmp.path() + "/Card/DCIM"}));
        EXPECT_EQ(browsed.size(), 1u);
    }
    ASSERT_EQ(browsed.size(), 2u);
    EXPECT_EQ(browsed[1].path, tmp.path() + "/Card/DCIM/");
}

TEST(SingleInstance, SecondStartHandsItsFolderToTheFirstAndEnds)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(QDir().mkpath(tmp.path() + "/Card/DCIM"));
    ASSERT_FALSE(InstanceAlreadyRunning()); // this test process is the first instance
    ASSERT_TRUE(gMutexHandle);

    TCV_MainForm form;
    ASSERT_TRUE(form.IsReceiving());
    std::vector<TCV_BrowseRequest> browsed;
    TCV_MainFormTestSeams::OnBrowseRequested(form)
        = [&](TCV_MainForm*, const TCV_BrowseRequest& r) { browsed.push_back(r); };

    // The lock does not go stale with age while its owner lives.
    const QByteArray lockPath = QFile::encodeName(gMutexHandle->LockFilePath());
    struct utimbuf old {};
    old.actime = old.modtime = ::time(nullptr) - 3 * 3600;
    ASSERT_EQ(::utime(lockPath.constData(), &old), 0);

    QProcess second;
    second.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
    second.start(Corvella(), {tmp.path() + "/Card"});
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return second.state() == QProcess::NotRunning; },
                                       std::chrono::seconds(30)));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    // The sender ends once its text arrived; the text is handled from the event loop.
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return browsed.size() == 1u; }));
    EXPECT_EQ(browsed[0].path, tmp.path() + "/Card/DCIM/");

    // With no argument nothing is sent.
    QProcess third;
    third.start(Corvella(), {});
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return third.state() == QProcess::NotRunning; },
                                       std::chrono::seconds(30)));
    EXPECT_EQ(third.exitCode(), 0);
    EXPECT_EQ(browsed.size(), 1u);
    gMutexHandle.reset();
}

TEST(SingleInstance, AHandOverOfAMissingFolderFreesItsSenderBeforeTheMessageIsDismissed)
{
    QTemporaryDir tmp;
    TCV_MainForm form;
    ASSERT_TRUE(form.IsReceiving());
    Platform::ScriptedPrompts prompts;
    Platform::ScopedPrompts scoped(prompts);
    prompts.AnswerButton(Platform::PromptButton::Ok);

    // The second start sends and disconnects; the box stays up, serving events, until it has
    // gone, and only then is it dismissed.
    std::atomic<int> sent { -1 };
    bool senderGoneWhileShown = false;
    prompts.WhileShown = [&](const Platform::PromptRecord&) {
        senderGoneWhileShown
            = TestSupport::WaitUntil([&] { return sent.load() != -1; }, std::chrono::seconds(20));
        // What the closed connection leaves behind is cleaned up while the box is still up.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    };
    std::thread sender([&] {
        sent = Platform::SendHandOver(kMainFormClassName,
                                      BuildHandOverText({ tmp.path() + "/Gone" }), 3000)
            ? 1
            : 0;
    });
    const bool asked = TestSupport::WaitUntil([&] { return !prompts.Asked().empty(); },
                                              std::chrono::seconds(20));
    sender.join();
    ASSERT_TRUE(asked);
    EXPECT_TRUE(senderGoneWhileShown);
    EXPECT_EQ(sent.load(), 1); // told that its text arrived, without waiting for the box
    ASSERT_EQ(prompts.Asked().size(), 1u);
    EXPECT_EQ(prompts.Asked()[0].text, "Path " + tmp.path() + "/Gone does not exist!");
    EXPECT_TRUE(prompts.Clean());
    // The receiver goes on taking hand-overs.
    EXPECT_TRUE(TestSupport::WaitUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return form.IsReceiving();
    }));
}

TEST(SingleInstance, AStartAfterAKilledInstanceBecomesTheFirst)
{
    QProcess first;
    first.start(Corvella(), {});
    ASSERT_TRUE(first.waitForStarted(10000));
    ASSERT_TRUE(Platform::HandOverServerAnswers(kMainFormClassName, 20000));
    first.kill();
    ASSERT_TRUE(first.waitForFinished(10000));

    // "Last Process ID" holds the killed instance's id; the next start must not call it stale.
    QProcess next;
    next.start(Corvella(), {});
    ASSERT_TRUE(next.waitForStarted(10000));
    const bool answers = Platform::HandOverServerAnswers(kMainFormClassName, 20000);
    const bool stillRunning = next.state() == QProcess::Running;
    next.terminate();
    if (!next.waitForFinished(10000))
        next.kill();
    next.waitForFinished(10000);
    EXPECT_TRUE(answers);
    EXPECT_TRUE(stillRunning);
}
