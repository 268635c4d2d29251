#include "MainThread.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

using namespace std::chrono_literals;
using Platform::SyncCallResult;

namespace {

// Bounded poll on the main thread that neither serves a queue nor processes events: it shows
// that a call is waiting without letting anything run it.
bool PollUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 10s)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return pred();
        std::this_thread::yield();
    }
    return true;
}

// A gate threads wait at until the test opens it.
class Gate
{
public:
    void Open()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            open_ = true;
        }
        cv_.notify_all();
    }
    void Pass()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait(lock, [this] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = false;
};

} // namespace

TEST(MainThread, CallOnTheMainThreadRunsAtOnce)
{
    ASSERT_TRUE(Platform::IsMainThread());
    int ran = 0;
    SyncCallResult result = SyncCallResult::ShutDown;
    EXPECT_TRUE(Platform::RunOnMainAndWait(
        [&] {
            ++ran;
            // A nested call from the main thread runs at once too.
            EXPECT_TRUE(Platform::RunOnMainAndWait([&] { ++ran; }));
        },
        &result));
    EXPECT_EQ(ran, 2);
    EXPECT_EQ(result, SyncCallResult::Ran);
}

// The main thread waits for a worker that is itself waiting in a synchronised call. The wait
// processes no Qt event, so it only ends because it serves the queue.
TEST(MainThread, WaitingForAWorkerInsideASynchronisedCallDoesNotDeadlock)
{
    std::atomic<bool> ranOnMain = false;
    std::atomic<bool> workerSawRan = false;
    Platform::WorkerThread worker;
    ASSERT_TRUE(worker.Start([&] {
        EXPECT_FALSE(Platform::IsMainThread());
        workerSawRan = Platform::RunOnMainAndWait([&] { ranOnMain = Platform::IsMainThread(); });
    }));
    ASSERT_TRUE(worker.Wait(10s)) << "main thread deadlocked on its worker";
    EXPECT_TRUE(ranOnMain);
    EXPECT_TRUE(workerSawRan);
    EXPECT_FALSE(worker.IsStarted());

#if !defined(__SANITIZE_THREAD__)
    // The same through a QThread. (Not under ThreadSanitizer: Qt's own locks are not
    // instrumented, so it reports QThread's internal wake-up as a race.)
    std::atomic<bool> qthreadRan = false;
    std::unique_ptr<QThread> thread(QThread::create([&] {
        qthreadRan = Platform::RunOnMainAndWait([] { ASSERT_TRUE(Platform::IsMainThread()); });
    }));
    thread->start();
    ASSERT_TRUE(Platform::WaitForThread(thread.get(), 10s));
    EXPECT_TRUE(thread->isFinished());
    EXPECT_TRUE(qthreadRan);
#endif
}

TEST(MainThread, PostedServeRunsCallsWhileTheEventLoopRuns)
{
    std::atomic<bool> done = false;
    Platform::WorkerThread worker;
    ASSERT_TRUE(worker.Start([&] { done = Platform::RunOnMainAndWait([] {}); }));
    // Only the event loop runs here: the posted serve request must reach the queue.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!done && std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_TRUE(done);
    EXPECT_TRUE(worker.Wait(10s));
}

TEST(MainThread, ManyWorkersCallingConcurrentlyAllRunInOrderPerWorker)
{
    constexpr int kWorkers = 8;
    constexpr int kCalls = 200;
    // Touched on the main thread only, so a plain int and vector.
    int total = 0;
    std::vector<int> lastSeen(kWorkers, -1);
    bool orderKept = true;
    std::atomic<int> failures = 0;

    Platform::ThreadRegistry registry;
    for (int w = 0; w < kWorkers; ++w) {
        ASSERT_TRUE(Platform::StartSelfFreeingThread(
            [&, w] {
                for (int i = 0; i < kCalls; ++i) {
                    const bool ran = Platform::RunOnMainAndWait([&, w, i] {
                        if (!Platform::IsMainThread() || lastSeen[w] != i - 1)
                            orderKept = false;
                        lastSeen[w] = i;
                        ++total;
                    });
                    if (!ran)
                        ++failures;
                }
            },
            Platform::ThreadPriority::Normal, registry));
    }
    ASSERT_TRUE(registry.JoinAll(30s));
    EXPECT_EQ(registry.Count(), 0);
    EXPECT_EQ(total, kWorkers * kCalls);
    EXPECT_TRUE(orderKept);
    EXPECT_EQ(failures, 0);
}

