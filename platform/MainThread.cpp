#include "MainThread.h"

#include <QCoreApplication>
#include <QDebug>
#include <QSocketNotifier>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

#include <cstring>

#include <sys/eventfd.h>
#include <sys/resource.h>
#include <unistd.h>

namespace Platform {

namespace {

// How often a serving wait re-tests its condition when nothing wakes it.
constexpr std::chrono::milliseconds kWaitSlice(5);

// Runs a thread's body; nothing thrown leaves it.
void RunGuarded(const std::function<void()>& body, const char* what)
{
    try {
        if (body)
            body();
    } catch (const std::exception& e) {
        qWarning("%s: uncaught exception: %s", what, e.what());
    } catch (...) {
        qWarning("%s: uncaught exception", what);
    }
}

} // namespace

bool IsMainThread()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return app != nullptr && QThread::currentThread() == app->thread();
}

// ---------------------------------------------------------------------------------------------
// Alive tokens

bool AliveToken::IsAlive() const
{
    return !life_.expired();
}

AliveOwner::AliveOwner()
    : life_(std::make_shared<const int>(0))
{
}

AliveOwner::~AliveOwner() = default;

AliveToken AliveOwner::Token() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return AliveToken(life_);
}

void AliveOwner::Reset()
{
    auto fresh = std::make_shared<const int>(0);
    std::shared_ptr<const int> old;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        old.swap(life_);
        life_ = std::move(fresh);
    }
    // `old` goes here, outside the lock: every token of the former life is dead from now on.
}

// ---------------------------------------------------------------------------------------------
// Synchronised calls

// One pending call. It lives on the waiting worker's stack; the main thread touches it only
// until it marks it done (under the state's lock).
struct MainCallQueue::Call
{
    const std::function<void()>* fn = nullptr;
    const AliveToken* token = nullptr;
    bool done = false;
    SyncCallResult result = SyncCallResult::ShutDown;
};

// Workers wake the main thread through an eventfd watched by a socket notifier of the main
// thread: nothing but a counter passes between the threads outside the state's lock (a posted
// Qt event would hand a heap object across threads behind Qt's own locks).
struct MainCallQueue::State
{
    State()
        : wakeFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
    {
        if (wakeFd < 0)
            qWarning("Main-thread call queue: no eventfd (%s)", std::strerror(errno));
    }
    ~State()
    {
        if (wakeFd >= 0)
            ::close(wakeFd);
    }
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    void WakeMainThread() const
    {
        const quint64 one = 1;
        if (wakeFd >= 0) {
            // EAGAIN only when the counter is full, and then the main thread is woken anyway.
            [[maybe_unused]] const ssize_t written = ::write(wakeFd, &one, sizeof one);
        }
    }
    void ClearWakeUp() const
    {
        quint64 count = 0;
        if (wakeFd >= 0) {
            [[maybe_unused]] const ssize_t read = ::read(wakeFd, &count, sizeof count);
        }
    }

    const int wakeFd;
    std::mutex mutex;
    std::condition_variable callDone; // workers wait for their call
    std::condition_variable work; // serving waits wait for calls or wake-ups
    std::deque<Call*> queue;
    bool shutDown = false;
    quint64 wakeGeneration = 0;
};

MainCallQueue::MainCallQueue()
    : state_(std::make_shared<State>())
{
    EnsureNotifier();
}

MainCallQueue::~MainCallQueue()
{
    ShutDown();
    // The notifier goes here, on the main thread; the state (and its eventfd) may outlive it in
    // a worker that is just leaving its call.
    delete notifier_.exchange(nullptr);
}

MainCallQueue& MainCallQueue::Instance()
{
    // Never destroyed: detached threads may still reach it while the process ends.
    static MainCallQueue* const instance = [] {
        auto* queue = new MainCallQueue;
        qAddPostRoutine([] { MainCallQueue::Instance().ShutDown(); });
        return queue;
    }();
    return *instance;
}

