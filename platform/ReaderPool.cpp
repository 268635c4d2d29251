// The parent's side of reading apart: the pool of helper processes, and one read handed to a
// helper under its time limit, its cancel flag and the checks of its answer.

#include "ReaderPrivate.h"

#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <csignal>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace Platform {

using namespace ReaderDetail;
using Clock = std::chrono::steady_clock;

namespace {

// ---- The pool ---------------------------------------------------------------------------------

struct Helper
{
    pid_t pid = -1;
    bool reaped = false;
    bool started = false; // its Ready frame came
    int fd = -1;
    Clock::time_point idleSince;
};

// Helpers read side by side up to one for each core: more only take the cores from one another,
// and each start costs a program's loading. A read that has run this long is taken for stuck (a
// reader in a loop, waiting for its time limit): it does not hold a place, so that one file that
// never ends does not hold up the rest.
int MaxReadingHelpers()
{
    return std::max(2, QThread::idealThreadCount());
}
constexpr std::chrono::seconds ReaderStuckAfter { 2 };

// How a helper ended, once reaped: left by itself (idle, or its input closed) or not.
enum class Ending { Running, LeftByItself, Died };

class Pool
{
public:
    ~Pool()
    {
        std::lock_guard guard(fLock);
        for (auto& h : fIdle)
            Stop(*h);
    }

    // An idle helper, or a new one once there is room for it; null (with a reason) when none
    // can be started, or when the read is cancelled while it waits for one (*cancelled).
    std::unique_ptr<Helper> Borrow(QString* error, const std::atomic<bool>* cancel,
                                   bool* cancelled)
    {
        *cancelled = false;
        {
            std::unique_lock guard(fLock);
            for (;;) {
                const Clock::time_point now = Clock::now();
                // A helper about to leave by itself is let go here, so that a read never races
                // its leaving; one that has left already is reaped.
                std::erase_if(fIdle, [&](std::unique_ptr<Helper>& h) {
                    if (now - h->idleSince < ReaderIdleExit - std::chrono::seconds(2)
                        && Reap(*h, false) == Ending::Running)
                        return false;
                    Stop(*h);
                    return true;
                });
                if (!fIdle.empty()) {
                    std::unique_ptr<Helper> h = std::move(fIdle.back());
                    fIdle.pop_back();
                    fBusy.emplace_back(h->pid, now);
                    return h;
                }
                const auto stuck = std::count_if(fBusy.begin(), fBusy.end(), [&](const auto& b) {
                    return now - b.second >= ReaderStuckAfter;
                });
                if (qsizetype(fBusy.size()) + fStarting - stuck < MaxReadingHelpers())
                    break;
                if (cancel && cancel->load(std::memory_order_relaxed)) {
                    *cancelled = true;
                    return nullptr;
                }
                fReturned.wait_for(guard, std::chrono::milliseconds(20));
            }
            ++fStarting;
        }
        std::unique_ptr<Helper> h = Start(error);
        std::lock_guard guard(fLock);
        --fStarting;
        if (h)
            fBusy.emplace_back(h->pid, Clock::now());
        return h;
    }

    void Return(std::unique_ptr<Helper> h)
    {
        h->idleSince = Clock::now();
        {
            std::lock_guard guard(fLock);
            NotBusy(h->pid);
            fIdle.push_back(std::move(h));
        }
        fReturned.notify_one();
    }

    // Kills the helper and waits for it: nothing of its read keeps running.
    void Kill(std::unique_ptr<Helper> h)
    {
        ::kill(h->pid, SIGKILL);
        Reap(*h, true);
        {
            std::lock_guard guard(fLock);
            fFailed.push_back(h->pid);
            NotBusy(h->pid);
            Forget(*h);
        }
        fReturned.notify_one();
    }

    // Reaps a helper whose socket closed: how it ended.
    Ending Ended(std::unique_ptr<Helper> h)
    {
        const Ending ending = ReapLeaving(*h);
        {
            std::lock_guard guard(fLock);
            if (ending != Ending::LeftByItself)
                fFailed.push_back(h->pid);
            NotBusy(h->pid);
            Forget(*h);
        }
        fReturned.notify_one();
        return ending;
    }

    std::chrono::milliseconds TimeLimit()
    {
        std::lock_guard guard(fLock);
        return fTimeLimit;
    }
    void SetTimeLimit(std::chrono::milliseconds limit)
    {
        std::lock_guard guard(fLock);
        fTimeLimit = std::max(limit, std::chrono::milliseconds(1));
    }