TEST(MainThread, AliveTokenFollowsItsOwnersLife)
{
    EXPECT_FALSE(Platform::AliveToken().IsAlive());

    auto owner = std::make_unique<Platform::AliveOwner>();
    const Platform::AliveToken first = owner->Token();
    EXPECT_TRUE(first.IsAlive());
    owner->Reset();
    EXPECT_FALSE(first.IsAlive());
    const Platform::AliveToken second = owner->Token();
    EXPECT_TRUE(second.IsAlive());
    owner.reset();
    EXPECT_FALSE(second.IsAlive());

    // On the main thread a dead token's call is skipped too.
    bool ran = false;
    SyncCallResult result = SyncCallResult::Ran;
    EXPECT_FALSE(Platform::RunOnMainAndWait([&] { ran = true; }, second, &result));
    EXPECT_FALSE(ran);
    EXPECT_EQ(result, SyncCallResult::TargetGone);
}

// A call queued while its target was alive is skipped when the target goes before the main
// thread reaches it; the worker is told so. Both ways of ending a life are checked.
TEST(MainThread, QueuedCallWhoseTargetDiedIsSkipped)
{
    for (const bool destroyOwner : { false, true }) {
        SCOPED_TRACE(destroyOwner ? "owner destroyed" : "owner reset");
        Platform::MainCallQueue queue;
        auto owner = std::make_unique<Platform::AliveOwner>();
        const Platform::AliveToken token = owner->Token();
        std::atomic<bool> ran = false;
        std::atomic<bool> reported = true;
        SyncCallResult result = SyncCallResult::Ran;
        Platform::WorkerThread worker;
        ASSERT_TRUE(worker.Start(
            [&] { reported = queue.RunAndWait([&] { ran = true; }, token, &result); }));
        ASSERT_TRUE(PollUntil([&] { return queue.PendingCount() == 1; }));
        if (destroyOwner)
            owner.reset();
        else
            owner->Reset();
        ASSERT_TRUE(queue.WaitServing([&] { return worker.IsFinished(); }, 10s));
        ASSERT_TRUE(worker.Wait(10s));
        EXPECT_FALSE(ran);
        EXPECT_FALSE(reported);
        EXPECT_EQ(result, SyncCallResult::TargetGone);
    }
}

TEST(MainThread, ShutDownReleasesWaitingCallsAndRefusesNewOnes)
{
    Platform::MainCallQueue queue;
    std::atomic<bool> ran = false;
    SyncCallResult pendingResult = SyncCallResult::Ran;
    Platform::WorkerThread pending;
    ASSERT_TRUE(pending.Start([&] { queue.RunAndWait([&] { ran = true; }, &pendingResult); }));
    ASSERT_TRUE(PollUntil([&] { return queue.PendingCount() == 1; }));

    queue.ShutDown();
    EXPECT_TRUE(queue.IsShutDown());
    ASSERT_TRUE(pending.Wait(10s)) << "a worker hung in a call at shut-down";
    EXPECT_EQ(pendingResult, SyncCallResult::ShutDown);

    // Later calls return at once, from a worker and from the main thread.
    SyncCallResult laterResult = SyncCallResult::Ran;
    bool laterReported = true;
    Platform::WorkerThread later;
    ASSERT_TRUE(
        later.Start([&] { laterReported = queue.RunAndWait([&] { ran = true; }, &laterResult); }));
    ASSERT_TRUE(later.Wait(10s));
    EXPECT_FALSE(laterReported);
    EXPECT_EQ(laterResult, SyncCallResult::ShutDown);

    SyncCallResult mainResult = SyncCallResult::Ran;
    EXPECT_FALSE(queue.RunAndWait([&] { ran = true; }, &mainResult));
    EXPECT_EQ(mainResult, SyncCallResult::ShutDown);
    EXPECT_FALSE(ran);
}

