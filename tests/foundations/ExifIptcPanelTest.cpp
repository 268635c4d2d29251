// The metadata panel on copies of real camera pictures: which tabs a file shows, edits of the
// all-files view written into each file's own blocks, the question about pending edits, and
// files the save cannot handle.

#include "KVRComps_ThumbsBrowser_ExifIptc.h"

#include "Metadata.h"
#include "Prompts.h"
#include "TestSupport.h"

#include <QComboBox>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QTableWidget>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

constexpr int TitleTag = 0; // the first common tag: EXIF field 57, IPTC 2:5, dc:title
constexpr int ExifTitleField = 57;

class MetadataPanel : public ::testing::Test
{
protected:
    // Tests write into their files, so they get copies and the corpus stays as it is. QFile::copy
    // does not overwrite: two sources with the same last name need `as` to keep them apart.
    QString Copy(const QString& corpusName, const QString& as = QString())
    {
        const QString source = TestSupport::CorpusDir() + "/" + corpusName;
        const QString target = dir.path() + "/" + (as.isEmpty() ? corpusName.section('/', -1) : as);
        EXPECT_TRUE(QFile::copy(source, target)) << source.toStdString();
        return target;
    }
    // Supplies a picture with none of the blocks the panel can show.
    QString MakePng()
    {
        QImage image(40, 30, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        const QString path = dir.path() + "/plain.png";
        EXPECT_TRUE(image.save(path, "PNG"));
        return path;
    }
    // Records as the information window makes them from file names.
    void AddFile(const QString& path)
    {
        // This is a local, so the pointer handed to the record is good just while its constructor
        // runs. A file whose metadata cannot be read gets a record with a null pointer.
        Platform::FileMetadata params;
        const bool read = Platform::ReadMetadataFromFile(path, params);
        files.Add(
            std::make_unique<TThumbsbrowser_MetaData_FileRcd>(path, read ? &params : nullptr));
    }
    // Reads the file from disk again, past the panel and its records, so the checks see what was
    // really written.
    static Platform::FileMetadata Read(const QString& path)
    {
        Platform::FileMetadata md;
        EXPECT_TRUE(Platform::ReadMetadataFromFile(path, md));
        return md;
    }
    // The row of the table that shows the tag at `position`; -1 when it is not listed.
    static int RowOf(QTableWidget* grid, int position)
    {
        // Column 2 holds the tag's position as text. The row cannot serve as the position, because
        // a display mode may leave tags out.
        for (int row = 0; row < grid->rowCount(); ++row)
            if (grid->item(row, 2)->text().toInt() == position)
                return row;
        return -1;
    }
    // Edits the value column the way a finished cell edit would. Setting the text makes the table
    // report the change, and the callers rely on the panel having reacted by the time this
    // returns.
    void Type(TThumbsbrowser_MetaData_Type kind, int position, const QString& text)
    {
        QTableWidget* grid = panel.Grid(kind);
        const int row = RowOf(grid, position);
        // A failed ASSERT leaves just this helper; the test that called it goes on.
        ASSERT_GE(row, 0);
        ASSERT_TRUE(grid->item(row, 1)->flags().testFlag(Qt::ItemIsEditable));
        grid->item(row, 1)->setText(text);
    }

    QTemporaryDir dir;
    // Declared before the panel and so destroyed after it, because the panel keeps a pointer to
    // this list.
    TThumbsbrowser_MetaData_FileRcds files;
    TThumbsBrowser_ExifIptcPanel panel;
};

} // namespace

