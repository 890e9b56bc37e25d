#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace meterly {

// Runs blocking work away from the store's thread. A job runs elsewhere and
// returns a continuation, which the executor hands back to run on the store's
// thread: the store's state is only ever touched there.
class Executor {
public:
    using Continuation = std::function<void()>;
    using Job = std::function<Continuation()>;

    virtual ~Executor() = default;
    virtual void run(Job job) = 0;
};

// Runs each job at once, on the caller's thread, and its continuation right
// after: for command-line use and for tests of the rules.
class InlineExecutor final : public Executor {
public:
    void run(Job job) override { job()(); }
};

// The store's thread when there is no event loop: continuations queue here and
// run when the owner drains the queue.
class MainQueue {
public:
    void post(Executor::Continuation continuation);
    // Runs queued continuations until `done` holds, waiting for more as needed.
    void runUntil(const std::function<bool()>& done);
    // The same, giving up at `deadline`; whether `done` holds.
    bool runUntil(const std::function<bool()>& done, std::chrono::steady_clock::time_point deadline);

private:
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<Executor::Continuation> m_queue;
};

// One thread per job; continuations go to `post`, which must bring them to the
// store's thread (a MainQueue, or the GUI event loop). When destroyed it waits
// for running jobs up to `patience`; jobs still running then are left to end
// on their own, and their continuations are dropped (a quitting application
// does not wait for a read whose result nobody will see).
class ThreadExecutor final : public Executor {
public:
    static constexpr std::chrono::milliseconds kForever = std::chrono::milliseconds::max();

    explicit ThreadExecutor(
        std::function<void(Executor::Continuation)> post, std::chrono::milliseconds patience = kForever);
    ~ThreadExecutor() override;
    void run(Job job) override;
    // Whether some executor of this process was destroyed with jobs running.
    static bool anyAbandoned();

private:
    // Shared with the job threads, which may outlive the executor.
    struct State {
        std::function<void(Executor::Continuation)> post;
        std::mutex mutex;
        std::condition_variable idle;
        int active = 0;
        bool abandoned = false;
    };
    std::shared_ptr<State> m_state;
    std::chrono::milliseconds m_patience;
};

} // namespace meterly
