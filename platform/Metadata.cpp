// The metadata record (FileMetadata), the libraries' set-up and the entry points of a read: a
// DICOM file goes to DCMTK (MetadataDicom.cpp), any other to exiv2 (MetadataExiv2Read.cpp), a
// JPEG file through its head (MetadataJpegHead.cpp). What the other Metadata*.cpp files hold is
// listed in MetadataPrivate.h.

#include "MetadataPrivate.h"

#include "Imaging.h"
#include "MetadataJpegHead.h"
#include "ReaderPrivate.h"

#include <QFile>
#include <QFileInfo>

#include <mutex>

#include <fcntl.h>

namespace Platform {

namespace MetadataInternal {

void SetError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

// The library's message is taken as text in the system's 8-bit encoding; surrounding white space
// goes, so it fits into the one-line error.
QString ExceptionText(const std::exception& e)
{
    return QString::fromLocal8Bit(e.what()).trimmed();
}

// Call this only from inside a catch block: the bare throw raises the exception in flight again to
// sort it by type, and with none in flight it would terminate the program. The result is false
// every time, so a handler can end with "return ReadFailed(error)".
bool ReadFailed(QString* error)
{
    try {
        throw;
    } catch (const std::exception& e) {
        SetError(error, QStringLiteral("Metadata could not be read: %1").arg(ExceptionText(e)));
    } catch (...) {
        SetError(error, QStringLiteral("Metadata could not be read"));
    }
    return false;
}

namespace {

// The mutex guards the hook, which RunReadHook may read on one thread while SetMetadataReadHook
// replaces it on another.
struct ReadHookSlot
{
    std::mutex mutex;
    MetadataReadHook hook;
};

// A local static is built on first use, so the slot exists even if a hook is set during static
// initialisation.
ReadHookSlot& ReadHook()
{
    static ReadHookSlot slot;
    return slot;
}

void DiscardLibraryLog(int, const char*) { }

} // namespace

void RunReadHook(MetadataReadPoint point)
{
    // The hook is copied under the lock but called after its release. A hook may therefore call
    // SetMetadataReadHook itself without locking the mutex twice, and a slow one holds up no other
    // thread. The price is that a hook just replaced can still be running.
    MetadataReadHook hook;
    {
        ReadHookSlot& slot = ReadHook();
        const std::lock_guard<std::mutex> guard(slot.mutex);
        hook = slot.hook;
    }
    if (hook)
        hook(point);
}

} // namespace MetadataInternal

using namespace MetadataInternal;

// Replaces the one hook of the whole process; an empty function switches it off, since RunReadHook
// tests before it calls.
void SetMetadataReadHook(MetadataReadHook hook)
{
    ReadHookSlot& slot = ReadHook();
    const std::lock_guard<std::mutex> guard(slot.mutex);
    slot.hook = std::move(hook);
}

// ---- Library set-up ---------------------------------------------------------------------------

void InitMetadataLibrary()
{
    static std::once_flag once;
    // Since the lambda catches everything, a failed set-up still counts as done and is not tried
    // again; an exception leaving it would make the next caller repeat the work.
    std::call_once(once, [] {
        try {
            Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
            Exiv2::LogMsg::setHandler(DiscardLibraryLog);
            InitXmpToolkit();
            // DICOM files are read by the reader helpers (Reader.h), which load DCMTK themselves.
            if (!ReaderDetail::ReadsApart())
                InitDicomLibrary();
        } catch (...) {
            // The libraries then initialise themselves on first use.
        }
    });
}

// ---- FileMetadata -----------------------------------------------------------------------------

FileMetadata::FileMetadata()
    : d(std::make_unique<Data>())
{
}

// Defined here, where Data is a complete type, as the unique_ptr needs to delete it.
FileMetadata::~FileMetadata() = default;

// A deep copy: the two records share no Data, so changing one leaves the other alone.
FileMetadata::FileMetadata(const FileMetadata& other)
    : d(std::make_unique<Data>(*other.d))
{
}

FileMetadata& FileMetadata::operator=(const FileMetadata& other)
{
    if (this != &other) {
        // The copy is complete before the old Data is let go, so an exception while copying leaves
        // this record as it was.
        d = std::make_unique<Data>(*other.d);
    }
    return *this;
}

// The source gets a fresh, empty Data instead of a null pointer. The other methods use d without a
// test, so it must never be null, not even in a moved-from record.
FileMetadata::FileMetadata(FileMetadata&& other) noexcept
    : d(std::exchange(other.d, std::make_unique<Data>()))
{
}

FileMetadata& FileMetadata::operator=(FileMetadata&& other) noexcept
{
    // Without this test a self-move would end in Clear() and lose the record.
    if (this != &other) {
        std::swap(d, other.d);
        other.Clear();
    }
    return *this;
}

// Empties the Data in place and does not replace it, so references to *d stay valid.
void FileMetadata::Clear()
{
    *d = Data();
}

MetadataImageType FileMetadata::ImageType() const
{
    return d->type;
}
QString FileMetadata::MimeType() const
{
    return d->mime;
}
bool FileMetadata::HasExif() const
{
    return !d->exif.empty();
}
bool FileMetadata::HasIptc() const
{
    return !d->iptc.empty();
}
// Judges by the raw packet, whereas XmpText searches the parsed properties in d->xmp.
bool FileMetadata::HasXmp() const
{
    return !d->xmpPacket.empty();
}
bool FileMetadata::HasDicom() const
{
    return !d->dicom.empty();
}

// Keys come in stored order, and one that occurs twice is listed twice.
QStringList FileMetadata::ExifKeys() const
{
    QStringList keys;
    for (const auto& datum : d->exif) {
        keys.append(QString::fromStdString(datum.key()));
    }
    return keys;
}

bool FileMetadata::HasExifKey(const QString& key) const
{
    return FindExif(d->exif, key) != d->exif.end();
}

QString FileMetadata::ExifString(const QString& key) const
{
    return ExifItemString(d->exif, key);
}

// Gives nothing for a missing key, a component outside 0 to count - 1, or a type that is not a
// whole number: with three components, 2 is the last one accepted.
std::optional<qint64> FileMetadata::ExifInteger(const QString& key, int component) const
{
    const auto it = FindExif(d->exif, key);
    if (it == d->exif.end() || component < 0 || component >= it->count()) {
        return std::nullopt;
    }
    try {
        const Exiv2::TypeId type = it->typeId();
        // Converting a fraction or a float would drop what follows the point, 5/2 becoming 2, and
        // text is no number at all, so these types are refused.
        if (IsRationalType(type) || type == Exiv2::asciiString || type == Exiv2::comment
            || type == Exiv2::tiffFloat || type == Exiv2::tiffDouble) {
            return std::nullopt;
        }
        const long value = it->toLong(component);
        // ok() reports on the conversion made last, so it has to be asked after toLong.
        if (!it->value().ok()) {
            return std::nullopt;
        }
        return qint64(value);
    } catch (...) {
        return std::nullopt;
    }
}

// The pair comes back as stored, neither reduced nor checked for a zero denominator; test that
// before dividing.
std::optional<ExifRational> FileMetadata::ExifRationalValue(const QString& key, int component) const
{
    const auto it = FindExif(d->exif, key);
    if (it == d->exif.end() || component < 0 || component >= it->count()
        || !IsRationalType(it->typeId())) {
        return std::nullopt;
    }
    try {
        const Exiv2::Rational value = it->toRational(component);
        return ExifRational { value.first, value.second };
    } catch (...) {
        return std::nullopt;
    }
}

bool FileMetadata::SetExifString(const QString& key, const QString& text)
{
    return SetExifItemString(d->exif, key, text);
}

bool FileMetadata::SetExifInteger(const QString& key, qint64 value)
{
    return SetExifFromValueText(d->exif, key, QString::number(value));
}

bool FileMetadata::SetExifRational(const QString& key, ExifRational value)
{
    // Passes the value in the text form exiv2 parses: 1 and 125 become "1/125".
    return SetExifFromValueText(
        d->exif, key, QStringLiteral("%1/%2").arg(value.numerator).arg(value.denominator));
}

bool FileMetadata::SetExifValueText(const QString& key, const QString& text)
{
    return SetExifFromValueText(d->exif, key, text);
}

void FileMetadata::RemoveExif(const QString& key)
{
    if (const auto exifKey = MakeExifKey(key)) {
        EraseExif(d->exif, *exifKey);
    }
}

void FileMetadata::ClearExif()
{
    d->exif.clear();
}

// 0 stands for both a missing orientation and one outside 1 to 8.
int FileMetadata::ExifOrientation() const
{
    const auto value = ExifInteger(QStringLiteral("Exif.Image.Orientation"));
    return value && *value >= 1 && *value <= 8 ? int(*value) : 0;
}

bool FileMetadata::SetExifOrientation(int orientation)
{
    if (orientation < 1 || orientation > 8) {
        return false;
    }
    return SetExifInteger(QStringLiteral("Exif.Image.Orientation"), orientation);
}

std::optional<TDateTime> FileMetadata::ExifDateTimeOriginal() const
{
    const QList<int> parts = NumbersIn(ExifString(QStringLiteral("Exif.Photo.DateTimeOriginal")));
    // Year, month and day are required; missing time parts become 0 further down, through value().
    if (parts.size() < 3) {
        return std::nullopt;
    }
    int msec = 0;
    const QString subSec = ExifString(QStringLiteral("Exif.Photo.SubSecTimeOriginal")).trimmed();
    if (!subSec.isEmpty() && subSec.size() <= 9) {
        bool ok = false;
        // The digits are a decimal fraction of a second, so they are padded on the right and cut
        // to three: "5" gives 500 ms, "07" gives 70 and "1234" gives 123. Text that is no number,
        // or a negative one such as "-12", leaves 0 ms.
        const int digits = subSec.left(3).leftJustified(3, QLatin1Char('0')).toInt(&ok);
        if (ok && digits >= 0) {
            msec = digits;
        }
    }
    return EncodeDateTime(parts.at(0), parts.at(1), parts.at(2), parts.value(3), parts.value(4),
                          parts.value(5), msec);
}

QByteArray FileMetadata::ExifThumbnail() const
{
    try {
        const Exiv2::ExifThumbC thumb(d->exif);
        const Exiv2::DataBuf buffer = thumb.copy();
        if (buffer.size_ <= 0 || !buffer.pData_) {
            return {};
        }
        // QByteArray copies the bytes here, as the buffer frees its own on return.
        return QByteArray(reinterpret_cast<const char*>(buffer.pData_), buffer.size_);
    } catch (...) {
        return {};
    }
}

bool FileMetadata::SetExifThumbnail(const QByteArray& jpeg)
{
    // Only the length and the JPEG start marker FF D8 are tested; the rest of the picture is not
    // examined.
    if (jpeg.size() < 4 || quint8(jpeg.at(0)) != 0xFF || quint8(jpeg.at(1)) != 0xD8) {
        return false;
    }
    try {
        Exiv2::ExifThumb thumb(d->exif);
        thumb.setJpegThumbnail(reinterpret_cast<const Exiv2::byte*>(jpeg.constData()),
                               long(jpeg.size()));
        return true;
    } catch (...) {
        return false;
    }
}

void FileMetadata::RemoveExifThumbnail()
{
    try {
        Exiv2::ExifThumb thumb(d->exif);
        thumb.erase();
    } catch (...) {
    }
}

QStringList FileMetadata::IptcValues(int record, int dataset) const
{
    QStringList values;
    // The encoding is decided once for the whole set, not value by value.
    const bool utf8 = IptcIsUtf8(d->iptc);
    for (const auto& datum : d->iptc) {
        if (int(datum.record()) == record && int(datum.tag()) == dataset) {
            // A value that cannot be decoded is left out, so the list can be shorter than the
            // number of stored entries.
            try {
                values.append(DecodeIptc(datum.toString(), utf8));
            } catch (...) {
            }
        }
    }
    return values;
}

// Joins with the semicolon at which SetIptcText splits repeatable datasets. A stored value that
// itself contains one would come back as two when written again.
QString FileMetadata::IptcText(int record, int dataset) const
{
    return IptcValues(record, dataset).join(QLatin1Char(';'));
}

// Replaces all values of the dataset; empty text just removes them. The work is done on a copy, so
// each failure leaves the stored IPTC data untouched.
bool FileMetadata::SetIptcText(int record, int dataset, const QString& text)
{
    if (record < 1 || record > 255 || dataset < 0 || dataset > 255) {
        return false;
    }
    // The key takes the dataset first and the record second, the reverse of this method's
    // parameters.
    const Exiv2::IptcKey key { uint16_t(dataset), uint16_t(record) };
    QStringList values;
    // For a repeatable dataset "sea; ;sky" becomes the two values "sea" and "sky". Any other
    // dataset keeps its text whole, semicolons and outer spaces included.
    if (IptcRepeatable(record, dataset)) {
        for (const QString& part : text.split(QLatin1Char(';'))) {
            if (!part.trimmed().isEmpty()) {
                values.append(part.trimmed());
            }
        }
    } else if (!text.isEmpty()) {
        values.append(text);
    }
    try {
        std::vector<Exiv2::Iptcdatum> made;
        for (const QString& value : values) {
            Exiv2::Iptcdatum datum(key);
            if (datum.setValue(value.toUtf8().toStdString()) != 0) {
                return false;
            }
            made.push_back(datum);
        }
        Exiv2::IptcData changed = d->iptc;
        // The old entries must go before the new ones are added, because exiv2 refuses a second
        // entry of a non-repeatable dataset. erase() returns the next position, hence the
        // increment only in the other branch.
        for (auto it = changed.begin(); it != changed.end();) {
            if (int(it->record()) == record && int(it->tag()) == dataset) {
                it = changed.erase(it);
            } else {
                ++it;
            }
        }
        for (const auto& datum : made) {
            if (changed.add(datum) != 0) {
                return false;
            }
        }
        // The new values are UTF-8 bytes, and IptcValues decodes by what IptcIsUtf8 says of the
        // whole set, so the copy is marked before it replaces the stored data.
        MarkIptcUtf8(changed);
        d->iptc = std::move(changed);
        return true;
    } catch (...) {
        return false;
    }
}

void FileMetadata::ClearIptc()
{
    d->iptc.clear();
}

QByteArray FileMetadata::XmpPacket() const
{
    return QByteArray(d->xmpPacket.data(), qsizetype(d->xmpPacket.size()));
}

// Returns the first non-empty match. The prefix must match exactly, the name regardless of ASCII
// case: "dc:Title" finds dc:title, "DC:title" does not.
QString FileMetadata::XmpText(const QString& qualifiedName) const
{
    const qsizetype colon = qualifiedName.indexOf(QLatin1Char(':'));
    // Both sides of the colon need at least one character, so ":title" and "dc:" find nothing.
    if (colon <= 0 || colon + 1 >= qualifiedName.size()) {
        return {};
    }
    const QString wantedPrefix = qualifiedName.left(colon);
    const QString wantedName = qualifiedName.mid(colon + 1);
    try {
        for (const auto& datum : d->xmp) {
            QString prefix;
            QString name;
            if (!XmpKeyName(datum, prefix, name) || prefix != wantedPrefix
                || !AsciiEqualIgnoringCase(name, wantedName)) {
                continue;
            }
            const QString text = XmpValueText(datum);
            if (!text.isEmpty()) {
                return text;
            }
        }
    } catch (...) {
    }
    return {};
}

const std::vector<DicomTag>& FileMetadata::DicomTags() const
{
    return d->dicom;
}

// ---- Reading ----------------------------------------------------------------------------------

namespace {

// DCMTK cannot be stopped from outside: its reads of outside files run in a reader helper.
bool ReadDicomElements(const QString& path, const QByteArray& data, std::vector<DicomTag>& tags,
                       QString* error)
{
    // An empty path means that the bytes in data are to be read.
    if (ReaderDetail::ReadsApart())
        return ReaderDetail::ReadDicomApart(path, data, tags, error);
    return path.isEmpty() ? ReadDicomBytes(data, tags, error) : ReadDicomFile(path, tags, error);
}

// The read has already run as the argument; this only stamps type and MIME type on success and
// passes the verdict on.
bool ReadDicom(bool read, FileMetadata::Data& d)
{
    if (read) {
        d.type = MetadataImageType::Dicom;
        d.mime = QStringLiteral("application/dicom");
    }
    return read;
}

// ReadMetadataFromFile; a JPEG file's head, when it was read whole, goes to *jpegHead.
bool ReadFileMetadata(const QString& path, FileMetadata::Data& d, QString* error,
                      QByteArray* jpegHeadOut)
{
    InitMetadataLibrary();
    // Emptied before the first early return, so a failure cannot leave the facts of a previously
    // read file.
    d = FileMetadata::Data();
    // Only regular files: opening a FIFO or a device could block or never end.
    if (!QFileInfo(path).isFile()) {
        SetError(error, QStringLiteral("%1 is no regular file").arg(path));
        return false;
    }
    if (CodecForExtension(QFileInfo(path).suffix()) == ImageCodec::Movie) {
        // A movie holds no picture metadata; its facts are the movie reader's.
        d.type = MetadataImageType::Other;
        // Succeeds without opening the file: the hook does not run and *jpegHeadOut stays as it
        // was.
        return true;
    }
    QFile file(path);
    // Unbuffered: the head is read in large pieces, each straight into its place.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        SetError(error, QStringLiteral("Cannot open %1: %2").arg(path, file.errorString()));
        return false;
    }
    // Only what the readers ask for is read: the kernel reads no further ahead than asked.
    (void)::posix_fadvise(file.handle(), 0, 0, POSIX_FADV_RANDOM);
    // The file's length as exiv2 is told it: a file cut short later reads short, and fails.
    const qint64 size = file.size();
    // Runs after the length was taken and before the first byte is read, so whatever a hook does
    // to the file meets a size already fixed.
    RunReadHook(MetadataReadPoint::FileOpened);
    // Enough for DICOM's 128-byte preamble and the four letters "DICM" after it; a shorter file
    // simply gives fewer bytes.
    QByteArray head = file.read(132);
    if (head.isEmpty()) {
        SetError(error, QStringLiteral("The file is empty"));
        return false;
    }
    // A JPEG file's metadata all lies before its first scan: that head is read here and parsed
    // from memory.
    const bool jpegHead = head.size() >= 4 && uchar(head.at(0)) == 0xFF && uchar(head.at(1)) == 0xD8
        && ReadJpegHead(file, head);
    // Handed out before parsing, so the caller can use the head even when exiv2 then fails on it.
    if (jpegHead && jpegHeadOut)
        *jpegHeadOut = head;
    try {
        bool ok;
        // Tested before jpegHead because a DICOM preamble may hold any bytes, FF D8 included.
        if (IsDicomHead(head)) {
            file.close();
            ok = ReadDicom(ReadDicomElements(path, {}, d.dicom, error), d);
        } else if (jpegHead) {
            file.close();
            ok = ReadBytesWithExiv2(head, d, error);
        } else {
            // Works on the open handle, so unlike the other two branches this one must not close
            // the file first.
            ok = ReadFileWithExiv2(path, file.handle(), size, d, error);
        }
        // Drops what a failed reader had already filled in, so false always comes with an empty
        // record.
        if (!ok)
            d = FileMetadata::Data();
        return ok;
    } catch (...) {
        d = FileMetadata::Data();
        SetError(error, QStringLiteral("Metadata could not be read"));
        return false;
    }
}

} // namespace