TEST_F(MetadataPanel, ShowsATabOnlyForTheBlocksTheFileHas)
{
    struct Case
    {
        QString file;
        bool common, exif, iptc, xmp;
    };
    // The three files step up from no block at all, over EXIF alone, to all of EXIF, IPTC and XMP.
    const std::vector<Case> cases = {
        { MakePng(), false, false, false, false },
        { Copy("exif-samples/jpg/Canon_40D.jpg"), true, true, false, false },
        { Copy("exif-samples/jpg/xmp/BlueSquare.jpg"), true, true, true, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        files.Clear();
        AddFile(c.file);
        panel.AssignData(nullptr, &files);
        EXPECT_EQ(panel.CurrentIdx(), 0);
        EXPECT_EQ(panel.HasInfo(), c.common || c.exif);
        EXPECT_EQ(panel.HasCommon(), c.common);
        EXPECT_EQ(panel.HasExif(), c.exif);
        EXPECT_EQ(panel.HasIptc(), c.iptc);
        EXPECT_EQ(panel.HasXmp(), c.xmp);
        EXPECT_FALSE(panel.HasDicom());
        // The plain PNG has no Common tab, so there is no table to look at.
        if (c.common) {
            // Common stands first and lists all seven common tags (display mode all).
            EXPECT_EQ(panel.PageControl()->currentWidget(), panel.Tab(mdft_Common));
            EXPECT_EQ(panel.PageControl()->tabText(0), QStringLiteral("Common"));
            EXPECT_EQ(panel.Grid(mdft_Common)->rowCount(), 7);
            EXPECT_TRUE(panel.Grid(mdft_Common)->isColumnHidden(2));
            EXPECT_TRUE(panel.Grid(mdft_Common)->isColumnHidden(3));
        }
    }
    files.Clear();
    panel.AssignFiles(nullptr);
}

TEST_F(MetadataPanel, DisplayModeAllListsEveryXmpPropertyNoneEditable)
{
    AddFile(Copy("exif-samples/jpg/xmp/BlueSquare.jpg"));
    panel.AssignData(nullptr, &files);
    panel.PageControl()->setCurrentWidget(panel.Tab(mdft_Xmp));
    QTableWidget* grid = panel.Grid(mdft_Xmp);
    // At first just the properties with a value are listed. The bounds make sure the picture has
    // some but not all of them, or the switch of the display mode would prove nothing.
    const int nonEmpty = grid->rowCount();
    EXPECT_GT(nonEmpty, 0);
    EXPECT_LT(nonEmpty, TB_XmpTagCount);
    QComboBox* combo = panel.DisplayCombo(mdft_Xmp);
    EXPECT_EQ(combo->currentText(), QStringLiteral("Display Non-Empty"));
    combo->setCurrentIndex(1);
    // Qt sends activated for a user's choice and not for setCurrentIndex, so the signal is sent by
    // hand.
    emit combo->activated(1);
    EXPECT_EQ(grid->rowCount(), TB_XmpTagCount);
    // The mode is stored in the file's record, not just in the combo box.
    EXPECT_EQ(files.Rcd(0)->DisplayMode_Xmp(), mdm_All);
    for (int row = 0; row < grid->rowCount(); ++row)
        EXPECT_FALSE(grid->item(row, 1)->flags().testFlag(Qt::ItemIsEditable));
    files.Clear();
    panel.AssignFiles(nullptr);
}

TEST_F(MetadataPanel, AllFilesEditReachesEachFileOnlyInTheBlocksItHas)
{
    const QString exifOnly = Copy("exif-samples/jpg/Canon_40D.jpg");
    const QString withIptc = Copy("exif-samples/jpg/xmp/BlueSquare.jpg");
    // Kept to show later that a save leaves the packet as it was, byte for byte.
    const QByteArray xmpBefore = Read(withIptc).XmpPacket();
    ASSERT_FALSE(xmpBefore.isEmpty());
    // The test rests on this file having no IPTC block, so that is checked before anything is
    // written.
    ASSERT_FALSE(Read(exifOnly).HasIptc());
    AddFile(exifOnly);
    AddFile(withIptc);
    panel.AssignData(nullptr, &files);
    // Index -1 selects the view of all files together.
    ASSERT_TRUE(panel.SetCurrentFile(-1));

    // Only the blocks every file has.
    EXPECT_TRUE(panel.HasCommon());
    EXPECT_TRUE(panel.HasExif());
    EXPECT_FALSE(panel.HasIptc());
    EXPECT_FALSE(panel.HasXmp());
    EXPECT_EQ(panel.Grid(mdft_Common)->item(RowOf(panel.Grid(mdft_Common), TitleTag), 1)->text(),
              QString());

    int modified = 0;
    panel.OnModified = [&](QObject*, TThumbsbrowser_MetaData_Field* field) {
        ++modified;
        EXPECT_EQ(field->FieldType(), mdft_Common);
    };
    QStringList saved;
    panel.OnFileInfoSaved
        = [&](QObject*, TThumbsbrowser_MetaData_FileRcd* rcd) { saved << rcd->FileName(); };
    const QString title = QStringLiteral("Hafen im Morgenlicht");
    Type(mdft_Common, TitleTag, title);
    // One typed value is one edit, although two files will be written for it.
    EXPECT_EQ(modified, 1);
    EXPECT_TRUE(panel.HasPendingEdits());

    const auto results = panel.SaveModifiedInfo();
    // There is one result for each record, in the order of the list.
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].Status, mss_Written);
    EXPECT_EQ(results[1].Status, mss_Written);
    EXPECT_EQ(saved, (QStringList { exifOnly, withIptc }));
    EXPECT_FALSE(panel.HasPendingEdits());

    // Both files are read anew: the title must be in the EXIF block of each, and in IPTC 2:5 of
    // just the one that had such a block.
    const Platform::FileMetadata a = Read(exifOnly);
    const Platform::FileMetadata b = Read(withIptc);
    EXPECT_EQ(Platform::ExifFieldText(a, ExifTitleField), title);
    EXPECT_EQ(Platform::ExifFieldText(b, ExifTitleField), title);
    EXPECT_FALSE(a.HasIptc()); // no IPTC block is made where there was none
    EXPECT_EQ(b.IptcText(2, 5), title);
    // The common title also stands for dc:title, yet the save does not touch the XMP packet.
    EXPECT_EQ(b.XmpPacket(), xmpBefore);
    files.Clear();
    panel.AssignFiles(nullptr);
}