TEST(MainThread, ExceptionInACallStaysOnTheMainThread)
{
    SyncCallResult workerResult = SyncCallResult::Ran;
    bool reported = true;
    Platform::WorkerThread worker;
    ASSERT_TRUE(worker.Start([&] {
        reported
            = Platform::RunOnMainAndWait([] { throw std::runtime_error("boom"); }, &workerResult);
    }));
    ASSERT_TRUE(worker.Wait(10s));
    EXPECT_FALSE(reported);
    EXPECT_EQ(workerResult, SyncCallResult::Failed);

    SyncCallResult mainResult = SyncCallResult::Ran;
    EXPECT_FALSE(Platform::RunOnMainAndWait([] { throw 42; }, &mainResult));
    EXPECT_EQ(mainResult, SyncCallResult::Failed);
}

TEST(MainThread, ThreadRegistryJoinAllWaitsForEveryRegisteredThread)
{
    Platform::ThreadRegistry registry;
    EXPECT_TRUE(registry.JoinAll(0ms));

    Gate gate;
    std::atomic<int> finished = 0;
    std::atomic<int> synchronised = 0;
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(Platform::StartSelfFreeingThread(
            [&] {
                gate.Pass();
                // A self-freeing thread still calls the main thread while it is being joined.
                if (Platform::RunOnMainAndWait([] {}))
                    ++synchronised;
                ++finished;
            },
            Platform::ThreadPriority::Lower, registry));
    }
    EXPECT_EQ(registry.Count(), 4);
    EXPECT_FALSE(registry.JoinAll(20ms)); // all four are held at the gate
    EXPECT_EQ(finished, 0);

    gate.Open();
    ASSERT_TRUE(registry.JoinAll(10s));
    EXPECT_EQ(registry.Count(), 0);
    EXPECT_EQ(finished, 4);
    EXPECT_EQ(synchronised, 4);

    // A body that throws still deregisters.
    ASSERT_TRUE(Platform::StartSelfFreeingThread([] { throw std::runtime_error("lost"); },
                                                 Platform::ThreadPriority::Normal, registry));
    EXPECT_TRUE(registry.JoinAll(10s));
}

TEST(MainThread, PriorityBecomesANiceValueSetAtTheThreadsStart)
{
    EXPECT_EQ(Platform::NiceOffset(Platform::ThreadPriority::Normal), 0);
    EXPECT_EQ(Platform::NiceOffset(Platform::ThreadPriority::Lower), 5);
    EXPECT_EQ(Platform::NiceOffset(Platform::ThreadPriority::Lowest), 10);

    const int base = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::getpid()));
    for (const auto priority :
         { Platform::ThreadPriority::Lower, Platform::ThreadPriority::Lowest }) {
        std::atomic<int> nice = -100;
        Platform::WorkerThread worker;
        ASSERT_TRUE(worker.Start(
            [&] { nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())); }, priority));
        ASSERT_TRUE(worker.Wait(10s));
        EXPECT_EQ(nice, std::min(base + Platform::NiceOffset(priority), 19));
    }
    // The main thread's own value is untouched.
    EXPECT_EQ(::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())), base);
}

TEST(MainThread, WorkerThreadWaitTimesOutWhileTheBodyRuns)
{
    Gate gate;
    Platform::WorkerThread worker;
    ASSERT_TRUE(worker.Start([&] { gate.Pass(); }));
    EXPECT_FALSE(worker.Start([] {})); // not joined yet
    EXPECT_FALSE(worker.Wait(20ms));
    EXPECT_TRUE(worker.IsStarted());
    EXPECT_FALSE(worker.IsFinished());
    gate.Open();
    EXPECT_TRUE(worker.Wait(10s));
    EXPECT_TRUE(worker.Start([] {})); // free again
    EXPECT_TRUE(worker.Wait(10s));
}