    ReaderTestHook HookFor(const QString& path)
    {
        std::lock_guard guard(fLock);
        return fHook ? fHook(path) : ReaderTestHook::None;
    }
    void SetHook(std::function<ReaderTestHook(const QString&)> hook)
    {
        std::lock_guard guard(fLock);
        fHook = std::move(hook);
    }

    ReaderPoolState State()
    {
        std::lock_guard guard(fLock);
        ReaderPoolState state;
        state.started = fStarted;
        state.failed = fFailed;
        state.live = fLive;
        return state;
    }

private:
    std::unique_ptr<Helper> Start(QString* error)
    {
        const QString program = ReaderProgramPath();
        const QByteArray programBytes = QFile::encodeName(program);
        if (!QFileInfo(program).isExecutable()) {
            *error = QStringLiteral("The reader program %1 was not found.").arg(program);
            return nullptr;
        }
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
            *error = QStringLiteral("The reader could not be started: %1")
                         .arg(QString::fromLocal8Bit(std::strerror(errno)));
            return nullptr;
        }
        // The helper's end becomes its standard input and output; everything else of this
        // process stays closed to it, and every signal has its default action there.
        posix_spawn_file_actions_t actions;
        posix_spawnattr_t attributes;
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
        posix_spawn_file_actions_adddup2(&actions, ends[1], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        sigdelset(&all, SIGKILL);
        sigdelset(&all, SIGSTOP);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setsigdefault(&attributes, &all);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        char* argv[] = { const_cast<char*>(programBytes.constData()), nullptr };
        // LibRaw runs its OpenMP loops on the helper's own thread, and its threads wait for work
        // asleep: the pool runs a helper for every loading thread, and that is where reads run
        // side by side. Teams of OpenMP threads in each helper only take the cores from one
        // another (a folder of RAW files loads at half the speed with them).
        static const QByteArray passive("OMP_WAIT_POLICY=PASSIVE");
        static const QByteArray oneThread("OMP_NUM_THREADS=1");
        std::vector<char*> environment;
        for (char** e = environ; e && *e; ++e)
            environment.push_back(*e);
        if (qEnvironmentVariableIsEmpty("OMP_WAIT_POLICY"))
            environment.push_back(const_cast<char*>(passive.constData()));
        if (qEnvironmentVariableIsEmpty("OMP_NUM_THREADS"))
            environment.push_back(const_cast<char*>(oneThread.constData()));
        environment.push_back(nullptr);
        pid_t pid = -1;
        const int rc = ::posix_spawn(&pid, programBytes.constData(), &actions, &attributes, argv,
                                     environment.data());
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        ::close(ends[1]);
        if (rc != 0) {
            ::close(ends[0]);
            *error = QStringLiteral("The reader could not be started: %1")
                         .arg(QString::fromLocal8Bit(std::strerror(rc)));
            return nullptr;
        }
        auto h = std::make_unique<Helper>();
        h->pid = pid;
        h->fd = ends[0];
        std::lock_guard guard(fLock);
        ++fStarted;
        fLive.push_back(pid);
        return h;
    }

    // Called with the lock held. Kills and reaps the helper.
    void Stop(Helper& h)
    {
        if (!h.reaped) {
            ::kill(h.pid, SIGKILL);
            Reap(h, true);
        }
        Forget(h);
    }

    // Reaps the helper when it has ended, waiting for it if asked.
    static Ending Reap(Helper& h, bool wait)
    {
        if (h.reaped)
            return Ending::Died;
        int status = 0;
        pid_t got;
        do {
            got = ::waitpid(h.pid, &status, wait ? 0 : WNOHANG);
        } while (got < 0 && errno == EINTR);
        if (got == 0)
            return Ending::Running;
        h.reaped = true;
        return got > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? Ending::LeftByItself
                                                                      : Ending::Died;
    }

    // A helper whose socket closed is leaving: it is given a moment
    // to end by itself before it is killed.
    static Ending ReapLeaving(Helper& h)
    {
        const int pidfd = int(::syscall(SYS_pidfd_open, h.pid, 0));
        if (pidfd >= 0) {
            pollfd p { pidfd, POLLIN, 0 };
            while (::poll(&p, 1, 1000) < 0 && errno == EINTR) {
            }
            ::close(pidfd);
        }
        const Ending ending = Reap(h, false);
        if (ending != Ending::Running)
            return ending;
        ::kill(h.pid, SIGKILL);
        Reap(h, true);
        return Ending::Died;
    }