TEST_F(MetadataPanel, TypedValuesInBothViewsAreEditsOnlyWhenTheFieldCanTakeThem)
{
    // Each value is typed into the Common table of one file (the second of two) or of all
    // files, straight into the cell or into an open cell editor that is not committed yet; then
    // the panel leaves for the first file, and Yes answers the question about pending edits.
    constexpr int RatingTag = 3; // the Windows rating of EXIF, a number from 0 to 5
    struct Case
    {
        bool allFiles;
        int tag;
        QString typed;
        bool inEditor;
        bool taken;
    };
    // A title takes free text. For the rating, "abc" is no number and "-1" is a number below the
    // range; both are refused, in either view and by either way of typing.
    const Case cases[] = {
        { false, TitleTag, QStringLiteral("Hafen"), false, true },
        { false, RatingTag, QStringLiteral("4"), false, true },
        { false, RatingTag, QStringLiteral("abc"), false, false },
        { false, RatingTag, QStringLiteral("-1"), false, false },
        { false, TitleTag, QStringLiteral("Mole"), true, true },
        { false, RatingTag, QStringLiteral("-1"), true, false },
        { true, TitleTag, QStringLiteral("Hafen"), false, true },
        { true, RatingTag, QStringLiteral("2"), false, true },
        { true, RatingTag, QStringLiteral("abc"), false, false },
        { true, RatingTag, QStringLiteral("-1"), false, false },
        { true, RatingTag, QStringLiteral("5"), true, true },
        { true, RatingTag, QStringLiteral("abc"), true, false },
    };
    const TThumbsbrowser_MetaTags tags(true);
    panel.show();
    for (const Case& c : cases) {
        SCOPED_TRACE((c.allFiles ? "all files, " : "one file, ") + c.typed.toStdString()
                     + (c.inEditor ? " in an editor" : ""));
        files.Clear();
        panel.AssignFiles(nullptr);
        // The names are the same in every round and Copy cannot overwrite, so the files of the
        // last round have to go first.
        QFile::remove(dir.path() + "/first.jpg");
        QFile::remove(dir.path() + "/second.jpg");
        const QStringList names = { Copy("exif-samples/jpg/Canon_40D.jpg", "first.jpg"),
                                    Copy("exif-samples/jpg/Nikon_D70.jpg", "second.jpg") };
        // The bytes before the edit, to prove that a refused value, or an edit of the other file,
        // changes nothing on disk.
        const QByteArray before[]
            = { TestSupport::ReadFile(names[0]), TestSupport::ReadFile(names[1]) };
        AddFile(names[0]);
        AddFile(names[1]);
        // With several files the panel starts on the last one. The one-file rounds therefore edit
        // second.jpg, and going to index 0 really leaves it.
        panel.AssignData(nullptr, &files);
        if (c.allFiles) {
            ASSERT_TRUE(panel.SetCurrentFile(-1));
        }
        int modified = 0;
        panel.OnModified = [&](QObject*, TThumbsbrowser_MetaData_Field*) { ++modified; };
        int editing = 0;
        panel.OnEditing = [&](QObject*) { ++editing; };

        QTableWidget* grid = panel.Grid(mdft_Common);
        const int row = RowOf(grid, c.tag);
        ASSERT_GE(row, 0);
        // What the cell showed before; a refused value must give way to it again.
        const QString shown = grid->item(row, 1)->text();
        Platform::ScriptedPrompts prompts;
        Platform::ScopedPrompts scope(prompts);
        // A refused value is named once; a taken one is saved when the panel leaves the file.
        prompts.AnswerButton(c.taken ? Platform::PromptButton::Yes : Platform::PromptButton::Ok);
        if (c.inEditor) {
            grid->setCurrentCell(row, 1);
            grid->editItem(grid->item(row, 1));
            // The editor is fetched and left open, so its text has not reached the cell when the
            // panel moves on.
            auto* editor
                = qobject_cast<QLineEdit*>(grid->indexWidget(grid->model()->index(row, 1)));
            ASSERT_NE(editor, nullptr);
            editor->setText(c.typed);
            // QLineEdit sends textEdited for typing but not for setText, so the signal is sent by
            // hand.
            emit editor->textEdited(c.typed);
            // Typing is a pending edit, but no edit of a field yet.
            EXPECT_TRUE(panel.EditorPending());
            EXPECT_TRUE(panel.HasPendingEdits());
            EXPECT_EQ(modified, 0);
            EXPECT_GT(editing, 0);
        } else {
            // A value put straight into the cell is judged at once: a refusal has had its message
            // by now, while the question about saving waits until the panel leaves.
            Type(mdft_Common, c.tag, c.typed);
            EXPECT_EQ(modified, c.taken ? 1 : 0);
            EXPECT_EQ(panel.HasPendingEdits(), c.taken);
            EXPECT_EQ(grid->item(row, 1)->text(), c.taken ? c.typed : shown);
            EXPECT_EQ(prompts.Asked().size(), c.taken ? 0u : 1u);
        }
        // An open editor has to be committed first, so in those rounds the value is judged here.
        // The move succeeds even when the value was refused.
        EXPECT_TRUE(panel.SetCurrentFile(0));
        EXPECT_TRUE(prompts.Clean()) << prompts.Errors().join('\n').toStdString();
        ASSERT_EQ(prompts.Asked().size(), 1u); // the question, or the refused value
        // The typed cell must not be counted a second time on leaving, and the text from an open
        // editor must be counted now.
        EXPECT_EQ(modified, c.taken ? 1 : 0);
        if (c.taken) {
            EXPECT_TRUE(prompts.Asked()[0].text.contains(QStringLiteral("Save the changes?")));
        } else {
            // The message about a refused value quotes what was typed.
            EXPECT_TRUE(prompts.Asked()[0].text.contains("\"" + c.typed + "\""))
                << prompts.Asked()[0].text.toStdString();
        }
        // The files: the value in each file saved, or the files as they were.
        for (int i = 0; i < 2; ++i) {
            // In the one-file view just the second file was on display; in the view of all files
            // both take the value.
            const bool saved = c.taken && (c.allFiles || i == 1);
            if (saved) {
                EXPECT_EQ(TB_MetaGetTagValue(Read(names[i]), mdft_Common, c.tag, tags), c.typed)
                    << "file " << i;
            } else {
                EXPECT_EQ(TestSupport::ReadFile(names[i]), before[i]) << "file " << i;
            }
        }
        EXPECT_FALSE(panel.HasPendingEdits());
        // The callbacks refer to counters that end with this round, so they are removed before
        // those go out of scope.
        panel.OnModified = nullptr;
        panel.OnEditing = nullptr;
    }
    files.Clear();
    panel.AssignFiles(nullptr);
}

