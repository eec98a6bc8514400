// The task runtime: a few worker threads that run numbered tasks from one queue, and a pool of
// threads for blocking work that grows whenever a job finds no idle thread. A task that waits
// for blocking work holds its worker thread, so for every worker waiting that way another
// worker is started: there are always `base_workers` threads free to pick up tasks, and a
// task queued behind long scans still starts at once.
//
// Lock rules: `Impl::mutex` guards the task queue and the counters; `Impl::pool_mutex` guards
// the blocking pool. Neither is held while user code runs, and neither is taken while holding
// the other.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "sorvane_host/runtime.hpp"
#include "sorvane_value_text/value_text.hpp"

namespace sorvane_host {
namespace {

std::string task_failure(std::uint64_t id, std::exception_ptr error) {
    std::string out = "task " + std::to_string(id);
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        out += " panicked with message ";
        out += sorvane_value_text::quote(e.what());
    } catch (...) {
        out += " panicked";
    }
    return out;
}

// One blocking job and its outcome, shared by the submitting thread and the pool thread.
struct Job {
    std::uint64_t id = 0;
    std::function<void()> fn;
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    std::optional<std::string> failure;

    void finish(std::optional<std::string> f) {
        std::lock_guard lock(mutex);
        failure = std::move(f);
        done = true;
        cv.notify_all();
    }
};

struct Task {
    std::uint64_t id = 0;
    std::function<void()> fn;
    std::function<void(std::string)> on_failure;
};

}  // namespace

namespace {
// The runtime (its Impl) whose worker runs on this thread, if any.
thread_local const void* tl_worker_of = nullptr;
}  // namespace

struct Runtime::Impl {
    std::atomic<std::uint64_t> next_id{1};
    std::size_t base_workers = 2;

    std::mutex mutex;
    std::condition_variable work_cv;  // workers: a task is queued or the runtime stops
    std::condition_variable idle_cv;  // wait_idle: the queue is empty and nothing runs
    std::deque<Task> queue;
    std::size_t running = 0;
    std::size_t blocked = 0;  // workers waiting in run_blocking
    bool stopping = false;
    std::vector<std::thread> workers;

    std::mutex pool_mutex;
    std::condition_variable pool_cv;
    std::deque<std::shared_ptr<Job>> jobs;
    std::size_t idle_threads = 0;
    bool pool_stopping = false;
    std::vector<std::thread> pool;

    // Called with `mutex` held.
    void start_worker() {
        workers.emplace_back([this] {
            tl_worker_of = this;
            worker_loop();
        });
    }

    void worker_loop() {
        for (;;) {
            Task task;
            {
                std::unique_lock lock(mutex);
                work_cv.wait(lock, [&] { return stopping || !queue.empty(); });
                // Queued tasks still run when the runtime stops: each one owes a reply.
                if (queue.empty()) return;
                task = std::move(queue.front());
                queue.pop_front();
                ++running;
            }
            std::optional<std::string> failure;
            try {
                task.fn();
            } catch (...) {
                failure = task_failure(task.id, std::current_exception());
            }
            if (failure) {
                if (task.on_failure) {
                    try {
                        task.on_failure(*failure);
                    } catch (...) {
                    }
                } else {
                    std::fprintf(stderr, "%s\n", failure->c_str());
                }
            }
            // The task's captures (a call's responder among them) are released before the
            // task counts as finished, so that wait_idle sees every reply delivered.
            task = Task{};
            {
                std::lock_guard lock(mutex);
                --running;
                if (running == 0 && queue.empty()) idle_cv.notify_all();
            }
        }
    }

    void pool_loop() {
        for (;;) {
            std::shared_ptr<Job> job;
            {
                std::unique_lock lock(pool_mutex);
                ++idle_threads;
                pool_cv.wait(lock, [&] { return pool_stopping || !jobs.empty(); });
                --idle_threads;
                if (jobs.empty()) return;
                job = std::move(jobs.front());
                jobs.pop_front();
            }
            std::optional<std::string> failure;
            try {
                job->fn();
            } catch (...) {
                failure = task_failure(job->id, std::current_exception());
            }
            job->finish(std::move(failure));
        }
    }
};

Runtime::Runtime() : impl_(std::make_unique<Impl>()) {
    impl_->base_workers = std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
    std::lock_guard lock(impl_->mutex);
    for (std::size_t i = 0; i < impl_->base_workers; ++i) impl_->start_worker();
}

Runtime::~Runtime() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
    }
    impl_->work_cv.notify_all();
    // Tasks still running may start extra workers meanwhile: join until none is left.
    for (;;) {
        std::vector<std::thread> threads;
        {
            std::lock_guard lock(impl_->mutex);
            threads.swap(impl_->workers);
        }
        if (threads.empty()) break;
        for (auto& t : threads) t.join();
    }
    {
        std::lock_guard lock(impl_->pool_mutex);
        impl_->pool_stopping = true;
    }
    impl_->pool_cv.notify_all();
    for (auto& t : impl_->pool) t.join();
}

void Runtime::spawn(std::function<void()> fn, std::function<void(std::string)> on_failure) {
    Task task{impl_->next_id.fetch_add(1), std::move(fn), std::move(on_failure)};
    {
        std::lock_guard lock(impl_->mutex);
        impl_->queue.push_back(std::move(task));
    }
    impl_->work_cv.notify_one();
}

std::optional<std::string> Runtime::run_blocking_erased(std::function<void()> job_fn) {
    // A worker about to wait: keep `base_workers` others free for the task queue.
    const bool on_worker = tl_worker_of == static_cast<const void*>(impl_.get());
    if (on_worker) {
        std::lock_guard lock(impl_->mutex);
        ++impl_->blocked;
        if (impl_->workers.size() < impl_->blocked + impl_->base_workers) {
            try {
                impl_->start_worker();
            } catch (const std::system_error&) {
                // Tasks then wait their turn on the workers there are.
            }
        }
    }
    struct Unblock {
        Impl* impl;
        bool active;
        ~Unblock() {
            if (!active) return;
            std::lock_guard lock(impl->mutex);
            --impl->blocked;
        }
    } unblock{impl_.get(), on_worker};

    auto job = std::make_shared<Job>();
    job->id = impl_->next_id.fetch_add(1);
    job->fn = std::move(job_fn);
    {
        std::lock_guard lock(impl_->pool_mutex);
        if (impl_->idle_threads <= impl_->jobs.size()) {
            try {
                impl_->pool.emplace_back([this] { impl_->pool_loop(); });
            } catch (const std::system_error&) {
                // No thread could be started: the job never runs.
                if (impl_->pool.empty())
                    return "task " + std::to_string(job->id) + " was cancelled";
            }
        }
        impl_->jobs.push_back(job);
    }
    impl_->pool_cv.notify_one();
    std::unique_lock lock(job->mutex);
    job->cv.wait(lock, [&] { return job->done; });
    return std::move(job->failure);
}

void Runtime::wait_idle() {
    std::unique_lock lock(impl_->mutex);
    impl_->idle_cv.wait(lock, [&] { return impl_->running == 0 && impl_->queue.empty(); });
}

}  // namespace sorvane_host
