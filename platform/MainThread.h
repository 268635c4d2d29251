#pragma once

// The main (GUI) thread and the threads around it.
//
// Synchronised calls: a worker runs a function on the main thread and waits for it with
// RunOnMainAndWait. The calls go through a queue of their own, which the main thread serves from
// its event loop (woken through an eventfd) and, above all, from every wait of the main thread for
// another thread (WaitServingMainQueue, WorkerThread::Wait, WaitForThread,
// ThreadRegistry::JoinAll). A worker blocked in a synchronised call therefore never deadlocks a
// main thread that waits for it.
//
// A call can name its target through an AliveToken. The owner (a browser, a loader) holds an
// AliveOwner; once the owner is destroyed or reset on the main thread, every queued and every
// later call for its tokens is skipped and reports false. The check runs on the main thread right
// before the function would run, so an owner destroyed on the main thread is never called back.
//
// At application exit the queue is shut down (ShutDownMainQueue, after joining the threads);
// from then on every pending and every new call returns false at once, so no worker hangs.
//
// Exceptions thrown by a synchronised function never cross threads: they are caught on the main
// thread, logged, and the call reports false (SyncCallResult::Failed); whatever the function did
// before it threw stays done.
//
// Locks: never hold a lock across a synchronised call or a serving wait.

#include <QtGlobal>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

QT_BEGIN_NAMESPACE
class QSocketNotifier;
class QThread;
QT_END_NAMESPACE

namespace Platform {

// True on the thread that runs the application's event loop (the thread of the
// QCoreApplication). False while no application object exists.
bool IsMainThread();

// ---------------------------------------------------------------------------------------------
// Alive tokens

class AliveOwner;

// A weak link to an AliveOwner's current life. Cheap to copy; safe to copy and test on any
// thread. A default-constructed token is never alive.
class AliveToken
{
public:
    AliveToken() = default;
    bool IsAlive() const;

private:
    friend class AliveOwner;
    explicit AliveToken(std::weak_ptr<const int> life)
        : life_(std::move(life))
    {
    }
    std::weak_ptr<const int> life_;
};

// Hands out tokens for its current life. Destroying the owner, or Reset(), ends that life:
// every token handed out before is dead from then on. Destroy or reset it on the main thread.
class AliveOwner
{
public:
    AliveOwner();
    ~AliveOwner();
    AliveOwner(const AliveOwner&) = delete;
    AliveOwner& operator=(const AliveOwner&) = delete;

    AliveToken Token() const;
    // Ends the current life and starts a new one: old tokens die, new tokens are alive.
    void Reset();

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const int> life_;
};

// ---------------------------------------------------------------------------------------------
// Synchronised calls

enum class SyncCallResult : int {
    Ran, // the function ran to its end on the main thread
    TargetGone, // skipped: the token's owner was destroyed or reset
    ShutDown, // skipped: the queue is shut down (application exit) or no application exists
    Failed, // the function threw; the exception was caught and logged on the main thread
};

// A queue of calls for the main thread. The program uses the one process-wide queue
// (MainCallQueue::Instance(), behind the free functions below); a separate queue is for tests.
// Construct and destroy it on the main thread; a destroyed queue is shut down first.
class MainCallQueue
{
public:
    MainCallQueue();
    ~MainCallQueue();
    MainCallQueue(const MainCallQueue&) = delete;
    MainCallQueue& operator=(const MainCallQueue&) = delete;

    static MainCallQueue& Instance();

    // Runs fn on the main thread and blocks until it ran or was skipped. On the main thread fn
    // runs at once (still subject to the token and to the shut-down). Returns true when fn ran
    // to its end; *result (when given) tells why not.
    bool RunAndWait(const std::function<void()>& fn, SyncCallResult* result = nullptr);
    bool RunAndWait(const std::function<void()>& fn, const AliveToken& token,
                    SyncCallResult* result = nullptr);

    // Runs every call queued so far (main thread only; elsewhere it does nothing). Returns the
    // number of calls taken from the queue (run or skipped).
    int Serve();

    // Main thread: serves the queue until done() holds or the time-out passes; returns done()'s
    // last value. Other threads wait the same way without serving. Only the queue is served:
    // no other event is processed, so no user input runs meanwhile.
    bool WaitServing(const std::function<bool()>& done, std::chrono::milliseconds timeout);

    // Wakes the waits of WaitServing so they test their condition at once (a thread that ends
    // calls it; a condition also gets tested every few milliseconds without it).
    void WakeWaiters();

    // Calls queued and not yet taken by the main thread.
    int PendingCount() const;

    // Makes the main thread's watch on the queue when missing (main thread only; done by the
    // constructor on the main thread and, for the process-wide queue, when the application
    // object is made).
    void EnsureNotifier();

    // Completes every pending call as skipped (ShutDown) and refuses every later one.
    void ShutDown();
    bool IsShutDown() const;

private:
    struct Call;
    struct State;
    bool Run(const std::function<void()>& fn, const AliveToken* token, SyncCallResult* result);
    static int ServeState(State& state);
    static SyncCallResult Execute(const std::function<void()>& fn, const AliveToken* token);