TEST_F(MetadataPanel, PendingEditsAreAskedAboutOnceAndNoLeavesTheFileAsItWas)
{
    const QString first = Copy("exif-samples/jpg/Canon_40D.jpg");
    const QString second = Copy("exif-samples/jpg/Nikon_D70.jpg");
    const QByteArray secondBytes = TestSupport::ReadFile(second);
    AddFile(first);
    AddFile(second);
    panel.AssignData(nullptr, &files);
    // The edit below belongs to this file, the last in the list, so the question is about second
    // and not first.
    ASSERT_EQ(panel.CurrentIdx(), 1);
    Type(mdft_Common, TitleTag, QStringLiteral("never saved"));

    Platform::ScriptedPrompts prompts;
    // With No the edit is dropped, but the move the caller asked for still goes ahead.
    prompts.AnswerButton(Platform::PromptButton::No);
    // Whatever runs while the question is up cannot move the panel elsewhere.
    bool refused = false;
    prompts.WhileShown = [&](const Platform::PromptRecord&) {
        // The first two calls have to report failure. The other two return nothing, so their lack
        // of effect shows in the checks after the move: the list is still assigned and no edit is
        // pending.
        refused = !panel.SetCurrentFile(1) && !panel.ResolvePendingEdits();
        panel.AssignFiles(nullptr);
        Type(mdft_Common, TitleTag, QStringLiteral("typed meanwhile"));
    };
    {
        // The scripted answers are in force just inside this block, which has to enclose the call
        // that raises the question.
        Platform::ScopedPrompts scope(prompts);
        EXPECT_TRUE(panel.SetCurrentFile(0));
    }
    EXPECT_TRUE(refused);
    EXPECT_TRUE(prompts.Clean()) << prompts.Errors().join('\n').toStdString();
    ASSERT_EQ(prompts.Asked().size(), 1u);
    EXPECT_EQ(prompts.Asked()[0].text,
              QStringLiteral("Infos for the current file were modified. Save the changes?"));
    // The attempt to detach the list while the question was up had no effect.
    EXPECT_EQ(panel.Files(), &files);
    EXPECT_EQ(panel.CurrentIdx(), 0);
    EXPECT_FALSE(panel.HasPendingEdits());
    EXPECT_EQ(TestSupport::ReadFile(second), secondBytes);
    files.Clear();
    panel.AssignFiles(nullptr);
}

