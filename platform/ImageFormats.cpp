#include "ImageFormats.h"

#include <QImageReader>
#include <QImageWriter>

#include <mutex>

namespace Platform {

namespace {

struct Registry
{
    std::mutex Lock;
    bool PluginsRegistered = false;
    std::vector<ImageFileFormat> Formats;
};

Registry& TheRegistry()
{
    static Registry registry;
    return registry;
}

ImageFileFormat Format(const char* name, std::initializer_list<const char*> exts, bool canRead,
                       bool canWrite, bool isRaw = false)
{
    ImageFileFormat format;
    format.Name = QString::fromLatin1(name);
    for (const char* ext : exts)
        format.Extensions << QString::fromLatin1(ext);
    format.CanRead = canRead;
    format.CanWrite = canWrite;
    format.IsRaw = isRaw;
    return format;
}

// Builds the registry: the codecs linked into the imaging layer first (libjpeg-turbo, libtiff,
// libpng, OpenJPEG, LibRaw), then the formats read through the Qt image plug-ins, each only
// when the plug-in is there.
std::vector<ImageFileFormat> BuildFormats()
{
    const QList<QByteArray> qtReads = QImageReader::supportedImageFormats();
    const QList<QByteArray> qtWrites = QImageWriter::supportedImageFormats();
    const auto qtFormat
        = [&](const char* name, const char* qtName, std::initializer_list<const char*> exts) {
              return Format(name, exts, qtReads.contains(qtName), qtWrites.contains(qtName));
          };

    std::vector<ImageFileFormat> formats;
    formats.push_back(Format("JPEG", { "jpg", "jpeg", "jpe" }, true, true));
    formats.push_back(Format("TIFF", { "tif", "tiff" }, true, true));
    formats.push_back(Format("PNG", { "png" }, true, true));
    formats.push_back(qtFormat("BMP", "bmp", { "bmp", "dib" }));
    formats.push_back(qtFormat("GIF", "gif", { "gif" }));
    formats.push_back(qtFormat("ICO", "ico", { "ico" }));
    formats.push_back(qtFormat("TGA", "tga", { "tga" }));
    formats.push_back(qtFormat("WebP", "webp", { "webp" }));
    formats.push_back(Format("JPEG 2000", { "jp2", "j2k", "jpc", "j2c" }, true, false));
    formats.push_back(Format("Camera RAW",
                             { "3fr", "ari", "arw", "bay", "crw", "cr2", "cap", "dcr", "dcs", "dng",
                               "drf", "eip", "erf", "fff", "iiq", "k25", "kdc", "mdc", "mef", "mos",
                               "mrw", "nef", "nrw", "obm", "orf", "pef", "ptx", "pxn", "r3d", "raf",
                               "raw", "rwl", "rw2", "rwz", "sr2", "srf", "srw", "x3f" },
                             true, false, true));
    // A format nobody can read or write is not registered at all.
    std::erase_if(formats, [](const ImageFileFormat& f) { return !f.CanRead && !f.CanWrite; });
    return formats;
}

bool SameExtension(const QString& a, const QString& b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        char16_t x = a.at(i).unicode(), y = b.at(i).unicode();
        if (x >= u'A' && x <= u'Z')
            x += 32;
        if (y >= u'A' && y <= u'Z')
            y += 32;
        if (x != y)
            return false;
    }
    return true;
}

} // namespace

void RegisterImagePlugins()
{
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.Lock);
    if (registry.PluginsRegistered)
        return;
    registry.Formats = BuildFormats();
    registry.PluginsRegistered = true;
}

std::vector<ImageFileFormat> ImageFileFormats()
{
    RegisterImagePlugins();
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.Lock);
    return registry.Formats;
}

ImageFileFormat ImageFileFormatOfExtension(const QString& extension)
{
    const QString ext = extension.startsWith(QLatin1Char('.')) ? extension.mid(1) : extension;
    for (const ImageFileFormat& format : ImageFileFormats()) {
        for (const QString& known : format.Extensions) {
            if (SameExtension(known, ext))
                return format;
        }
    }
    return {};
}

} // namespace Platform
