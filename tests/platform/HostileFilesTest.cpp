// Files found by fuzzing the readers, each read as the program reads it. A reader must answer
// with its stated result, in bounded memory: a file that claims more than it holds is read in a
// child process whose address space is capped well below the claim, so a reader that takes
// memory for the claim instead of for the data fails there.

#include "ColorManagement.h"
#include "Imaging.h"
#include "Metadata.h"
#include "ReaderPrivate.h"
#include "Registry.h"
#include "TestSupport.h"
#include "TiffOrientation.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include <sys/resource.h>
#include <unistd.h>

using namespace Platform;

namespace {

QByteArray Hostile(const char* name)
{
    const QByteArray bytes = TestSupport::ReadFile(TestSupport::CorpusDir() + "/hostile/" + name);
    EXPECT_FALSE(bytes.isEmpty()) << name;
    return bytes;
}

// The address space the process has now, plus `moreMb`.
[[maybe_unused]] rlim_t AddressSpaceNowPlus(rlim_t moreMb)
{
    long pages = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld", &pages) != 1)
            pages = 0;
        std::fclose(statm);
    }
    return rlim_t(pages) * rlim_t(::sysconf(_SC_PAGESIZE)) + moreMb * 1024 * 1024;
}

// Caps the address space at 512 MB above the present one (the sanitizers reserve terabytes of
// address space, so their builds run without the cap), runs `check` and ends the process: 0
// when `check` holds.
[[noreturn]] void RunCapped(const std::function<bool()>& check)
{
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    const rlim_t cap = AddressSpaceNowPlus(512);
    const struct rlimit limit = { cap, cap };
    ::setrlimit(RLIMIT_AS, &limit);
#endif
    std::_Exit(check() ? 0 : 1);
}

// Runs `check` capped in a child process, which must end with 0. The child is the test program
// started anew on this test alone, not a fork of a process that runs threads.
void InBoundedMemory(const std::function<bool()>& check)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(RunCapped(check), ::testing::ExitedWithCode(0), "");
}

bool SameTags(const std::vector<DicomTag>& a, const std::vector<DicomTag>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].key != b[i].key || a[i].value != b[i].value
            || !SameTags(a[i].children, b[i].children))
            return false;
    }
    return true;
}

} // namespace

// A DICOM file of 342 bytes whose element claims a value of gigabytes: read from memory (a file
// from a camera or a download) it is read as the same file is read from disk, the long value
// left unread, never allocated.
TEST(HostileFiles, DicomValueClaimingGigabytesIsReadFromMemoryAsFromDisk)
{
    const QByteArray bytes = Hostile("dicom-value-claims-gigabytes.dcm");
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("scan.dcm");
    ASSERT_TRUE(TestSupport::WriteFile(path, bytes));
    InitMetadataLibrary();
    InBoundedMemory([&] {
        // DCMTK in this process, capped, as a reader helper runs it.
        ReaderDetail::SetReadsInThisProcess();
        FileMetadata fromFile, fromBytes;
        QString fileError, bytesError;
        const bool fileRead = ReadMetadataFromFile(path, fromFile, &fileError);
        const bool bytesRead = ReadMetadata(bytes, fromBytes, &bytesError);
        return fileRead == bytesRead && fileError == bytesError
            && SameTags(fromFile.DicomTags(), fromBytes.DicomTags());
    });
}

// A TIFF of 8 KB that claims 174 x 2.5 million pixels of four samples (1.7 GB) over one strip:
// the turn upright fails at the first row the file does not hold, not for want of memory.
TEST(HostileFiles, TiffClaimingMillionsOfRowsIsNotTurned)
{
    const QByteArray bytes = Hostile("tiff-claims-2-million-rows.tif");
    InBoundedMemory([&] {
        const TiffTurnResult turned = TurnTiff(bytes, 2);
        return !turned.ok() && turned.data.isEmpty()
            && !turned.error.contains(QLatin1String("memory"), Qt::CaseInsensitive);
    });
}

// A hive whose quoted text holds a NUL and control characters after it: the text ends at the NUL
// when read, so that what is saved reads back as it was read (a text holding control characters
// is saved in its hex form, which has always ended at the NUL).
TEST(HostileFiles, HiveTextHoldingNulReadsBackAsSaved)
{
    RegistryTree tree;
    tree.Parse(Hostile("hive-text-holding-nul.reg"));
    const RegKey* key = tree.Find(QStringLiteral("wa"));
    ASSERT_NE(key, nullptr);
    const RegValue* value = key->FindValue(QStringLiteral("Nam0rtrject"));
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->text, QStringLiteral("A S"));
    const QByteArray saved = tree.Serialize();
    RegistryTree again;
    EXPECT_EQ(again.Parse(saved), 0);
    EXPECT_EQ(again.Serialize(), saved);
}

// A JPEG 2000 code stream of 157 bytes whose header claims 7,024 tiles: refused as damaged before
// OpenJPEG sets up the tiles (which took it seconds), by the parameters and by the decode.
TEST(HostileFiles, Jpeg2000ClaimingThousandsOfTilesIsRefusedAtOnce)
{
    const QByteArray bytes = Hostile("jpeg2000-claims-7024-tiles.j2k");
    const QString tooShort = QStringLiteral("too short for its 7024 tiles");
    const ImageInfo info = ReadImageInfoFromData(bytes);
    EXPECT_EQ(info.codec, ImageCodec::Jpeg2000);
    EXPECT_TRUE(info.error.contains(tooShort)) << info.error.toStdString();
    for (const int wanted : { 0, 160 }) {
        DecodeOptions options;
        options.wantedWidth = options.wantedHeight = wanted;
        const DecodeResult decoded = DecodeImageData(bytes, options);
        EXPECT_FALSE(decoded.ok());
        EXPECT_TRUE(decoded.error.contains(tooShort)) << decoded.error.toStdString();
    }
}

// A colour profile of 158 bytes whose header names a colour space that no profile has
// (0x8F000000): it fits no picture, which is left as it was, and its signature is never taken
// for one of lcms2's own values.
TEST(HostileFiles, ColourProfileOfAnUnknownColourSpaceLeavesThePictureAlone)
{
    const QByteArray profile = Hostile("icc-unknown-colour-space.icc");
    for (const QImage::Format format :
         { QImage::Format_RGB888, QImage::Format_RGBA8888, QImage::Format_Grayscale8 }) {
        QImage picture(5, 3, format);
        picture.fill(QColor(30, 140, 160));
        QString error;
        EXPECT_EQ(ConvertToSrgb(picture, profile, &error), picture);
        EXPECT_FALSE(error.isEmpty());
    }
}
