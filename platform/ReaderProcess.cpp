// The helper's side of reading apart: it drops its rights, then answers one read after another on
// its standard input and output, running the imaging calls in its own process.

#include "ImagingPrivate.h"
#include "ReaderPrivate.h"

#include <QFile>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define CV_READER_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define CV_READER_SANITIZED 1
#endif
#endif

namespace Platform {

using namespace ReaderDetail;

namespace {

// ---- Rights -----------------------------------------------------------------------------------

// The system-call filter: the calls a reader never needs fail with EPERM (the libraries see an
// ordinary refusal); a call of another architecture kills the helper.
bool InstallFilter()
{
    scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
    if (!filter)
        return false;
    const uint32_t deny = SCMP_ACT_ERRNO(EPERM);
    static const int denied[] = {
        // network
        SCMP_SYS(socket), SCMP_SYS(socketpair), SCMP_SYS(connect), SCMP_SYS(bind),
        SCMP_SYS(listen), SCMP_SYS(accept), SCMP_SYS(accept4),
        // changing files and folders
        SCMP_SYS(creat), SCMP_SYS(unlink), SCMP_SYS(unlinkat), SCMP_SYS(rename),
        SCMP_SYS(renameat), SCMP_SYS(renameat2), SCMP_SYS(mkdir), SCMP_SYS(mkdirat),
        SCMP_SYS(rmdir), SCMP_SYS(mknod), SCMP_SYS(mknodat), SCMP_SYS(link), SCMP_SYS(linkat),
        SCMP_SYS(symlink), SCMP_SYS(symlinkat), SCMP_SYS(chmod), SCMP_SYS(fchmod),
        SCMP_SYS(fchmodat), SCMP_SYS(chown), SCMP_SYS(fchown), SCMP_SYS(fchownat),
        SCMP_SYS(lchown), SCMP_SYS(truncate), SCMP_SYS(ftruncate), SCMP_SYS(utime),
        SCMP_SYS(utimes), SCMP_SYS(utimensat), SCMP_SYS(futimesat), SCMP_SYS(setxattr),
        SCMP_SYS(lsetxattr), SCMP_SYS(fsetxattr), SCMP_SYS(removexattr),
        SCMP_SYS(lremovexattr), SCMP_SYS(fremovexattr), SCMP_SYS(name_to_handle_at),
        SCMP_SYS(open_by_handle_at),
        // other programs and processes
        SCMP_SYS(execve), SCMP_SYS(execveat), SCMP_SYS(fork), SCMP_SYS(vfork), SCMP_SYS(ptrace),
        SCMP_SYS(process_vm_readv), SCMP_SYS(process_vm_writev), SCMP_SYS(tkill),
        SCMP_SYS(pidfd_open), SCMP_SYS(pidfd_getfd), SCMP_SYS(pidfd_send_signal),
        // the system
        SCMP_SYS(mount), SCMP_SYS(umount2), SCMP_SYS(pivot_root), SCMP_SYS(chroot),
        SCMP_SYS(unshare), SCMP_SYS(setns), SCMP_SYS(bpf), SCMP_SYS(perf_event_open),
        SCMP_SYS(keyctl), SCMP_SYS(add_key), SCMP_SYS(request_key), SCMP_SYS(userfaultfd),
        SCMP_SYS(io_uring_setup), SCMP_SYS(io_uring_enter), SCMP_SYS(io_uring_register),
        SCMP_SYS(fanotify_init), SCMP_SYS(inotify_init), SCMP_SYS(inotify_init1),
        SCMP_SYS(init_module), SCMP_SYS(finit_module), SCMP_SYS(delete_module),
        SCMP_SYS(kexec_load), SCMP_SYS(reboot), SCMP_SYS(swapon), SCMP_SYS(swapoff),
    };
    for (const int call : denied)
        (void)seccomp_rule_add(filter, deny, call, 0);
    // A call whose arguments the filter cannot see is refused as unknown: the C library falls
    // back to the one it can see (clone3 to clone, openat2 is not used by it).
    (void)seccomp_rule_add(filter, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0);
    (void)seccomp_rule_add(filter, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(openat2), 0);
    // Threads only, no new processes.
    (void)seccomp_rule_add(filter, deny, SCMP_SYS(clone), 1,
                           SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD, 0));
    // Files open for reading only.
    for (const int flag : { O_WRONLY, O_RDWR, O_CREAT, O_TRUNC, O_APPEND }) {
        (void)seccomp_rule_add(filter, deny, SCMP_SYS(open), 1,
                               SCMP_A1(SCMP_CMP_MASKED_EQ, scmp_datum_t(flag), scmp_datum_t(flag)));
        (void)seccomp_rule_add(filter, deny, SCMP_SYS(openat), 1,
                               SCMP_A2(SCMP_CMP_MASKED_EQ, scmp_datum_t(flag), scmp_datum_t(flag)));
    }
    // Signals to itself only (abort() signals its own thread).
    const auto self = scmp_datum_t(::getpid());
    (void)seccomp_rule_add(filter, deny, SCMP_SYS(kill), 1, SCMP_A0(SCMP_CMP_NE, self, 0));
    (void)seccomp_rule_add(filter, deny, SCMP_SYS(tgkill), 1, SCMP_A0(SCMP_CMP_NE, self, 0));
    const bool loaded = seccomp_load(filter) == 0; // also sets no-new-privileges
    seccomp_release(filter);
    return loaded;
}

// What this helper's rights came to, for the probe.
ReaderRights& Rights()
{
    static ReaderRights rights;
    return rights;
}

// Each step on its own: a step the system does not permit leaves the others in place.
void DropRights()
{
    ReaderRights& rights = Rights();
    const rlimit noCore { 0, 0 };
    (void)::setrlimit(RLIMIT_CORE, &noCore);
#ifndef CV_READER_SANITIZED
    // The sanitizers reserve terabytes of address space for their shadow memory.
    const rlimit space { rlim_t(ReaderAddressSpaceLimit), rlim_t(ReaderAddressSpaceLimit) };
    rights.addressLimit = ::setrlimit(RLIMIT_AS, &space) == 0;
#endif
    // Under memory pressure a helper goes before the program it serves.
    const int adjust = ::open("/proc/self/oom_score_adj", O_WRONLY | O_CLOEXEC);
    if (adjust >= 0) {
        (void)!::write(adjust, "1000", 4);
        ::close(adjust);
    }
    rights.filter = InstallFilter();
}

// ---- Frames -----------------------------------------------------------------------------------

bool ReadExact(char* buffer, quint64 length)
{
    while (length > 0) {
        const ssize_t n = ::read(STDIN_FILENO, buffer, size_t(std::min<quint64>(length, 1 << 24)));
        if (n > 0) {
            buffer += n;
            length -= quint64(n);
        } else if (n == 0 || errno != EINTR) {
            return false;
        }
    }
    return true;
}

void WriteExact(const char* bytes, quint64 length)
{
    while (length > 0) {
        const ssize_t n = ::write(STDOUT_FILENO, bytes, size_t(std::min<quint64>(length, 1 << 24)));
        if (n > 0) {
            bytes += n;
            length -= quint64(n);
        } else if (n == 0 || errno != EINTR) {
            ::_exit(3); // the parent is gone
        }
    }
}

void SendFrame(FrameKind kind, const QByteArray& payload)
{
    const QByteArray head = FrameHead(kind, quint64(payload.size()));
    WriteExact(head.constData(), quint64(head.size()));
    WriteExact(payload.constData(), quint64(payload.size()));
}

void SendPicture(const DecodeResult& result)
{
    SendFrame(FrameKind::Answer, EncodeDecodeResult(result));
    if (result.image.isNull())
        return;
    // The lines as a fresh QImage of that size and format holds them.
    const QImage& image = result.image;
    const qsizetype packed = (qsizetype(image.width()) * image.depth() + 31) / 32 * 4;
    const QImage copy = image.bytesPerLine() == packed ? image : image.copy();
    const QByteArray head = FrameHead(FrameKind::Pixels, quint64(copy.sizeInBytes()));
    WriteExact(head.constData(), quint64(head.size()));
    WriteExact(reinterpret_cast<const char*>(copy.constBits()), quint64(copy.sizeInBytes()));
}

// ---- Reads ------------------------------------------------------------------------------------

ReaderRights TryRights(const QString& path)
{
    ReaderRights rights = Rights();
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    rights.socketRefused = s < 0;
    if (s >= 0)
        ::close(s);
    const QByteArray name = QFile::encodeName(path);
    const int w = ::open(name.constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
    rights.writeRefused = w < 0;
    if (w >= 0)
        ::close(w);
    const int r = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
    rights.readAllowed = r >= 0;
    if (r >= 0)
        ::close(r);
    return rights;
}

void RunTestHook(ReaderTestHook hook)
{
    switch (hook) {
    case ReaderTestHook::None:
        return;
    case ReaderTestHook::Hang: {
        std::atomic<quint64> spin { 0 };
        for (;;)
            spin.fetch_add(1, std::memory_order_relaxed);
    }
    case ReaderTestHook::Abort:
        std::abort();
    case ReaderTestHook::Lie: {
        DecodeResult result;
        result.image = QImage(2000, 1000, QImage::Format_RGB888);
        SendFrame(FrameKind::Answer, EncodeDecodeResult(result));
        SendFrame(FrameKind::Pixels, QByteArray(16, '\0'));
        return;
    }
    }
}

void Answer(const Request& request)
{
    if (request.hook != ReaderTestHook::None) {
        RunTestHook(request.hook);
        return;
    }
    ImageInfoOptions info;
    info.readThumbnail = request.readThumbnail;
    DecodeOptions decode = request.decode;
    if (request.wantProgress) {
        decode.progress = [](int percent) {
            SendFrame(FrameKind::Progress, QByteArray(1, char(std::clamp(percent, 0, 100))));
        };
    }
    switch (request.operation) {
    case Operation::InfoFile:
        SendFrame(FrameKind::Answer, EncodeInfo(ImagingDetail::ReadPictureInfo(request.path, info)));
        break;
    case Operation::InfoData:
        SendFrame(FrameKind::Answer, EncodeInfo(ReadImageInfoFromData(request.data, info)));
        break;
    case Operation::DecodeFile:
        SendPicture(ImagingDetail::DecodePicture(request.path, decode));
        break;
    case Operation::DecodeData:
        SendPicture(DecodeImageData(request.data, decode));
        break;
    case Operation::Rights:
        SendFrame(FrameKind::Answer, EncodeRights(TryRights(request.path)));
        break;
    case Operation::DicomFile:
    case Operation::DicomData: {
        // DCMTK's dictionary is loaded by the first DICOM read only: most helpers read none.
        static const bool dicomReady = (InitDicomLibrary(), true);
        (void)dicomReady;
        DicomAnswer answer;
        answer.ok = request.operation == Operation::DicomFile
            ? ReadDicomFile(request.path, answer.tags, &answer.error)
            : ReadDicomBytes(request.data, answer.tags, &answer.error);
        SendFrame(FrameKind::Answer, EncodeDicom(answer));
        break;
    }
    }
}

} // namespace

void RunReaderProcess()
{
    SetReadsInThisProcess();
    DropRights();
    SendFrame(FrameKind::Ready, {});
    const int idleMs = int(std::chrono::milliseconds(ReaderIdleExit).count());
    for (;;) {
        pollfd p { STDIN_FILENO, POLLIN, 0 };
        const int ready = ::poll(&p, 1, idleMs);
        if (ready == 0)
            ::_exit(0); // idle for long enough
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            ::_exit(2);
        }
        char head[FrameHeadSize];
        if (!ReadExact(head, FrameHeadSize))
            ::_exit(0); // the parent closed its end
        FrameKind kind;
        quint64 length = 0;
        if (!ParseFrameHead(head, kind, length) || kind != FrameKind::Request
            || length > MaxRequestBytes)
            ::_exit(2);
        QByteArray payload(qsizetype(length), Qt::Uninitialized);
        Request request;
        if (!ReadExact(payload.data(), length) || !DecodeRequest(payload, request))
            ::_exit(2);
        payload.clear();
        payload.squeeze();
        // Should the parent be gone while a read runs for ever, the helper still ends.
        ::alarm(unsigned(request.timeLimitMs / 1000 + 5));
        Answer(request);
        ::alarm(0);
    }
}

} // namespace Platform
