/*
 * Checks how lists of file paths become clipboard data and come back. The tests first compare the
 * exact bytes built for each format, then feed those objects straight to the reader, then feed it
 * hand-made data in the forms file managers use. Up to there no system clipboard is involved. The
 * last test does use it, and its steps depend on each other, since each one reads what the step
 * before left there.
 */
#include "Clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <gtest/gtest.h>

using namespace Platform;

namespace {

// An absent format gives an empty string here, because QMimeData returns empty bytes for it.
QString Text(const QMimeData& data, const char* format)
{
    return QString::fromUtf8(data.data(QString::fromLatin1(format)));
}

// Builds data without the code under test, so the reader is checked against fixed bytes. QMimeData
// cannot be copied, hence the owning pointer.
std::unique_ptr<QMimeData>
Foreign(std::initializer_list<std::pair<const char*, QByteArray>> formats)
{
    auto data = std::make_unique<QMimeData>();
    for (const auto& [format, bytes] : formats)
        data->setData(QString::fromLatin1(format), bytes);
    return data;
}

} // namespace

TEST(Clipboard, WritesTheThreeFormatsTogether)
{
    const auto cut = MakeFileListMimeData({ "/p/IMG 1.jpg", "/p/sub/", "/p/ä#b.jpg" }, true);
    ASSERT_TRUE(cut);
    // Each entry of the uri-list ends in CR LF, the last one too, and the folder loses its
    // trailing slash. The # must become %23, or it would start a URL fragment and cut the name
    // short.
    EXPECT_EQ(Text(*cut, MimeUriList),
              "file:///p/IMG%201.jpg\r\nfile:///p/sub\r\nfile:///p/%C3%A4%23b.jpg\r\n");
    // Here the action comes first and LF only separates the lines, so nothing follows the last
    // name.
    EXPECT_EQ(Text(*cut, MimeGnomeCopiedFiles),
              "cut\nfile:///p/IMG%201.jpg\nfile:///p/sub\nfile:///p/%C3%A4%23b.jpg");
    EXPECT_EQ(Text(*cut, MimeKdeCutSelection), "1");

    const auto copy = MakeFileListMimeData({ "/p/a.jpg" }, false);
    ASSERT_TRUE(copy);
    EXPECT_EQ(Text(*copy, MimeGnomeCopiedFiles), "copy\nfile:///p/a.jpg");
    EXPECT_EQ(Text(*copy, MimeKdeCutSelection), "0");

    // Names that are not absolute paths never reach the clipboard.
    EXPECT_FALSE(MakeFileListMimeData({}, false));
    // A list in which no name is usable gives null, just like an empty list.
    EXPECT_FALSE(MakeFileListMimeData({ "", "relative.jpg" }, true));
}

TEST(Clipboard, ReadsWhatItWrites)
{
    // A literal % must survive escaping and unescaping, and the root must keep its slash although
    // other folders lose theirs.
    const QStringList names = { "/p/IMG 1.jpg", "/p/ä#b.jpg", "/p/100%.jpg", "/" };
    for (const bool cut : { true, false }) {
        const auto data = MakeFileListMimeData(names, cut);
        const ClipboardFiles read = ReadFileListMimeData(data.get());
        EXPECT_EQ(read.files, names);
        EXPECT_EQ(read.isMove, cut);
    }
}

TEST(Clipboard, ReadsFileManagerForms)
{
    struct Case
    {
        const char* what;
        std::unique_ptr<QMimeData> data;
        QStringList files;
        bool isMove;
    };
    Case cases[] = {
        { "GNOME copy, no uri-list",
          Foreign({ { MimeGnomeCopiedFiles,
                      "copy\nfile:///home/u/a.jpg\nfile:///home/u/b%20c.jpg\n" } }),
          { "/home/u/a.jpg", "/home/u/b c.jpg" },
          false },
        { "GNOME cut",
          Foreign({ { MimeGnomeCopiedFiles, "cut\nfile:///home/u/a.jpg" },
                    { MimeUriList, "file:///home/u/a.jpg\r\n" } }),
          { "/home/u/a.jpg" },
          true },
        { "KDE cut: uri-list and cut selection",
          Foreign({ { MimeUriList, "file:///home/u/Pictures/\r\nfile:///home/u/x.png" },
                    { MimeKdeCutSelection, "1" } }),
          { "/home/u/Pictures", "/home/u/x.png" },
          true },
        { "plain uri-list: a copy; comments, remote and relative entries skipped",
          Foreign({ { MimeUriList,
                      "# comment\r\nhttp://example.com/a.jpg\r\nfile://otherhost/x.jpg\r\n"
                      "file://localhost/home/u/d.jpg\r\nsftp://h/e.jpg\r\n\r\n" } }),
          { "/home/u/d.jpg" },
          false },
        { "unknown GNOME action",
          Foreign({ { MimeGnomeCopiedFiles, "link\nfile:///a.jpg" } }),
          {},
          false },
        { "text only", Foreign({ { "text/plain", "/home/u/a.jpg" } }), {}, false },
    };
    // By reference, since a Case owns its data through a unique_ptr and cannot be copied.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ClipboardFiles read = ReadFileListMimeData(c.data.get());
        EXPECT_EQ(read.files, c.files);
        EXPECT_EQ(read.isMove, c.isMove);
    }
    EXPECT_TRUE(ReadFileListMimeData(nullptr).files.isEmpty());
}

TEST(Clipboard, SystemClipboardRoundTripAndClear)
{
    // The cut flag has to travel with the files, and the folder comes back without its slash.
    ASSERT_TRUE(PutFilesOnClipboard({ "/p/a.jpg", "/p/folder/" }, true));
    ClipboardFiles read = ReadClipboardFiles();
    EXPECT_EQ(read.files, QStringList({ "/p/a.jpg", "/p/folder" }));
    EXPECT_TRUE(read.isMove);

    // A file manager's copy replaces ours and is read as a copy.
    auto foreign = Foreign({ { MimeGnomeCopiedFiles, "copy\nfile:///q/b.jpg" } });
    // The clipboard takes ownership of the object, so release() must give it up here or it would
    // be deleted twice.
    QGuiApplication::clipboard()->setMimeData(foreign.release());
    read = ReadClipboardFiles();
    EXPECT_EQ(read.files, QStringList({ "/q/b.jpg" }));
    EXPECT_FALSE(read.isMove);

    // An empty list leaves the clipboard as it was.
    EXPECT_FALSE(PutFilesOnClipboard({}, false));
    // Still the foreign file: the refused call must not clear or replace anything.
    EXPECT_EQ(ReadClipboardFiles().files, QStringList({ "/q/b.jpg" }));

    ClearClipboard();
    EXPECT_TRUE(ReadClipboardFiles().files.isEmpty());
}
