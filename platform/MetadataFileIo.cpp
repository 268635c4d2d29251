/*
 * Serves exiv2 positioned reads from a file descriptor that the caller owns. Reads go through
 * ReadAt() at m_pos, which this object keeps itself, so the descriptor's own position is neither
 * used nor moved. Writing is refused: the write calls report 0 bytes or EOF, and transfer()
 * throws. mmap() fills m_whole with a private copy of the file, which munmap(), open() and close()
 * free again.
 */
#include "MetadataFileIo.h"

#include <exiv2/error.hpp>

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <unistd.h>

namespace Platform::MetadataInternal {

namespace {

// Reads up to `count` bytes at `offset`, going on after a partial read; the bytes read, and the
// error that ended the read early (0 at the end of the file).
qint64 ReadAt(int fd, Exiv2::byte* to, qint64 count, qint64 offset, int& error)
{
    qint64 done = 0;
    error = 0;
    while (done < count) {
        // pread() may deliver less than asked for, so each round asks for the rest at the shifted
        // offset. A signal before the first byte (EINTR) is no error and repeats the same request.
        const ssize_t got = ::pread(fd, to + done, size_t(count - done), off_t(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            error = errno;
            break;
        }
        if (got == 0)
            break;
        done += got;
    }
    return done;
}

} // namespace

MetadataFileIo::MetadataFileIo(int fd, qint64 size, const QString& path)
    : m_fd(fd)
    , m_size(size)
    , m_path(QFile::encodeName(path).toStdString())
{
}

MetadataFileIo::~MetadataFileIo() = default;

int MetadataFileIo::open()
{
    // Pointers from an earlier mmap() are invalid from here on; the next mmap() reads the file
    // anew.
    munmap();
    m_open = true;
    m_pos = 0;
    m_eof = false;
    m_error = 0;
    return 0;
}

int MetadataFileIo::close()
{
    munmap();
    m_open = false;
    return 0;
}

long MetadataFileIo::write(const Exiv2::byte*, long)
{
    return 0;
}

long MetadataFileIo::write(Exiv2::BasicIo&)
{
    return 0;
}

int MetadataFileIo::putb(Exiv2::byte)
{
    return EOF;
}

Exiv2::DataBuf MetadataFileIo::read(long rcount)
{
    // As exiv2's FileIo: no buffer larger than the file for a count that a damaged file claims.
    if (size_t(rcount) > size())
        throw Exiv2::Error(Exiv2::kerInvalidMalloc);
    Exiv2::DataBuf buffer(rcount);
    buffer.size_ = read(buffer.pData_, rcount);
    return buffer;
}

long MetadataFileIo::read(Exiv2::byte* buf, long rcount)
{
    if (rcount <= 0)
        return 0;
    int error = 0;
    const qint64 got = ReadAt(m_fd, buf, rcount, m_pos, error);
    m_pos += got;
    // A read that ends exactly at the file's end leaves m_eof unset. With 10 bytes and m_pos 8,
    // read(2) does not set it, but read(4) returns 2 and does.
    if (got < rcount)
        m_eof = true;
    if (error != 0)
        m_error = error;
    return long(got);
}

int MetadataFileIo::getb()
{
    Exiv2::byte byte = 0;
    return read(&byte, 1) == 1 ? int(byte) : EOF;
}

void MetadataFileIo::transfer(Exiv2::BasicIo&)
{
    throw Exiv2::Error(Exiv2::kerFunctionNotSupported, "MetadataFileIo::transfer");
}

int MetadataFileIo::seek(long offset, Position pos)
{
    qint64 to = offset;
    if (pos == cur)
        to += m_pos;
    else if (pos == end)
        to += m_size;
    // A position past the end is accepted; the next read there gets 0 bytes and sets m_eof.
    if (to < 0)
        return 1;
    m_pos = to;
    m_eof = false;
    return 0;
}

Exiv2::byte* MetadataFileIo::mmap(bool)
{
    // The buffer's size tells whether the file was read already. A failed read empties it, so that
    // a later call tries again.
    if (qint64(m_whole.size()) != m_size) {
        m_whole.resize(size_t(m_size));
        int error = 0;
        if (ReadAt(m_fd, m_whole.data(), m_size, 0, error) != m_size) {
            munmap();
            throw Exiv2::Error(Exiv2::kerCallFailed, m_path,
                               error != 0 ? std::strerror(error) : "the file is shorter than it was",
                               "read");
        }
    }
    return m_whole.data();
}

int MetadataFileIo::munmap()
{
    // Swapping with a temporary frees the memory; clear() would keep the capacity.
    std::vector<Exiv2::byte>().swap(m_whole);
    return 0;
}

long MetadataFileIo::tell() const
{
    return long(m_pos);
}

size_t MetadataFileIo::size() const
{
    return size_t(m_size);
}

bool MetadataFileIo::isopen() const
{
    return m_open;
}

int MetadataFileIo::error() const
{
    return m_error;
}

bool MetadataFileIo::eof() const
{
    return m_eof;
}

std::string MetadataFileIo::path() const
{
    return m_path;
}

} // namespace Platform::MetadataInternal