    // Called with the lock held.
    void NotBusy(pid_t pid)
    {
        std::erase_if(fBusy, [&](const auto& b) { return b.first == pid; });
    }

    // Called with the lock held.
    void Forget(Helper& h)
    {
        if (h.fd >= 0)
            ::close(h.fd);
        h.fd = -1;
        std::erase_if(fLive, [&](pid_t p) { return p == h.pid; });
    }

    std::mutex fLock;
    std::condition_variable fReturned; // a helper was returned or is gone
    std::vector<std::unique_ptr<Helper>> fIdle;
    std::vector<std::pair<pid_t, Clock::time_point>> fBusy; // helpers reading, since when
    int fStarting = 0; // helpers being started for a read
    std::vector<pid_t> fLive;
    int fStarted = 0;
    std::vector<pid_t> fFailed;
    std::chrono::milliseconds fTimeLimit = DefaultReaderTimeLimit;
    std::function<ReaderTestHook(const QString&)> fHook;
};

Pool& ThePool()
{
    static Pool pool;
    return pool;
}

std::atomic<bool>& ReadsApartFlag()
{
    static std::atomic<bool> apart { true };
    return apart;
}

// ---- One read ---------------------------------------------------------------------------------

enum class Outcome { Answered, NotStarted, TimedOut, Cancelled, Ended, Damaged };

class Exchange
{
public:
    Exchange(int fd, Clock::time_point deadline, const std::atomic<bool>* cancel)
        : fFd(fd)
        , fDeadline(deadline)
        , fCancel(cancel)
    {
    }

    Outcome outcome = Outcome::Answered;
    bool receivedAny = false;

    bool Send(const QByteArray& bytes)
    {
        qsizetype done = 0;
        while (done < bytes.size()) {
            if (!Wait(POLLOUT))
                return false;
            const ssize_t n = ::send(fFd, bytes.constData() + done, size_t(bytes.size() - done),
                                     MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0)
                done += n;
            else if (n < 0 && errno != EINTR && errno != EAGAIN)
                return Fail(Outcome::Ended);
        }
        return true;
    }

    bool Receive(char* buffer, quint64 length)
    {
        while (length > 0) {
            if (!Wait(POLLIN))
                return false;
            const ssize_t n = ::recv(fFd, buffer, size_t(std::min<quint64>(length, 1 << 24)),
                                     MSG_DONTWAIT);
            if (n > 0) {
                receivedAny = true;
                buffer += n;
                length -= quint64(n);
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                return Fail(Outcome::Ended);
            }
        }
        return true;
    }

    bool ReceiveFrame(FrameKind& kind, quint64& length)
    {
        char head[FrameHeadSize];
        if (!Receive(head, FrameHeadSize))
            return false;
        return ParseFrameHead(head, kind, length) || Fail(Outcome::Damaged);
    }

    bool ReceivePayload(quint64 length, quint64 limit, QByteArray& out)
    {
        if (length > limit)
            return Fail(Outcome::Damaged);
        out.resize(qsizetype(length));
        return Receive(out.data(), length);
    }

    bool Fail(Outcome why)
    {
        outcome = why;
        return false;
    }

private:
    // Waits until the socket is ready, the time is up or the read is cancelled.
    bool Wait(short events)
    {
        for (;;) {
            if (fCancel && fCancel->load(std::memory_order_relaxed))
                return Fail(Outcome::Cancelled);
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(fDeadline
                                                                                    - Clock::now());
            if (left.count() <= 0)
                return Fail(Outcome::TimedOut);
            pollfd p { fFd, events, 0 };
            const int rc = ::poll(&p, 1, int(std::min<qint64>(left.count(), 50)));
            if (rc > 0)
                return true;
            if (rc < 0 && errno != EINTR)
                return Fail(Outcome::Ended);
        }
    }

