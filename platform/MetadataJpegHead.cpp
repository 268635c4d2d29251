/*
 * Walks a JPEG's marker segments from the start and lets the buffer grow only as far as the next
 * step needs, until the first scan's header is complete. The walk begins after the two bytes of
 * the start marker, which are not checked here.
 */
#include "MetadataJpegHead.h"

#include "Metadata.h"

#include <algorithm>

namespace Platform::MetadataInternal {

bool ReadJpegHead(QFile& file, QByteArray& head)
{
    constexpr qint64 Chunk = 64 * 1024;
    constexpr qint64 MaxHead = 64LL * 1024 * 1024;
    // Read straight into the head's own buffer: no chunk of its own, no second copy.
    auto ensure = [&](qint64 n) {
        while (head.size() < n) {
            const qsizetype had = head.size();
            // Tops the head up to JpegHeadFirstRead first, then goes on by at least Chunk bytes; a
            // larger need is read in one go.
            const qint64 chunk = had < JpegHeadFirstRead ? JpegHeadFirstRead - had : Chunk;
            const qint64 want = std::max<qint64>(n - had, chunk);
            head.resize(had + qsizetype(want));
            const qint64 got = file.read(head.data() + had, want);
            head.resize(had + qsizetype(std::max<qint64>(got, 0)));
            if (got <= 0)
                return false;
        }
        return true;
    };
    auto at = [&](qint64 i) { return uchar(head.at(qsizetype(i))); };
    qint64 pos = 2;
    for (;;) {
        if (pos > MaxHead || !ensure(pos + 4) || at(pos) != 0xFF)
            return false;
        const uchar marker = at(pos + 1);
        if (marker == 0xFF) { // fill byte
            ++pos;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) { // no length follows
            pos += 2;
            continue;
        }
        if (marker == 0xD9) // the end before any scan
            return true;
        const qint64 length = (qint64(at(pos + 2)) << 8) | at(pos + 3);
        if (length < 2)
            return false;
        // The length counts its own two bytes but not the marker: 00 10 gives 16, so the next
        // marker is 18 bytes on.
        pos += 2 + length;
        if (marker == 0xDA)
            return ensure(pos);
    }
}

} // namespace Platform::MetadataInternal
