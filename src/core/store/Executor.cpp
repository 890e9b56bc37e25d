#include "core/store/Executor.h"

namespace meterly {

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
    while (!done()) {
        Executor::Continuation next;
        {
            std::unique_lock lock(m_mutex);
            m_ready.wait(lock, [this] { return !m_queue.empty(); });
            next = std::move(m_queue.front());
            m_queue.pop_front();
        }
        next();
    }
}

ThreadExecutor::~ThreadExecutor()
{
    std::unique_lock lock(m_mutex);
    m_idle.wait(lock, [this] { return m_active == 0; });
}

void ThreadExecutor::run(Job job)
{
    {
        std::lock_guard lock(m_mutex);
        ++m_active;
    }
    std::thread([this, job = std::move(job)] {
        m_post(job());
        std::lock_guard lock(m_mutex);
        if (--m_active == 0)
            m_idle.notify_all();
    }).detach();
}

} // namespace meterly