bool ReadMetadata(const QByteArray& data, FileMetadata& out, QString* error)
{
    InitMetadataLibrary();
    out.Clear();
    if (data.isEmpty()) {
        SetError(error, QStringLiteral("The file is empty"));
        return false;
    }
    try {
        // Unlike the file route, a JPEG goes to exiv2 whole, without its head being cut out first.
        const bool ok = IsDicomHead(data.left(132))
            ? ReadDicom(ReadDicomElements({}, data, out.d->dicom, error), *out.d)
            : ReadBytesWithExiv2(data, *out.d, error);
        if (!ok)
            out.Clear();
        return ok;
    } catch (...) {
        out.Clear();
        SetError(error, QStringLiteral("Metadata could not be read"));
        return false;
    }
}

bool ReadMetadataFromFile(const QString& path, FileMetadata& out, QString* error)
{
    return ReadFileMetadata(path, *out.d, error, nullptr);
}

// The result speaks for the metadata only; info is filled in either case, even when the metadata
// read failed.
bool ReadMetadataAndImageInfo(const QString& path, FileMetadata& out, ImageInfo& info,
                              QString* error)
{
    QByteArray head;
    const bool read = ReadFileMetadata(path, *out.d, error, &head);
    // RAW files and movies keep their own readers, whatever their first bytes are.
    const ImageCodec byExtension = CodecForExtension(QFileInfo(path).suffix());
    // A head is present only for a JPEG whose head was read whole; reusing it spares a second read
    // of the file. All else goes through ReadImageInfo by path.
    if (!head.isEmpty() && byExtension != ImageCodec::Raw && byExtension != ImageCodec::Movie)
        info = ReadImageInfoFromData(head);
    else
        info = ReadImageInfo(path);
    return read;
}

} // namespace Platform
