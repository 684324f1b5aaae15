#include "sim/view/worker_pool.h"

#include "base/start_thread.h"

#include <chrono>

namespace sim::view {
namespace {

// How often a full queue looks at the stop flag while it waits for room.
constexpr auto kStopCheckInterval = std::chrono::milliseconds(50);

}  // namespace

WorkerPool::WorkerPool(std::size_t threads, std::size_t queueLimit, const std::atomic<bool>& stopping)
    : queueLimit_(queueLimit), stopping_(stopping) {
    for (std::size_t i = 0; i < threads; ++i) threads_.push_back(startThread("view worker", [this] { work(); }));
}

WorkerPool::~WorkerPool() { shutdown(); }

// Each job owns an accepted socket and closes it when it ends, so a job is
// never dropped: once the server stops, the queue takes it beyond its limit
// and the worker finds the server stopped and just closes the connection.
void WorkerPool::enqueue(std::function<void()> job) {
    std::unique_lock lock(mutex_);
    while (jobs_.size() >= queueLimit_ && !stopping_.load() && !shutDown_)
        roomFree_.wait_for(lock, kStopCheckInterval);
    jobs_.push_back(std::move(job));
    lock.unlock();
    jobReady_.notify_one();
}

void WorkerPool::shutdown() {
    {
        std::lock_guard lock(mutex_);
        if (shutDown_ && threads_.empty()) return;
        shutDown_ = true;
    }
    jobReady_.notify_all();
    roomFree_.notify_all();
    for (auto& t : threads_) t.join();
    threads_.clear();
}

void WorkerPool::work() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            jobReady_.wait(lock, [this] { return !jobs_.empty() || shutDown_; });
            if (jobs_.empty()) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        roomFree_.notify_one();
        job();
    }
}

}  // namespace sim::view