    std::shared_ptr<State> state_;
    std::atomic<QSocketNotifier*> notifier_ = nullptr; // made and destroyed on the main thread
};

// The process-wide queue's forms.
bool RunOnMainAndWait(const std::function<void()>& fn, SyncCallResult* result = nullptr);
bool RunOnMainAndWait(const std::function<void()>& fn, const AliveToken& token,
                      SyncCallResult* result = nullptr);
bool WaitServingMainQueue(const std::function<bool()>& done, std::chrono::milliseconds timeout);
// Called once at application exit, after ThreadRegistry::JoinAll. Also done by the
// application object's destructor, as a last resort.
void ShutDownMainQueue();

// Waits for a QThread to finish, serving the main queue meanwhile; true when it finished within
// the time-out (or never started).
bool WaitForThread(QThread* thread, std::chrono::milliseconds timeout);

// ---------------------------------------------------------------------------------------------
// Priorities

// Thread priorities become a nice value relative to the process's: normal +0, lower +5,
// lowest +10. Set once at the thread's start.
enum class ThreadPriority : int { Normal, Lower, Lowest };
static_assert(static_cast<int>(ThreadPriority::Lowest) == 2);

int NiceOffset(ThreadPriority priority);

// Sets the calling thread's nice value to the process's own plus the priority's offset. Returns
// false when the system refused (raising a priority again needs a privilege).
bool SetCurrentThreadPriority(ThreadPriority priority);

// ---------------------------------------------------------------------------------------------
// Threads

// A joinable thread whose end the main thread can wait for while serving the main queue.
class WorkerThread
{
public:
    WorkerThread() = default;
    // Waits for a thread still running (serving the main queue on the main thread) and joins it.
    ~WorkerThread();
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // Starts body on a new thread with the priority given. Refused (false) while a previous
    // thread of this object was not joined. Exceptions from body are caught and logged.
    bool Start(std::function<void()> body, ThreadPriority priority = ThreadPriority::Normal);
    bool IsStarted() const { return thread_.joinable(); }
    // Started and the body has returned.
    bool IsFinished() const;
    // Waits up to timeout for the body to return, serving the main queue on the main thread;
    // joins the thread when it did. True when no thread is left running.
    bool Wait(std::chrono::milliseconds timeout);

private:
    std::thread thread_;
    std::shared_ptr<std::atomic<bool>> finished_;
};

// Runs body on a worker thread of its own and returns when it has ended. On the main thread the
// wait processes the thread's events (the window stays responsive, a progress window is drawn and
// can take its abort key) and serves the main queue. `abortRequested` is asked while it waits;
// the first time it says yes, `onAbort` is called (body is then expected to end soon; the wait
// goes on until it has). False, with body not run, when no thread could start.
//
// Events are served meanwhile: a caller holds ids rather than pointers to anything the user can
// remove during the wait, and refuses re-entry (e.g. by the application's busy gate).
bool RunOnWorkerServingEvents(std::function<void()> body,
                              const std::function<bool()>& abortRequested = {},
                              const std::function<void()>& onAbort = {});

// Runs `work(from, to)` over [0, count) in runs of `chunk` items, on the calling thread and on up
// to `helpers` threads more (no more than the processors but one, and as many as can be started),
// each thread taking the next run until none is left; returns when every thread has ended. A run
// that throws ends its thread's share there: the items of that run and of the runs that thread
// would have taken next may be left undone, which the caller finds out from its own results.
void RunInChunks(size_t count, size_t chunk, size_t helpers,
                 const std::function<void(size_t from, size_t to)>& work);

// Self-freeing threads: each one registers before it starts and deregisters as its last act;
// at shut-down the main thread joins them all.
class ThreadRegistry
{
public:
    ThreadRegistry() = default;
    ThreadRegistry(const ThreadRegistry&) = delete;
    ThreadRegistry& operator=(const ThreadRegistry&) = delete;

    static ThreadRegistry& Instance();

    // One registered thread. Move it into the thread; it deregisters when destroyed (or on
    // Release), which must be the thread's last touch of anything shared.
    class Ticket
    {
    public:
        Ticket() = default;
        Ticket(Ticket&& other) noexcept;
        Ticket& operator=(Ticket&& other) noexcept;
        ~Ticket();
        void Release();

    private:
        friend class ThreadRegistry;
        explicit Ticket(ThreadRegistry* registry)
            : registry_(registry)
        {
        }
        ThreadRegistry* registry_ = nullptr;
    };

    // Registers a thread about to start; call it before starting the thread so that JoinAll
    // cannot miss it.
    Ticket Register();
    int Count() const;
    // Waits (serving the main queue on the main thread) until no registered thread is left;
    // false on time-out.
    bool JoinAll(std::chrono::milliseconds timeout);

private:
    void Deregister();
    mutable std::mutex mutex_;
    int count_ = 0;
};

// Starts body on a detached thread registered in the registry, with the priority given.
// Exceptions from body are caught and logged. Returns false when the thread could not start.
bool StartSelfFreeingThread(std::function<void()> body,
                            ThreadPriority priority = ThreadPriority::Normal,
                            ThreadRegistry& registry = ThreadRegistry::Instance());

} // namespace Platform