TEST_F(MetadataPanel, YesToThePendingEditQuestionSavesIntoTheFileLeft)
{
    const QString first = Copy("exif-samples/jpg/Canon_40D.jpg");
    const QString second = Copy("exif-samples/jpg/Nikon_D70.jpg");
    AddFile(first);
    AddFile(second);
    panel.AssignData(nullptr, &files);
    ASSERT_TRUE(panel.SetCurrentFile(-1));
    // Typed while all files are shown, so this single edit is pending for both of them.
    Type(mdft_Common, TitleTag, QStringLiteral("both"));
    Platform::ScriptedPrompts prompts;
    prompts.AnswerButton(Platform::PromptButton::Yes);
    {
        Platform::ScopedPrompts scope(prompts);
        EXPECT_TRUE(panel.SetCurrentFile(0));
    }
    ASSERT_EQ(prompts.Asked().size(), 1u);
    // The question names multiple files because the edit was made in the view of all files.
    EXPECT_EQ(prompts.Asked()[0].text,
              QStringLiteral("Infos for multiple files were modified. Save the changes?"));
    // Both files hold the title, although the panel moved on to just the first.
    EXPECT_EQ(Platform::ExifFieldText(Read(first), ExifTitleField), QStringLiteral("both"));
    EXPECT_EQ(Platform::ExifFieldText(Read(second), ExifTitleField), QStringLiteral("both"));
    files.Clear();
    panel.AssignFiles(nullptr);
}