void MainCallQueue::EnsureNotifier()
{
    if (notifier_.load() != nullptr || state_->wakeFd < 0 || !IsMainThread())
        return;
    auto* notifier = new QSocketNotifier(state_->wakeFd, QSocketNotifier::Read);
    std::weak_ptr<State> weak = state_;
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [weak] {
        if (const std::shared_ptr<State> state = weak.lock()) {
            state->ClearWakeUp();
            ServeState(*state);
        }
    });
    notifier_.store(notifier);
}

namespace {

// The process-wide queue is made, with its notifier, on the main thread as soon as the
// application object exists, before any worker can call.
void CreateMainQueue()
{
    MainCallQueue::Instance().EnsureNotifier();
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(CreateMainQueue)

SyncCallResult MainCallQueue::Execute(const std::function<void()>& fn, const AliveToken* token)
{
    if (token != nullptr && !token->IsAlive())
        return SyncCallResult::TargetGone;
    try {
        if (fn)
            fn();
        return SyncCallResult::Ran;
    } catch (const std::exception& e) {
        qWarning("Synchronised call failed: %s", e.what());
    } catch (...) {
        qWarning("Synchronised call failed with an unknown exception");
    }
    return SyncCallResult::Failed;
}

bool MainCallQueue::RunAndWait(const std::function<void()>& fn, SyncCallResult* result)
{
    return Run(fn, nullptr, result);
}

bool MainCallQueue::RunAndWait(const std::function<void()>& fn, const AliveToken& token,
                               SyncCallResult* result)
{
    return Run(fn, &token, result);
}

bool MainCallQueue::Run(const std::function<void()>& fn, const AliveToken* token,
                        SyncCallResult* result)
{
    // Keep the state alive for the whole wait, even if the queue object goes meanwhile.
    const std::shared_ptr<State> state = state_;
    SyncCallResult outcome = SyncCallResult::ShutDown;

    if (IsMainThread()) {
        EnsureNotifier();
        bool shutDown;
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            shutDown = state->shutDown;
        }
        if (!shutDown)
            outcome = Execute(fn, token);
    } else if (QCoreApplication::instance() != nullptr) {
        Call call;
        call.fn = &fn;
        call.token = token;
        bool queued = false;
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            if (!state->shutDown) {
                state->queue.push_back(&call);
                queued = true;
            }
        }
        // From here on `call` belongs to the main thread until it is marked done: read it under
        // the lock only.
        if (queued) {
            state->work.notify_all();
            state->WakeMainThread();
            std::unique_lock<std::mutex> lock(state->mutex);
            state->callDone.wait(lock, [&call] { return call.done; });
            outcome = call.result;
        }
    }

    if (result != nullptr)
        *result = outcome;
    return outcome == SyncCallResult::Ran;
}

int MainCallQueue::Serve()
{
    if (!IsMainThread())
        return 0;
    EnsureNotifier();
    const std::shared_ptr<State> keep = state_;
    return ServeState(*keep);
}

int MainCallQueue::ServeState(State& state)
{
    int served = 0;
    for (;;) {
        Call* call = nullptr;
        {
            std::lock_guard<std::mutex> lock(state.mutex);
            if (state.queue.empty())
                break;
            call = state.queue.front();
            state.queue.pop_front();
        }
        const SyncCallResult outcome = Execute(*call->fn, call->token);
        {
            std::lock_guard<std::mutex> lock(state.mutex);
            call->result = outcome;
            call->done = true;
        }
        state.callDone.notify_all();
        ++served;
    }
    return served;
}

bool MainCallQueue::WaitServing(const std::function<bool()>& done,
                                std::chrono::milliseconds timeout)
{
    const std::shared_ptr<State> state = state_;
    const bool serving = IsMainThread();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (serving)
            Serve();
        quint64 generation;
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            generation = state->wakeGeneration;
        }
        if (done())
            return true;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return false;
        const auto slice
            = std::min<std::chrono::steady_clock::duration>(deadline - now, kWaitSlice);
        std::unique_lock<std::mutex> lock(state->mutex);
        state->work.wait_for(lock, slice, [&] {
            return state->wakeGeneration != generation || (serving && !state->queue.empty());
        });
    }
}