    int fFd;
    Clock::time_point fDeadline;
    const std::atomic<bool>* fCancel;
};

struct Reply
{
    Outcome outcome = Outcome::NotStarted;
    QString error; // why no helper could be asked
};

// Takes the answer frame's payload into the caller's record, reading any frame that follows it;
// false (with the exchange's outcome set) when the answer does not hold.
using TakeAnswer = std::function<bool(Exchange& x, const QByteArray& answer)>;

// Reads the picture that follows a decode's answer, when the answer says it holds one.
bool ReceivePicture(Exchange& x, const PictureHead& head, qint64 maxPixels, QImage& picture)
{
    if (head.width == 0 && head.height == 0 && head.format == QImage::Format_Invalid)
        return true;
    if (head.width <= 0 || head.height <= 0 || !IsAnswerFormat(head.format)
        || qint64(head.width) * head.height > maxPixels)
        return x.Fail(Outcome::Damaged);
    FrameKind kind;
    quint64 length = 0;
    if (!x.ReceiveFrame(kind, length))
        return false;
    if (kind != FrameKind::Pixels)
        return x.Fail(Outcome::Damaged);
    QImage image(head.width, head.height, head.format);
    if (image.isNull() || length != quint64(image.sizeInBytes()))
        return x.Fail(Outcome::Damaged);
    if (!x.Receive(reinterpret_cast<char*>(image.bits()), length))
        return false;
    picture = std::move(image);
    return true;
}

Reply Ask(Request request, const std::atomic<bool>* cancel,
          const std::function<void(int)>* progress, const TakeAnswer& take)
{
    Pool& pool = ThePool();
    Reply reply;
    request.hook = pool.HookFor(request.path);
    request.wantProgress = progress && *progress;
    const std::chrono::milliseconds limit = pool.TimeLimit();
    request.timeLimitMs = limit.count();
    QByteArray frame = EncodeRequest(request);
    frame.prepend(FrameHead(FrameKind::Request, quint64(frame.size())));

    // A helper that left by itself just as it was handed the read is replaced once.
    for (int attempt = 0; attempt < 2; ++attempt) {
        bool cancelled = false;
        std::unique_ptr<Helper> helper = pool.Borrow(&reply.error, cancel, &cancelled);
        if (!helper) {
            reply.outcome = cancelled ? Outcome::Cancelled : Outcome::NotStarted;
            return reply;
        }
        if (!helper->started) {
            // A new helper: its start does not count against the read's time.
            Exchange start(helper->fd, Clock::now() + ReaderStartLimit, cancel);
            FrameKind kind;
            quint64 length = 0;
            if (!start.ReceiveFrame(kind, length) || kind != FrameKind::Ready || length != 0) {
                pool.Kill(std::move(helper));
                reply.outcome = start.outcome == Outcome::Cancelled ? Outcome::Cancelled
                                                                     : Outcome::NotStarted;
                reply.error = QStringLiteral("The reader could not be started.");
                return reply;
            }
            helper->started = true;
        }
        Exchange x(helper->fd, Clock::now() + limit, cancel);
        bool answered = x.Send(frame);
        while (answered) {
            FrameKind kind;
            quint64 length = 0;
            QByteArray payload;
            answered = x.ReceiveFrame(kind, length)
                && x.ReceivePayload(length, MaxAnswerBytes, payload);
            if (!answered)
                break;
            if (kind == FrameKind::Progress && payload.size() == 1) {
                if (request.wantProgress) {
                    try {
                        (*progress)(std::clamp(int(uchar(payload.at(0))), 0, 100));
                    } catch (...) {
                    }
                }
                continue;
            }
            answered = kind == FrameKind::Answer ? take(x, payload) : x.Fail(Outcome::Damaged);
            break;
        }
        if (answered) {
            pool.Return(std::move(helper));
            reply.outcome = Outcome::Answered;
            return reply;
        }
        reply.outcome = x.outcome;
        if (x.outcome != Outcome::Ended) {
            pool.Kill(std::move(helper));
            return reply;
        }
        if (pool.Ended(std::move(helper)) != Ending::LeftByItself || x.receivedAny)
            return reply;
    }
    return reply;
}

QString FailureText(const Reply& reply)
{
    switch (reply.outcome) {
    case Outcome::NotStarted:
        return reply.error;
    case Outcome::TimedOut:
        return QStringLiteral("The picture could not be read within the time limit.");
    case Outcome::Cancelled:
        return ImagingCancelledError();
    case Outcome::Ended:
        return QStringLiteral("The reader stopped on this picture.");
    case Outcome::Damaged:
    case Outcome::Answered:
        break;
    }
    return QStringLiteral("The reader's answer was damaged.");
}

} // namespace

