#pragma once

// exiv2's access to a file on disk, by read() alone. exiv2's own FileIo maps a file into memory
// for the readers that parse it in place (TIFF and the raws built on it, EPS): a file that a
// card's removal or another program cuts short under such a mapping ends the process (SIGBUS).
// Here each read is a pread() of the file, and the whole file, where a reader asks for it
// (mmap), is read into memory; a file that is shorter than it was gives short reads, which
// exiv2's readers take as damage: the read fails.

#include <exiv2/basicio.hpp>

#include <QString>

#include <vector>

namespace Platform::MetadataInternal {

class MetadataFileIo : public Exiv2::BasicIo
{
public:
    // `fd` stays the caller's and must outlive this object; `size` is the file's size when it
    // was opened. `path` is what exiv2 is told (its readers look at the name's extension only).
    MetadataFileIo(int fd, qint64 size, const QString& path);
    ~MetadataFileIo() override;

    int open() override;
    int close() override;
    long write(const Exiv2::byte* data, long wcount) override;
    long write(Exiv2::BasicIo& src) override;
    int putb(Exiv2::byte data) override;
    Exiv2::DataBuf read(long rcount) override;
    long read(Exiv2::byte* buf, long rcount) override;
    int getb() override;
    void transfer(Exiv2::BasicIo& src) override;
    int seek(long offset, Position pos) override;
    Exiv2::byte* mmap(bool isWriteable = false) override;
    int munmap() override;
    long tell() const override;
    size_t size() const override;
    bool isopen() const override;
    int error() const override;
    bool eof() const override;
    std::string path() const override;

private:
    int m_fd;
    qint64 m_size;
    std::string m_path;
    qint64 m_pos = 0;
    bool m_open = false;
    bool m_eof = false;
    int m_error = 0;
    std::vector<Exiv2::byte> m_whole; // the file read whole for mmap()
};

} // namespace Platform::MetadataInternal