void MainCallQueue::WakeWaiters()
{
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        ++state_->wakeGeneration;
    }
    state_->work.notify_all();
}

void MainCallQueue::ShutDown()
{
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->shutDown = true;
        for (Call* call : state_->queue) {
            call->result = SyncCallResult::ShutDown;
            call->done = true;
        }
        state_->queue.clear();
        ++state_->wakeGeneration;
    }
    state_->callDone.notify_all();
    state_->work.notify_all();
}

int MainCallQueue::PendingCount() const
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    return static_cast<int>(state_->queue.size());
}

bool MainCallQueue::IsShutDown() const
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->shutDown;
}

bool RunOnMainAndWait(const std::function<void()>& fn, SyncCallResult* result)
{
    return MainCallQueue::Instance().RunAndWait(fn, result);
}

bool RunOnMainAndWait(const std::function<void()>& fn, const AliveToken& token,
                      SyncCallResult* result)
{
    return MainCallQueue::Instance().RunAndWait(fn, token, result);
}

bool WaitServingMainQueue(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    return MainCallQueue::Instance().WaitServing(done, timeout);
}

void ShutDownMainQueue()
{
    MainCallQueue::Instance().ShutDown();
}

bool WaitForThread(QThread* thread, std::chrono::milliseconds timeout)
{
    if (thread == nullptr)
        return true;
    if (thread == QThread::currentThread()) {
        qWarning("WaitForThread: a thread cannot wait for itself");
        return false;
    }
    const bool ended = WaitServingMainQueue(
        [thread] { return thread->isFinished() || !thread->isRunning(); }, timeout);
    if (ended)
        thread->wait(); // returns at once: the thread has finished or never started
    return ended;
}

// ---------------------------------------------------------------------------------------------
// Priorities

int NiceOffset(ThreadPriority priority)
{
    switch (priority) {
    case ThreadPriority::Normal:
        return 0;
    case ThreadPriority::Lower:
        return 5;
    case ThreadPriority::Lowest:
        return 10;
    }
    return 0;
}

bool SetCurrentThreadPriority(ThreadPriority priority)
{
    // The process's nice value is the main thread's (its thread id is the process id).
    errno = 0;
    const int base = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::getpid()));
    if (base == -1 && errno != 0)
        return false;
    const int nice = std::min(base + NiceOffset(priority), 19);
    return ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), nice) == 0;
}

// ---------------------------------------------------------------------------------------------
// Threads

WorkerThread::~WorkerThread()
{
    if (!thread_.joinable())
        return;
    if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach(); // destroyed by its own body: nothing left to wait for
        return;
    }
    while (!Wait(std::chrono::hours(1))) { }
}

bool WorkerThread::Start(std::function<void()> body, ThreadPriority priority)
{
    if (thread_.joinable())
        return false;
    auto finished = std::make_shared<std::atomic<bool>>(false);
    try {
        thread_ = std::thread([body = std::move(body), finished, priority]() mutable {
            SetCurrentThreadPriority(priority);
            RunGuarded(body, "Worker thread");
            body = nullptr;
            finished->store(true);
            MainCallQueue::Instance().WakeWaiters();
        });
    } catch (const std::system_error& e) {
        qWarning("Cannot start a thread: %s", e.what());
        return false;
    }
    finished_ = std::move(finished);
    return true;
}

bool WorkerThread::IsFinished() const
{
    return thread_.joinable() && finished_ && finished_->load();
}

bool WorkerThread::Wait(std::chrono::milliseconds timeout)
{
    if (!thread_.joinable())
        return true;
    if (thread_.get_id() == std::this_thread::get_id()) {
        qWarning("WorkerThread::Wait: a thread cannot wait for itself");
        return false;
    }
    const std::shared_ptr<std::atomic<bool>> finished = finished_;
    if (!WaitServingMainQueue([&finished] { return finished->load(); }, timeout))
        return false;
    thread_.join();
    return true;
}

