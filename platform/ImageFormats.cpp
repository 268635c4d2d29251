/*
 * Keeps one process-wide list of picture formats, built once from the imaging layer's codec table
 * and handed out as copies. The first request builds it, and the registry's mutex is held while
 * the list is built or copied. Looking up an extension takes such a copy and walks it in order, so
 * the first format that lists the extension wins.
 */
#include "ImageFormats.h"

#include "Imaging.h"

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

// Builds the registry from the imaging layer's codecs, in their order. Movies are not picture
// formats here: the movie extensions have their own table.
std::vector<ImageFileFormat> BuildFormats()
{
    std::vector<ImageFileFormat> formats;
    for (const CodecFormat& codec : SupportedImageFormats()) {
        // Camera RAW entries pass and keep their flag; an entry that can be neither read nor
        // written is left out.
        if (codec.isMovie || (!codec.canRead && !codec.canWrite))
            continue;
        ImageFileFormat format;
        format.Name = codec.name;
        format.Extensions = codec.extensions;
        format.CanRead = codec.canRead;
        format.CanWrite = codec.canWrite;
        format.IsRaw = codec.isRaw;
        formats.push_back(std::move(format));
    }
    return formats;
}

bool SameExtension(const QString& a, const QString& b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        char16_t x = a.at(i).unicode(), y = b.at(i).unicode();
        // Only A-Z is folded: 'J' (74) becomes 'j' (106).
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
    // Called before the lock is taken: it locks the same mutex, which a thread must not lock
    // twice.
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
