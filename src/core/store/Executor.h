#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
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

private:
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<Executor::Continuation> m_queue;
};

// One thread per job; continuations go to `post`, which must bring them to the
// store's thread (a MainQueue, or the GUI event loop). Waits for running jobs
// when destroyed.
class ThreadExecutor final : public Executor {
public:
    explicit ThreadExecutor(std::function<void(Executor::Continuation)> post)
        : m_post(std::move(post))
    {
    }
    ~ThreadExecutor() override;
    void run(Job job) override;

private:
    std::function<void(Executor::Continuation)> m_post;
    std::mutex m_mutex;
    std::condition_variable m_idle;
    int m_active = 0;
};

} // namespace meterly