// ---- Handing reads over -----------------------------------------------------------------------

namespace ReaderDetail {

bool ReadsApart()
{
    return ReadsApartFlag().load(std::memory_order_relaxed);
}

void SetReadsInThisProcess()
{
    ReadsApartFlag().store(false);
}

ImageInfo ReadInfoApart(const QString& path, const QByteArray& data,
                        const ImageInfoOptions& options)
{
    Request request;
    request.operation = path.isEmpty() ? Operation::InfoData : Operation::InfoFile;
    request.path = path;
    request.data = data;
    request.readThumbnail = options.readThumbnail;
    ImageInfo info;
    const Reply reply = Ask(std::move(request), nullptr, nullptr,
                            [&info](Exchange& x, const QByteArray& answer) {
                                return DecodeInfo(answer, info) || x.Fail(Outcome::Damaged);
                            });
    if (reply.outcome == Outcome::Answered)
        return info;
    info = ImageInfo();
    info.error = FailureText(reply);
    return info;
}

DecodeResult DecodeApart(const QString& path, const QByteArray& data,
                         const DecodeOptions& options)
{
    Request request;
    request.operation = path.isEmpty() ? Operation::DecodeData : Operation::DecodeFile;
    request.path = path;
    request.data = data;
    request.decode = options;
    request.decode.cancel = nullptr;
    request.decode.progress = nullptr;
    request.decode.maxPixels = std::clamp<qint64>(options.maxPixels, 1, DefaultMaxImagePixels);
    const qint64 maxPixels = request.decode.maxPixels;
    DecodeResult result;
    const Reply reply = Ask(std::move(request), options.cancel, &options.progress,
                            [&](Exchange& x, const QByteArray& answer) {
                                PictureHead head;
                                if (!DecodeDecodeResult(answer, result, head))
                                    return x.Fail(Outcome::Damaged);
                                return ReceivePicture(x, head, maxPixels, result.image);
                            });
    if (reply.outcome == Outcome::Answered)
        return result;
    result = DecodeResult();
    result.error = FailureText(reply);
    return result;
}

bool ReadDicomApart(const QString& path, const QByteArray& data, std::vector<DicomTag>& tags,
                    QString* error)
{
    Request request;
    request.operation = path.isEmpty() ? Operation::DicomData : Operation::DicomFile;
    request.path = path;
    request.data = data;
    DicomAnswer answer;
    const Reply reply = Ask(std::move(request), nullptr, nullptr,
                            [&answer](Exchange& x, const QByteArray& bytes) {
                                return DecodeDicom(bytes, answer) || x.Fail(Outcome::Damaged);
                            });
    tags.clear();
    if (reply.outcome != Outcome::Answered) {
        if (error)
            *error = FailureText(reply);
        return false;
    }
    if (!answer.ok) {
        if (error)
            *error = answer.error;
        return false;
    }
    tags = std::move(answer.tags);
    return true;
}

} // namespace ReaderDetail

// ---- Settings and tests -----------------------------------------------------------------------

QString ReaderProgramPath()
{
    static const QString path = [] {
        char buffer[PATH_MAX];
        const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
        const QString self = n > 0 ? QFile::decodeName(QByteArray(buffer, n)) : QString();
        return QFileInfo(self).absolutePath() + QStringLiteral("/CV_reader");
    }();
    return path;
}

std::chrono::milliseconds ReaderTimeLimit()
{
    return ThePool().TimeLimit();
}

void SetReaderTimeLimit(std::chrono::milliseconds limit)
{
    ThePool().SetTimeLimit(limit);
}

void SetReaderTestHook(std::function<ReaderTestHook(const QString& path)> hook)
{
    ThePool().SetHook(std::move(hook));
}

ReaderPoolState ReaderPoolStateNow()
{
    return ThePool().State();
}

ReaderRights ProbeReaderRights(const QString& path)
{
    Request request;
    request.operation = Operation::Rights;
    request.path = path;
    ReaderRights rights;
    const Reply reply = Ask(std::move(request), nullptr, nullptr,
                            [&rights](Exchange& x, const QByteArray& answer) {
                                return DecodeRights(answer, rights) || x.Fail(Outcome::Damaged);
                            });
    rights.answered = reply.outcome == Outcome::Answered;
    return rights;
}

} // namespace Platform
