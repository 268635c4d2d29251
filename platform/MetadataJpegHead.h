#pragma once

#include <QByteArray>
#include <QFile>

namespace Platform::MetadataInternal {

// The head of a JPEG file up to and including the header of its first scan: every segment the
// metadata reader looks at, read in a few large reads. `head` holds the bytes read so far (from
// the file's start) and is read on from the file's position there. False when the segments do
// not chain up as they should (the reader then reads the file itself). The first read takes what
// holds most heads (the parameters and an embedded thumbnail); only a longer head is read on in
// larger pieces, so that a folder of pictures costs the disk little more than their heads.
bool ReadJpegHead(QFile& file, QByteArray& head);

} // namespace Platform::MetadataInternal