bool RunOnWorkerServingEvents(std::function<void()> body,
                              const std::function<bool()>& abortRequested,
                              const std::function<void()>& onAbort)
{
    WorkerThread worker;
    if (!worker.Start(std::move(body)))
        return false;
    bool aborted = false;
    // The worker is joined before anything it uses goes out of scope.
    while (!worker.Wait(std::chrono::milliseconds(20))) {
        if (QCoreApplication::instance())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (!aborted && abortRequested && abortRequested()) {
            aborted = true;
            if (onAbort)
                onAbort();
        }
    }
    return true;
}

ThreadRegistry& ThreadRegistry::Instance()
{
    // Never destroyed: a detached thread deregisters as its very last act, possibly while the
    // process ends.
    static ThreadRegistry* const instance = new ThreadRegistry;
    return *instance;
}

ThreadRegistry::Ticket::Ticket(Ticket&& other) noexcept
    : registry_(other.registry_)
{
    other.registry_ = nullptr;
}

ThreadRegistry::Ticket& ThreadRegistry::Ticket::operator=(Ticket&& other) noexcept
{
    if (this != &other) {
        Release();
        registry_ = other.registry_;
        other.registry_ = nullptr;
    }
    return *this;
}

ThreadRegistry::Ticket::~Ticket()
{
    Release();
}

void ThreadRegistry::Ticket::Release()
{
    if (registry_ != nullptr) {
        ThreadRegistry* registry = registry_;
        registry_ = nullptr;
        registry->Deregister();
    }
}

ThreadRegistry::Ticket ThreadRegistry::Register()
{
    std::lock_guard<std::mutex> lock(mutex_);
    ++count_;
    return Ticket(this);
}

void ThreadRegistry::Deregister()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        --count_;
    }
    MainCallQueue::Instance().WakeWaiters();
}

int ThreadRegistry::Count() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
}

bool ThreadRegistry::JoinAll(std::chrono::milliseconds timeout)
{
    return WaitServingMainQueue([this] { return Count() == 0; }, timeout);
}

bool StartSelfFreeingThread(std::function<void()> body, ThreadPriority priority,
                            ThreadRegistry& registry)
{
    ThreadRegistry::Ticket ticket = registry.Register();
    try {
        std::thread thread(
            [body = std::move(body), ticket = std::move(ticket), priority]() mutable {
                SetCurrentThreadPriority(priority);
                RunGuarded(body, "Self-freeing thread");
                body = nullptr; // free what the body holds before deregistering
                ticket.Release();
            });
        thread.detach();
    } catch (const std::system_error& e) {
        // The lambda, and with it the ticket, went with the failed start.
        qWarning("Cannot start a thread: %s", e.what());
        return false;
    }
    return true;
}

void RunInChunks(size_t count, size_t chunk, size_t helpers,
                 const std::function<void(size_t from, size_t to)>& work)
{
    chunk = std::max<size_t>(chunk, 1);
    std::atomic<size_t> next { 0 };
    const auto share = [&]() noexcept {
        try {
            for (size_t from = next.fetch_add(chunk); from < count; from = next.fetch_add(chunk))
                work(from, std::min(count, from + chunk));
        } catch (...) {
            // Out of memory or the like: this thread's share ends here.
        }
    };
    const size_t processors = std::max(1u, std::thread::hardware_concurrency());
    helpers = std::min({ helpers, processors - 1, (count + chunk - 1) / chunk });
    std::vector<std::thread> started;
    started.reserve(helpers);
    for (size_t h = 0; h < helpers; ++h) {
        try {
            started.emplace_back(share);
        } catch (const std::system_error&) {
            break; // no thread to be had: the calling thread does the rest
        }
    }
    share();
    for (std::thread& t : started)
        t.join();
}

} // namespace Platform