TEST_F(MetadataPanel, FilesTheWriterCannotHandleAreReportedNotSaved)
{
    const QString good = Copy("exif-samples/jpg/Canon_40D.jpg");
    // A JPEG by its name whose bytes are no picture; an address; a camera item.
    const QString broken = dir.path() + "/broken.jpg";
    ASSERT_TRUE(TestSupport::WriteFile(broken, QByteArray("not a picture at all")));
    const QByteArray brokenBytes = TestSupport::ReadFile(broken);
    AddFile(good);
    // This constructor is told what kind of item the record stands for instead of finding it out
    // from the metadata. Its first flag marks an address and its second a camera item; for the
    // broken file both are false.
    files.Add(std::make_unique<TThumbsbrowser_MetaData_FileRcd>(broken, false, false, false, true,
                                                                true, false, false, 0, nullptr,
                                                                QString(), false, nullptr));
    files.Add(std::make_unique<TThumbsbrowser_MetaData_FileRcd>(
        QStringLiteral("http://example.invalid/pic.jpg"), true, false, false, true, true, false,
        false, 0, nullptr, QString(), false, nullptr));
    // Has the same path as the first record, which can be written, so just the camera flag can be
    // the reason for skipping it.
    files.Add(std::make_unique<TThumbsbrowser_MetaData_FileRcd>(
        good, false, true, false, true, true, false, false, 0, nullptr, QString(), false, nullptr));
    panel.AssignData(nullptr, &files);
    ASSERT_TRUE(panel.SetCurrentFile(-1));
    QStringList saved;
    panel.OnFileInfoSaved
        = [&](QObject*, TThumbsbrowser_MetaData_FileRcd* rcd) { saved << rcd->FileName(); };
    Type(mdft_Common, TitleTag, QStringLiteral("checked"));

    Platform::ScriptedPrompts prompts;
    // One answer is enough: the broken file raises a message, while the skipped items raise none.
    prompts.AnswerButton(Platform::PromptButton::Ok);
    std::vector<TThumbsBrowser_MetaSaveResult> results;
    {
        Platform::ScopedPrompts scope(prompts);
        results = panel.SaveModifiedInfo();
    }
    // Skipped and failed records keep their place in the results, so an index here is an index
    // into the list. The failure at 1 does not keep the records after it from being dealt with.
    ASSERT_EQ(results.size(), 4u);
    EXPECT_EQ(results[0].Status, mss_Written);
    EXPECT_EQ(results[1].Status, mss_Failed);
    EXPECT_FALSE(results[1].Error.isEmpty());
    EXPECT_EQ(results[2].Status, mss_Skipped);
    // A camera item is never written, even when its name is a local file's.
    EXPECT_EQ(results[3].Status, mss_Skipped);
    // The callback runs for written files alone. The camera item shares the path of the good file,
    // so a wrong call for it would show as a second entry.
    EXPECT_EQ(saved, QStringList { good });
    // A write that fails must leave the file's bytes as they were.
    EXPECT_EQ(TestSupport::ReadFile(broken), brokenBytes);
    ASSERT_EQ(prompts.Asked().size(), 1u);
    EXPECT_TRUE(
        prompts.Asked()[0].text.startsWith(QStringLiteral("Cannot write metadata to this file")));
    EXPECT_TRUE(prompts.Asked()[0].text.contains(QStringLiteral("broken.jpg")));
    files.Clear();
    panel.AssignFiles(nullptr);
}
