/*
 * Moves work off a thread and its results back. `ThreadExecutor` runs each job on a detached
 * thread and posts the continuation it returns; `MainQueue` holds posted continuations until the
 * thread inside `runUntil` runs them, in order of arrival. Workers share a reference-counted state
 * with their executor, so one that outlasts it still has a mutex and a counter to finish with.
 */
#include "core/store/Executor.h"

#include <atomic>

namespace meterly {
namespace {

std::atomic<bool> g_abandoned{false};

} // namespace

void MainQueue::post(Executor::Continuation continuation)
{
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(std::move(continuation));
    }
    m_ready.notify_one();
}

void MainQueue::runUntil(const std::function<bool()>& done)
{
    runUntil(done, std::chrono::steady_clock::time_point::max());
}

// `done` is checked only between continuations, so a change to it must come with a post to be
// noticed. The deadline limits the waiting: work already queued still runs after it.
bool MainQueue::runUntil(const std::function<bool()>& done, std::chrono::steady_clock::time_point deadline)
{
    while (!done()) {
        Executor::Continuation next;
        {
            std::unique_lock lock(m_mutex);
            if (!m_ready.wait_until(lock, deadline, [this] { return !m_queue.empty(); }))
                return false;
            next = std::move(m_queue.front());
            m_queue.pop_front();
        }
        // Runs unlocked, so a continuation may itself post.
        next();
    }
    return true;
}

ThreadExecutor::ThreadExecutor(std::function<void(Executor::Continuation)> post, std::chrono::milliseconds patience)
    : m_state(std::make_shared<State>())
    , m_patience(patience)
{
    m_state->post = std::move(post);
}

ThreadExecutor::~ThreadExecutor()
{
    std::unique_lock lock(m_state->mutex);
    const auto idle = [this] { return m_state->active == 0; };
    if (m_patience == kForever)
        m_state->idle.wait(lock, idle);
    else
        m_state->idle.wait_for(lock, m_patience, idle);
    // Set under the mutex workers take before posting, so none posts after this.
    m_state->abandoned = true;
    if (m_state->active > 0)
        g_abandoned = true;
}

bool ThreadExecutor::anyAbandoned()
{
    return g_abandoned;
}

void ThreadExecutor::run(Job job)
{
    {
        // Counted before the thread starts, so a destructor that follows at once waits for this
        // job.
        std::lock_guard lock(m_state->mutex);
        ++m_state->active;
    }
    std::thread([state = m_state, job = std::move(job)] {
        Executor::Continuation continuation = job();
        std::lock_guard lock(state->mutex);
        // Posted under the lock: the executor's owner is gone once it is abandoned.
        if (!state->abandoned)
            state->post(std::move(continuation));
        if (--state->active == 0)
            state->idle.notify_all();
    }).detach();
}

} // namespace meterly
