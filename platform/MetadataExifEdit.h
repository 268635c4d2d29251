#pragma once

// The EXIF path of the metadata writer: the differences between the EXIF data a file holds and
// the data it should hold, applied to the file's bytes by the byte-level patcher
// (MetadataPatch.h), so that maker notes and every unchanged value keep their bytes and offsets.

#include <QByteArray>

namespace Exiv2 {
class ExifData;
}

namespace Platform {

// Changes `file` (a JPEG with an EXIF block, or a classic TIFF) so that its EXIF data reads as
// `wanted`, given `current`, the data read from those very bytes. False, with `file` unchanged,
// when a difference is one the patcher does not make (maker-note values, IFD pointers, an IFD the
// file lacks, a JPEG without an EXIF block or a block grown past one segment); the caller then
// writes the block anew.
bool PatchExifDifferences(QByteArray& file, const Exiv2::ExifData& current,
                          const Exiv2::ExifData& wanted);

} // namespace Platform
