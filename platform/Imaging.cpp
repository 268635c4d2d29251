// The public face of the imaging layer: format registry, dispatch of pictures to the codecs by
// content, Qt's image plug-ins for the remaining formats, and encoding. Movies are told apart in
// ImagingFile.cpp, so that the reader helper, which reads pictures only, runs without FFmpeg.

#include "Imaging.h"
#include "ImagingPrivate.h"
#include "Paths.h"
#include "ReaderPrivate.h"

#include <QBuffer>
#include <QColorSpace>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QSet>

#include <cmath>
#include <cstring>
#include <vector>

namespace Platform {

using namespace ImagingDetail;

namespace {

// Extensions compare ignoring the case of A-Z only.
QString FoldExtension(const QString& extension)
{
    // Drops one leading dot at most, so ".JPG" and "jpg" both give "jpg", the form in which the
    // format table keeps its extensions.
    return AsciiLower(extension.startsWith(QLatin1Char('.')) ? extension.mid(1) : extension);
}

QStringList RawExtensions()
{
    // The camera RAW formats LibRaw reads.
    return {
        QStringLiteral("3fr"), QStringLiteral("ari"), QStringLiteral("arw"), QStringLiteral("bay"),
        QStringLiteral("cap"), QStringLiteral("cr2"), QStringLiteral("cr3"), QStringLiteral("crw"),
        QStringLiteral("dcr"), QStringLiteral("dcs"), QStringLiteral("dng"), QStringLiteral("drf"),
        QStringLiteral("eip"), QStringLiteral("erf"), QStringLiteral("fff"), QStringLiteral("iiq"),
        QStringLiteral("k25"), QStringLiteral("kdc"), QStringLiteral("mdc"), QStringLiteral("mef"),
        QStringLiteral("mos"), QStringLiteral("mrw"), QStringLiteral("nef"), QStringLiteral("nrw"),
        QStringLiteral("orf"), QStringLiteral("pef"), QStringLiteral("ptx"), QStringLiteral("pxn"),
        QStringLiteral("r3d"), QStringLiteral("raf"), QStringLiteral("raw"), QStringLiteral("rw2"),
        QStringLiteral("rwl"), QStringLiteral("rwz"), QStringLiteral("sr2"), QStringLiteral("srf"),
        QStringLiteral("srw"), QStringLiteral("x3f")
    };
}

// Each entry becomes a format of its own with the Movie codec, which is how the picture registry
// knows to leave it out.
QStringList MovieExtensions()
{
    return { QStringLiteral("avi"), QStringLiteral("mpg"),  QStringLiteral("mpeg"),
             QStringLiteral("mp4"), QStringLiteral("m4v"),  QStringLiteral("mov"),
             QStringLiteral("qt"),  QStringLiteral("wmv"),  QStringLiteral("asf"),
             QStringLiteral("mkv"), QStringLiteral("webm"), QStringLiteral("3gp"),
             QStringLiteral("3g2"), QStringLiteral("mts"),  QStringLiteral("m2ts"),
             QStringLiteral("ts"),  QStringLiteral("flv"),  QStringLiteral("vob"),
             QStringLiteral("mod"), QStringLiteral("tod") };
}

// Detects the codec from the first bytes of a picture.
ImageCodec SniffCodec(const QByteArray& head)
{
    // Read as unsigned bytes: where plain char is signed, a byte of 0xFF would be -1 and never
    // equal 0xFF. Each test checks the length first, so a short or empty head falls through to the
    // end.
    const auto* b = reinterpret_cast<const uchar*>(head.constData());
    const qsizetype n = head.size();
    if (n >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF)
        return ImageCodec::Jpeg;
    if (n >= 8 && std::memcmp(b, "\x89PNG\r\n\x1a\n", 8) == 0)
        return ImageCodec::Png;
    // Little-endian (II) and big-endian (MM) files, each as classic TIFF (the number 42, '*') and
    // BigTIFF (43, '+'). The signatures hold zero bytes, so they are compared by length and not as
    // C strings.
    if (n >= 4
        && (std::memcmp(b, "II*\0", 4) == 0 || std::memcmp(b, "MM\0*", 4) == 0
            || std::memcmp(b, "II+\0", 4) == 0 || std::memcmp(b, "MM\0+", 4) == 0))
        return ImageCodec::Tiff;
    if (n >= 12 && std::memcmp(b, "\0\0\0\x0cjP  \r\n\x87\n", 12) == 0)
        return ImageCodec::Jpeg2000;
    // A bare JPEG 2000 code stream, without the JP2 container that the test above looks for.
    if (n >= 4 && std::memcmp(b, "\xff\x4f\xff\x51", 4) == 0)
        return ImageCodec::Jpeg2000;
    // Means only that no signature above matched. Qt's formats, RAW files and plain garbage all
    // end here, and the reader that gets them has to refuse what it does not know.
    return ImageCodec::QtPlugin;
}

const QString& NotRecognizedError()
{
    static const QString text = QStringLiteral("The picture's format is not recognized.");
    return text;
}

// Takes the size from the header where the plug-in can tell it, and decodes the picture only when
// it cannot. Errors are returned in the info's error text; the fields filled before the failure
// stay set.
ImageInfo QtReadInfo(QIODevice* device, const QByteArray& formatHint)
{
    ImageInfo info;
    info.codec = ImageCodec::QtPlugin;
    QImageReader reader(device, formatHint);
    // Width and height are reported as stored, so Qt must not turn the picture by its orientation
    // tag.
    reader.setAutoTransform(false);
    if (!reader.canRead()) {
        info.error = NotRecognizedError();
        return info;
    }
    info.formatName = QString::fromLatin1(reader.format()).toUpper();
    const QSize size = reader.size();
    if (!size.isValid()) {
        // A few plug-ins know the size only after decoding.
        const QImage image = reader.read();
        if (image.isNull()) {
            info.error = reader.errorString();
            return info;
        }
        info.width = image.width();
        info.height = image.height();
        // A depth of 24 bits or more is reported as 8 bits for each of 3 channels, or 4 with
        // alpha; a smaller depth counts as one channel. So 32 bits with alpha gives 8 x 4, and a
        // 1-bit picture gives 1 x 1.
        info.bitsPerSample = image.depth() >= 24 ? 8 : image.depth();
        info.samplesPerPixel = image.depth() >= 24 ? (image.hasAlphaChannel() ? 4 : 3) : 1;
        // Dots per metre to dots per inch: 2835 x 0.0254 gives about 72.
        info.dpiX = image.dotsPerMeterX() * 0.0254;
        info.dpiY = image.dotsPerMeterY() * 0.0254;
    } else {
        info.width = size.width();
        info.height = size.height();
        const QImage::Format f = reader.imageFormat();
        // A one-pixel picture is made just to ask Qt for the format's depth. When the plug-in does
        // not tell its format, the depth stays 0, which gives 0 bits per sample and 1 sample.
        const int depth = f == QImage::Format_Invalid ? 0 : QImage(1, 1, f).depth();
        info.bitsPerSample = depth >= 24 ? 8 : depth;
        info.samplesPerPixel = depth >= 24 ? (QImage(1, 1, f).hasAlphaChannel() ? 4 : 3) : 1;
    }
    // Qt gives 0 for formats that do not support several pictures, and a negative count on an
    // error; both are reported as one page.
    info.pageCount = std::max(1, reader.imageCount());
    if (info.width <= 0 || info.height <= 0)
        info.error = QStringLiteral("The picture has no size.");
    return info;
}

// Decodes at full size whatever size the options want, leaving the shrinking to the caller. Qt's
// read cannot be interrupted from here, so the cancel flag is looked at only before the reader is
// set up and again after the pixels are there.
DecodeResult QtDecode(QIODevice* device, const QByteArray& formatHint, const DecodeOptions& options)
{
    DecodeResult result;
    result.codec = ImageCodec::QtPlugin;
    if (IsCancelled(options.cancel)) {
        result.error = ImagingCancelledError();
        return result;
    }
    QImageReader reader(device, formatHint);
    reader.setAutoTransform(false);
    if (!reader.canRead()) {
        result.error = NotRecognizedError();
        return result;
    }
    const QSize size = reader.size();
    // Refuses an oversized picture before memory is spent on its pixels. A plug-in that does not
    // know its size yet passes here and is caught by the second check, after decoding.
    if (size.isValid() && !FitsPixelLimit(size.width(), size.height(), options.maxPixels)) {
        result.error = PixelLimitError(size.width(), size.height(), options.maxPixels);
        return result;
    }
    // Page 0 needs no jump, and plug-ins without random access would fail one. The message counts
    // from 1: asking for page index 2 of a two-page file reports that there is no page 3.
    if (options.page > 0 && !reader.jumpToImage(options.page)) {
        result.error = QStringLiteral("The picture has no page %1.").arg(options.page + 1);
        return result;
    }
    QImage image = reader.read();
    if (image.isNull()) {
        result.error = reader.errorString();
        return result;
    }
    // Checked again on the real pixels, since the size may have been unknown before, or the chosen
    // page may differ in size from the first.
    if (!FitsPixelLimit(image.width(), image.height(), options.maxPixels)) {
        result.error = PixelLimitError(image.width(), image.height(), options.maxPixels);
        return result;
    }
    if (IsCancelled(options.cancel)) {
        result.error = ImagingCancelledError();
        return result;
    }
    result.fullWidth = image.width();
    result.fullHeight = image.height();
    result.iccProfile = image.colorSpace().iccProfile();
    result.image = NormalizedImage(image);
    return result;
}

// Where a picture's bytes come from: its file (the path), or bytes in memory.
struct Origin
{
    // Passed beside the open device because the calls that read apart take a path or bytes, not a
    // device. Either the path is set and `data` is null, or the path is empty and `data` points to
    // the caller's bytes, which are not owned and must outlive the call.
    QString path;
    const QByteArray* data = nullptr;
};

ImageInfo ReadInfoFromDevice(QIODevice* device, const QByteArray& formatHint,
                             const ImageInfoOptions& options, const Origin& origin)
{
    // Peeking leaves the read position where it was, so the chosen codec still sees the picture
    // from its first byte. 16 bytes cover the longest signature, which has 12.
    const QByteArray head = device->peek(16);
    switch (SniffCodec(head)) {
    case ImageCodec::Jpeg:
        return JpegReadInfo(device, options);
    case ImageCodec::Png:
        return PngReadInfo(device, options);
    case ImageCodec::Tiff:
        return TiffReadInfo(device, options);
    case ImageCodec::Jpeg2000:
        return Jpeg2000ReadInfo(device, options);
    default:
        // Qt's image plug-ins run in a helper process (Reader.h), never here.
        if (head.isEmpty()) {
            ImageInfo info;
            info.codec = ImageCodec::QtPlugin;
            info.error = NotRecognizedError();
            return info;
        }
        // Only here does the origin matter: the device is left aside and the picture is read again
        // from its path or bytes. When ReadsApart() is false, Qt reads the device in this process.
        if (ReaderDetail::ReadsApart())
            return ReaderDetail::ReadInfoApart(origin.path, origin.data ? *origin.data : QByteArray(),
                                               options);
        return QtReadInfo(device, formatHint);
    }
}

// Chooses the decoder exactly as ReadInfoFromDevice does, by content and not by name, so
// parameters and pixels of one picture come from the same codec. A signature added to one switch
// needs its case in the other.
DecodeResult DecodeFromDevice(QIODevice* device, const QByteArray& formatHint,
                              const DecodeOptions& options, const Origin& origin)
{
    if (IsCancelled(options.cancel)) {
        DecodeResult result;
        result.error = ImagingCancelledError();
        return result;
    }
    const QByteArray head = device->peek(16);
    switch (SniffCodec(head)) {
    case ImageCodec::Jpeg:
        return JpegDecode(device, options);
    case ImageCodec::Png:
        return PngDecode(device, options);
    case ImageCodec::Tiff:
        return TiffDecode(device, options);
    case ImageCodec::Jpeg2000:
        return Jpeg2000Decode(device, options);
    default:
        if (head.isEmpty()) {
            DecodeResult result;
            result.codec = ImageCodec::QtPlugin;
            result.error = NotRecognizedError();
            return result;
        }
        if (ReaderDetail::ReadsApart())
            return ReaderDetail::DecodeApart(origin.path, origin.data ? *origin.data : QByteArray(),
                                             options);
        return QtDecode(device, formatHint, options);
    }
}

QString OpenError(const QString& path, const QFile& file)
{
    // Both values go in with one arg() call. With two chained calls, a file name that contains
    // "%2" would be taken for the second placeholder.
    return QStringLiteral("The file \"%1\" could not be opened: %2").arg(path, file.errorString());
}

} // namespace

QString ImagingCancelledError()
{
    return QStringLiteral("Loading was cancelled.");
}

// The order is part of the result: a lookup by extension takes the first entry that matches, and
// the picture registry keeps this order. Each entry is marked readable; only JPEG, TIFF, PNG and
// BMP are marked writable, matching the extensions SaveFormatForExtension accepts.
std::vector<CodecFormat> SupportedImageFormats()
{
    std::vector<CodecFormat> formats;
    auto add = [&formats](QStringList extensions, const QString& description, ImageCodec codec,
                          bool canWrite, bool multi = false, QString name = {}) {
        CodecFormat f;
        // Must come before the list is moved away in the next statement. Without a given name the
        // first extension in capitals serves, so "cr2" is named "CR2" and "png" is named "PNG".
        f.name = name.isEmpty() ? AsciiUpper(extensions.value(0)) : std::move(name);
        f.extensions = std::move(extensions);
        f.description = description;
        f.codec = codec;
        f.canRead = true;
        f.canWrite = canWrite;
        f.isRaw = codec == ImageCodec::Raw;
        f.isMovie = codec == ImageCodec::Movie;
        f.isMultiPicture = multi;
        formats.push_back(std::move(f));
    };
    add({ QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("jpe"),
          QStringLiteral("jif"), QStringLiteral("jfif") },
        QStringLiteral("JPEG Bitmap"), ImageCodec::Jpeg, true, false, QStringLiteral("JPEG"));
    add({ QStringLiteral("tif"), QStringLiteral("tiff") }, QStringLiteral("TIFF Bitmap"),
        ImageCodec::Tiff, true, true, QStringLiteral("TIFF"));
    add({ QStringLiteral("png") }, QStringLiteral("Portable Network Graphics"), ImageCodec::Png,
        true);
    add({ QStringLiteral("bmp"), QStringLiteral("dib") }, QStringLiteral("Windows Bitmap"),
        ImageCodec::QtPlugin, true);
    add({ QStringLiteral("jp2") }, QStringLiteral("JPEG2000"), ImageCodec::Jpeg2000, false, false,
        QStringLiteral("JPEG 2000"));
    add({ QStringLiteral("j2k"), QStringLiteral("jpc"), QStringLiteral("j2c") },
        QStringLiteral("JPEG2000 Code Stream"), ImageCodec::Jpeg2000, false);

    // The rest of Qt's image plug-ins, read-only here.
    QSet<QString> known;
    // Collects what is already listed, so that a Qt format cannot add a second entry for the same
    // extension.
    for (const CodecFormat& f : formats)
        for (const QString& e : f.extensions)
            known.insert(e);
    struct QtFormat
    {
        const char* name;
        const char* description;
        bool multi;
    };
    static const QtFormat qtFormats[] = {
        { "gif", "CompuServe Bitmap", true },
        { "webp", "WebP Image", true },
        { "tga", "Targa Bitmap", false },
        { "ico", "Windows Icon", true },
        { "cur", "Windows Cursor", true },
        { "pbm", "Portable Bitmap", false },
        { "pgm", "Portable Graymap", false },
        { "ppm", "Portable Pixmap", false },
        { "xbm", "X11 Bitmap", false },
        { "xpm", "X11 Pixmap", false },
        { "wbmp", "Wireless Bitmap", false },
        { "icns", "Apple Icon Image", true },
        { "mng", "Multiple-image Network Graphics", true },
    };
    const QList<QByteArray> available = QImageReader::supportedImageFormats();
    // Walks our table and not Qt's list, which keeps the order fixed whichever plug-ins are
    // installed. A format whose plug-in is absent gets no entry, so its extension maps to no
    // codec.
    for (const QtFormat& q : qtFormats) {
        const QString ext = QString::fromLatin1(q.name);
        if (!known.contains(ext) && available.contains(QByteArray(q.name))) {
            add({ ext }, QString::fromLatin1(q.description), ImageCodec::QtPlugin, false, q.multi);
            known.insert(ext);
        }
    }
    for (const QString& ext : RawExtensions())
        add({ ext }, QStringLiteral("Camera RAW"), ImageCodec::Raw, false);
    for (const QString& ext : MovieExtensions())
        add({ ext }, QStringLiteral("Video"), ImageCodec::Movie, false);
    return formats;
}

ImageCodec CodecForExtension(const QString& extension)
{
    const QString e = FoldExtension(extension);
    if (e.isEmpty())
        return ImageCodec::None;
    // Built on the first call with a non-empty extension and kept for the life of the process; C++
    // makes this initialization run once even when threads race for it. Plug-ins that become
    // available later are therefore not noticed.
    static const std::vector<CodecFormat> formats = SupportedImageFormats();
    for (const CodecFormat& f : formats) {
        if (f.extensions.contains(e))
            return f.codec;
    }
    return ImageCodec::None;
}

ImageInfo ImagingDetail::ReadPictureInfo(const QString& path, const ImageInfoOptions& options)
{
    const ImageCodec byExtension = CodecForExtension(QFileInfo(path).suffix());
    // RAW files are told by their extension: most of them are TIFF inside, and must not reach
    // the TIFF reader, which would give the small first page. LibRaw runs in a helper process
    // (Reader.h), which reads the whole file there.
    if (byExtension == ImageCodec::Raw) {
        if (ReaderDetail::ReadsApart())
            return ReaderDetail::ReadInfoApart(path, {}, options);
        // Any failure of the RAW reader, not just a wrong type, goes on to reading by content
        // below. This applies only when reading in this process; the answer of the call above is
        // final.
        ImageInfo info = RawReadInfo(path, {}, options);
        if (info.ok())
            return info;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        ImageInfo info;
        info.error = OpenError(path, file);
        return info;
    }
    // The extension is passed on as a hint for Qt's reader alone; the other codecs are chosen by
    // content and never see it.
    return ReadInfoFromDevice(&file, FoldExtension(QFileInfo(path).suffix()).toLatin1(), options,
                              { path, nullptr });
}

ImageInfo ReadImageInfoFromData(const QByteArray& data, const ImageInfoOptions& options)
{
    // QBuffer wants a byte array it may change, hence the copy. It shares the bytes with `data`
    // until one of them is written to, and the buffer is opened for reading only, so nothing is
    // duplicated. With no file name there is no format hint either.
    QByteArray copy = data;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    return ReadInfoFromDevice(&buffer, {}, options, { QString(), &data });
}

DecodeResult ImagingDetail::DecodePicture(const QString& path, const DecodeOptions& options)
{
    const ImageCodec byExtension = CodecForExtension(QFileInfo(path).suffix());
    if (byExtension == ImageCodec::Raw) {
        if (ReaderDetail::ReadsApart())
            return ReaderDetail::DecodeApart(path, {}, options);
        // Unlike ReadPictureInfo, only the verdict "not RAW" leads on to the content. A damaged or
        // cancelled RAW file returns its own error, so that the TIFF reader does not deliver the
        // small first page in its place.
        bool notRaw = false;
        DecodeResult result = RawDecode(path, {}, options, &notRaw);
        if (!notRaw)
            return result;
        // Not a RAW file after all (a JPEG saved under a RAW name): try the content.
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        DecodeResult result;
        result.error = OpenError(path, file);
        return result;
    }
    return DecodeFromDevice(&file, FoldExtension(QFileInfo(path).suffix()).toLatin1(), options,
                            { path, nullptr });
}

DecodeResult DecodeImageData(const QByteArray& data, const DecodeOptions& options)
{
    QByteArray copy = data;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    return DecodeFromDevice(&buffer, {}, options, { QString(), &data });
}

// Maps aliases to one format, so ".JFIF" and "jpg" both give Jpeg. `format` may be null when the
// caller only asks whether the extension can be written; on false it is left untouched.
bool SaveFormatForExtension(const QString& extension, ImageSaveFormat* format)
{
    const QString e = FoldExtension(extension);
    ImageSaveFormat f;
    if (e == QLatin1String("jpg") || e == QLatin1String("jpeg") || e == QLatin1String("jpe")
        || e == QLatin1String("jif") || e == QLatin1String("jfif"))
        f = ImageSaveFormat::Jpeg;
    else if (e == QLatin1String("png"))
        f = ImageSaveFormat::Png;
    else if (e == QLatin1String("bmp") || e == QLatin1String("dib"))
        f = ImageSaveFormat::Bmp;
    else if (e == QLatin1String("tif") || e == QLatin1String("tiff"))
        f = ImageSaveFormat::Tiff;
    else
        return false;
    if (format)
        *format = f;
    return true;
}

// Checks the device and the picture once for all formats, then hands over to the encoder. The
// device is neither opened nor closed here, and a failed write may leave part of the picture in
// it.
QString EncodeImage(const QImage& image, ImageSaveFormat format, QIODevice* device,
                    const ImageSaveOptions& options)
{
    if (!device || !device->isWritable())
        return QStringLiteral("There is no place open for writing the picture.");
    if (image.isNull())
        return QStringLiteral("There is no picture to save.");
    switch (format) {
    case ImageSaveFormat::Jpeg:
        return JpegEncode(image, device, options);
    case ImageSaveFormat::Png:
        return PngEncode(image, device, options);
    case ImageSaveFormat::Tiff:
        return TiffEncode(image, device, options);
    case ImageSaveFormat::Bmp: {
        // Brings any pixel format to 32 bits, with alpha only if the picture has it. The
        // resolution is then set on this copy, so the caller's picture keeps its own.
        QImage copy = image.hasAlphaChannel() ? image.convertToFormat(QImage::Format_ARGB32)
                                              : image.convertToFormat(QImage::Format_RGB32);
        // Dots per inch to whole dots per metre: 300 / 0.0254 = 11811.02, stored as 11811. With 0
        // the copy keeps the resolution it came with.
        if (options.dpiX > 0)
            copy.setDotsPerMeterX(int(std::nearbyint(options.dpiX / 0.0254)));
        if (options.dpiY > 0)
            copy.setDotsPerMeterY(int(std::nearbyint(options.dpiY / 0.0254)));
        QImageWriter writer(device, "bmp");
        if (!writer.write(copy))
            return QStringLiteral("BMP: %1").arg(writer.errorString());
        return {};
    }
    }
    // Reached only when the value is none of the enum's names, for example after a cast from a bad
    // number.
    return QStringLiteral("Unknown picture format.");
}

QString EncodeMultiPageTiff(const std::vector<QImage>& pages, QIODevice* device,
                            const ImageSaveOptions& options,
                            const std::function<void(int percent)>& progress)
{
    if (!device || !device->isWritable())
        return QStringLiteral("There is no place open for writing the picture.");
    // Only the device is checked here; an empty list or a null page is left to the TIFF encoder.
    return TiffEncodePages(pages, device, options, progress);
}

namespace {

// What each output pixel of one axis takes from the input: the input pixels it covers, each
// weighted by how much of it it covers (in 1/65536, summing to 65536).
struct Taps
{
    // Index of the first input pixel; weights[k] belongs to the input pixel first + k.
    int first = 0;
    std::vector<int> weights;
};

// Needs `in` and `out` above 0. Example with 5 pixels to 2: each output covers 2.5 inputs. The
// first takes pixels 0, 1 and 2 with weights 26214, 26215 and 13107; the second starts at pixel 2
// with 13107, then takes 26215 and 26214. Pixel 2 is thus shared half and half, and each set sums
// to 65536.
std::vector<Taps> AreaTaps(int in, int out)
{
    std::vector<Taps> taps(static_cast<size_t>(out));
    const double scale = double(in) / out;
    for (int i = 0; i < out; ++i) {
        const double start = i * scale;
        // Capped because rounding in the multiplication can put the last end a hair above `in`.
        // The loop would then run out of pixels before one reaches the end, and the weights would
        // fall short of 65536.
        const double end = std::min((i + 1) * scale, double(in));
        Taps& t = taps[size_t(i)];
        t.first = std::min(int(start), in - 1);
        // Each weight is the difference of two rounded boundaries: never negative, and all of
        // them sum to 65536 exactly, however many pixels one covers.
        auto rounded = [&](double x) { return int(std::lround((x - start) / scale * 65536.0)); };
        int before = 0;
        for (int j = t.first; j < in && j < end; ++j) {
            // The last pixel covered takes all that is left, which makes the sum exact.
            const int after = j + 1.0 >= end ? 65536 : rounded(j + 1.0);
            t.weights.push_back(after - before);
            before = after;
        }
        // Should rounding leave an output pixel covering nothing, it copies its first input pixel,
        // so the sum of 65536 holds here too.
        if (t.weights.empty())
            t.weights.push_back(65536);
    }
    return taps;
}

} // namespace

QImage ScaledSmooth(const QImage& image, int w, int h)
{
    // The averaging below reads three bytes per pixel and is meant for shrinking only, so other
    // formats, enlargements and sizes of 0 or less go to Qt. A picture that grows in just one
    // direction goes there as well.
    if (image.format() != QImage::Format_RGB888 || w <= 0 || h <= 0 || w > image.width()
        || h > image.height())
        return image.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (w == image.width() && h == image.height())
        return image;
    // Averaging across the rows first, then down the columns.
    const std::vector<Taps> across = AreaTaps(image.width(), w);
    const std::vector<Taps> down = AreaTaps(image.height(), h);
    // Holds the picture between the two passes: new width, old height. Shrinking 4000 x 3000 to
    // 400 x 300 makes it 400 x 3000.
    QImage narrow(w, image.height(), QImage::Format_RGB888);
    QImage out(w, h, QImage::Format_RGB888);
    // QImage reports failed allocation as a null picture; the caller gets a null picture back and
    // has to check for it.
    if (narrow.isNull() || out.isNull())
        return {};
    for (int y = 0; y < image.height(); ++y) {
        const uchar* src = image.constScanLine(y);
        uchar* dst = narrow.scanLine(y);
        for (int x = 0; x < w; ++x) {
            const Taps& t = across[size_t(x)];
            // Starts at half of 65536, so that the shift by 16 rounds to nearest instead of down.
            // Values 10 and 11 with equal weights of 32768 sum to 688128; with the half added that
            // is 720896, and the shift gives 11.
            qint64 sum[3] = { 32768, 32768, 32768 };
            const uchar* p = src + 3 * t.first;
            for (const int weight : t.weights) {
                sum[0] += qint64(p[0]) * weight;
                sum[1] += qint64(p[1]) * weight;
                sum[2] += qint64(p[2]) * weight;
                p += 3;
            }
            for (int c = 0; c < 3; ++c)
                dst[3 * x + c] = uchar(std::clamp<qint64>(sum[c] >> 16, 0, 255));
        }
    }
    // The bytes of pixels in a row, without the padding QImage adds to reach a multiple of 4: a
    // width of 5 uses 15 of 16 bytes. That is why each row is fetched through its scan line.
    const qsizetype rowBytes = qsizetype(w) * 3;
    std::vector<qint64> sums(static_cast<size_t>(rowBytes));
    // Adds whole rows into one sum per byte instead of going down column by column, so memory is
    // read in order. The sums must start again at the rounding half for each output row, or the
    // row before would leak into it.
    for (int y = 0; y < h; ++y) {
        const Taps& t = down[size_t(y)];
        std::fill(sums.begin(), sums.end(), 32768);
        for (size_t k = 0; k < t.weights.size(); ++k) {
            const uchar* row = narrow.constScanLine(t.first + int(k));
            const qint64 weight = t.weights[k];
            for (qsizetype i = 0; i < rowBytes; ++i)
                sums[size_t(i)] += row[i] * weight;
        }
        uchar* dst = out.scanLine(y);
        for (qsizetype i = 0; i < rowBytes; ++i)
            dst[i] = uchar(std::clamp<qint64>(sums[size_t(i)] >> 16, 0, 255));
    }
    return out;
}

} // namespace Platform
