// The live view's HTTP workers: a fixed number of threads and a bounded
// queue of accepted connections.  When the queue is full the accepting
// thread waits, and further connections wait in the kernel's backlog.
// Internal to the view: it speaks cpp-httplib's task queue interface.
#ifndef ZADEVAZAD_SIM_VIEW_WORKER_POOL_H
#define ZADEVAZAD_SIM_VIEW_WORKER_POOL_H

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace sim::view {

class WorkerPool : public httplib::TaskQueue {
public:
    // `stopping` belongs to the server and outlives the pool; once it is set
    // a full queue no longer holds the accepting thread back.
    WorkerPool(std::size_t threads, std::size_t queueLimit, const std::atomic<bool>& stopping);
    ~WorkerPool() override;

    void enqueue(std::function<void()> job) override;
    // Runs the queued jobs to their end and joins the threads.
    void shutdown() override;

private:
    void work();

    const std::size_t queueLimit_;
    const std::atomic<bool>& stopping_;
    std::mutex mutex_;
    std::condition_variable jobReady_;
    std::condition_variable roomFree_;
    std::deque<std::function<void()>> jobs_;
    bool shutDown_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace sim::view

#endif
