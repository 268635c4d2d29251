// A folder whose readers run in helper processes: a reader that never ends or dies costs its
// thumb the file's icon, and the folder still finishes loading, the next file in the same worker
// included. Real files, real helpers (the built CV_reader), a real loader.

#include "KVRComps_ThumbsBrowser.h"

#include "MediaFixtures.h"
#include "Reader.h"
#include "TestSupport.h"

#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>

using namespace std::chrono_literals;

namespace {

// The state letter of a process ('R' running, 'S' sleeping, ...); 0 when it is gone.
char ProcessState(pid_t pid)
{
    const QByteArray stat = TestSupport::ReadFile(QStringLiteral("/proc/%1/stat").arg(pid));
    const qsizetype close = stat.lastIndexOf(')');
    return close > 0 && close + 2 < stat.size() ? stat.at(close + 2) : 0;
}

bool SavePicture(const QString& path, const char* format)
{
    QImage picture(80, 60, QImage::Format_RGB888);
    picture.fill(Qt::darkCyan);
    return picture.save(path, format);
}

} // namespace

TEST(LoaderReadApart, AReaderThatNeverEndsOrDiesGivesItsThumbTheIconAndTheFolderLoads)
{
    struct Case
    {
        const char* badName;
        Platform::ReaderTestHook hook;
    };
    // A camera RAW file held in LibRaw for good, a BMP whose plug-in kills its reader.
    const Case cases[] = {
        { "a-stuck.dng", Platform::ReaderTestHook::Hang },
        { "a-dies.bmp", Platform::ReaderTestHook::Abort },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.badName);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString bad = dir.filePath(QString::fromLatin1(c.badName));
        if (bad.endsWith(QLatin1String(".dng")))
            ASSERT_TRUE(TestSupport::WriteDng(bad, true));
        else
            ASSERT_TRUE(SavePicture(bad, "bmp"));
        ASSERT_TRUE(TestSupport::WriteDng(dir.filePath(QStringLiteral("b.dng")), true));
        ASSERT_TRUE(SavePicture(dir.filePath(QStringLiteral("c.bmp")), "bmp"));
        ASSERT_TRUE(SavePicture(dir.filePath(QStringLiteral("d.jpg")), "jpg"));

        const std::chrono::milliseconds limit = 500ms;
        Platform::SetReaderTimeLimit(limit);
        Platform::SetReaderTestHook([bad, hook = c.hook](const QString& path) {
            return path == bad ? hook : Platform::ReaderTestHook::None;
        });
        const size_t failedBefore = Platform::ReaderPoolStateNow().failed.size();

        int finished = 0;
        {
            // One worker: the files after the bad one load in the same place.
            TThumbsBrowser browser;
            browser.SetMultiThread(true);
            browser.SetMultiThread_Pool_Count(1);
            browser.finishSetup();
            browser.OnfinishedLoading = [&finished](TThumbsBrowser*) { ++finished; };
            const auto started = std::chrono::steady_clock::now();
            browser.StartBrowsing(dir.path());
            ASSERT_TRUE(TestSupport::WaitUntil([&] { return finished == 1; }, 30s));
            // Two reads of the bad file at most (its parameters, its picture), each cut at the
            // limit, and a generous margin for the rest.
            EXPECT_LT(std::chrono::steady_clock::now() - started, 2 * limit + 15s);

            for (const TThumbEx* t : browser.AllThumbs().List()) {
                SCOPED_TRACE(t->SourceFileNameShort().toStdString());
                EXPECT_EQ(t->ExploringStatus(), thbExplored);
                EXPECT_FALSE(t->IsEmpty());
                const bool isBad = t->SourceFileName() == bad;
                EXPECT_EQ(t->FileType(), isBad ? ft_Other : ft_Pic); // the icon, or the picture
            }
            EXPECT_EQ(browser.AllThumbs().Count(), 4);
        }
        Platform::SetReaderTestHook({});
        Platform::SetReaderTimeLimit(Platform::DefaultReaderTimeLimit);

        // The helpers that took the bad file are gone; those left wait for work, none reads on.
        const Platform::ReaderPoolState state = Platform::ReaderPoolStateNow();
        ASSERT_GT(state.failed.size(), failedBefore);
        for (size_t i = failedBefore; i < state.failed.size(); ++i)
            EXPECT_EQ(ProcessState(state.failed[i]), 0);
        EXPECT_TRUE(TestSupport::WaitUntil([&] {
            for (const pid_t pid : Platform::ReaderPoolStateNow().live) {
                if (ProcessState(pid) == 'R')
                    return false;
            }
            return true;
        }));
    }
}
