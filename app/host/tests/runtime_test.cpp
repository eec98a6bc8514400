// Responder (one reply per call) and the task runtime (numbered tasks, a growing blocking
// pool, failure texts).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "sorvane_host/call.hpp"
#include "sorvane_host/runtime.hpp"

namespace sorvane_host {
namespace {

struct Inbox {
    std::mutex mutex;
    std::vector<Reply> replies;
    Responder::Deliver deliver() {
        return [this](Reply r) {
            std::lock_guard lock(mutex);
            replies.push_back(std::move(r));
        };
    }
};

TEST(HostResponder, FirstReplyWins) {
    Inbox inbox;
    {
        Responder r(inbox.deliver());
        EXPECT_FALSE(r.replied());
        r.ok("1");
        r.err("late");
        r.ok("2");
        EXPECT_TRUE(r.replied());
    }
    ASSERT_EQ(inbox.replies.size(), 1u);
    EXPECT_EQ(inbox.replies[0], Reply{"1"});
}

TEST(HostResponder, DroppedWithoutReplyRefuses) {
    Inbox inbox;
    {
        Responder r(inbox.deliver());
        Responder moved = std::move(r);  // the moved-from one owes nothing
    }
    ASSERT_EQ(inbox.replies.size(), 1u);
    ASSERT_FALSE(inbox.replies[0].has_value());
    EXPECT_EQ(inbox.replies[0].error(), "o comando terminou sem resposta");

    // Assigning over a responder that has not answered lets its call go with the refusal.
    Inbox first, second;
    Responder a(first.deliver());
    a = Responder(second.deliver());
    a.ok("null");
    ASSERT_EQ(first.replies.size(), 1u);
    EXPECT_FALSE(first.replies[0].has_value());
    ASSERT_EQ(second.replies.size(), 1u);
    EXPECT_EQ(second.replies[0], Reply{"null"});
}

TEST(HostResponder, ConcurrentRepliesDeliverOnce) {
    for (int round = 0; round < 50; ++round) {
        Inbox inbox;
        {
            Responder r(inbox.deliver());
            std::vector<std::thread> threads;
            for (int i = 0; i < 4; ++i) threads.emplace_back([&r, i] { r.ok(std::to_string(i)); });
            for (auto& t : threads) t.join();
        }
        ASSERT_EQ(inbox.replies.size(), 1u);
    }
}

TEST(HostRuntime, BlockingValueAndFailureTexts) {
    Runtime rt;
    std::vector<std::string> seen;
    std::mutex m;
    auto record = [&](std::string s) {
        std::lock_guard lock(m);
        seen.push_back(std::move(s));
    };
    // Task 1 runs blocking jobs 2, 3, 4 and 5 one after another.
    rt.spawn([&] {
        auto v = rt.run_blocking([] { return 41 + 1; });
        record(v ? std::to_string(*v) : v.error());
        auto e = rt.run_blocking([]() -> int { throw std::runtime_error("falhou \"aqui\"\n"); });
        record(e ? "value" : e.error());
        auto o = rt.run_blocking([] { throw 7; });
        record(o ? "value" : o.error());
        auto w = rt.run_blocking([] {});
        record(w ? "done" : w.error());
    });
    rt.wait_idle();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0], "42");
    EXPECT_EQ(seen[1], R"(task 3 panicked with message "falhou \"aqui\"\n")");
    EXPECT_EQ(seen[2], "task 4 panicked");
    EXPECT_EQ(seen[3], "done");
}

TEST(HostRuntime, ThrowingTaskReportsItsNumber) {
    Runtime rt;
    std::string failure;
    std::atomic<bool> ran{false};
    rt.spawn([&] { ran = true; });  // task 1
    rt.wait_idle();
    rt.spawn([] { throw std::logic_error("quebrou"); }, [&](std::string f) { failure = f; });
    rt.wait_idle();
    EXPECT_TRUE(ran);
    EXPECT_EQ(failure, R"(task 2 panicked with message "quebrou")");
}

TEST(HostRuntime, BlockingPoolGrowsForWaitingJobs) {
    // Eight jobs that each wait until all eight run at once: only a pool that starts a thread
    // for every job that finds none idle lets them all meet.
    Runtime rt;
    constexpr int kJobs = 8;
    std::mutex m;
    std::condition_variable cv;
    int arrived = 0;
    std::atomic<int> met{0};
    for (int i = 0; i < kJobs; ++i) {
        rt.spawn([&] {
            auto r = rt.run_blocking([&] {
                std::unique_lock lock(m);
                ++arrived;
                cv.notify_all();
                return cv.wait_for(lock, std::chrono::seconds(10),
                                   [&] { return arrived == kJobs; });
            });
            if (r && *r) ++met;
        });
    }
    // Task workers are few; the tasks queue up behind them but each one's job joins the meeting.
    rt.wait_idle();
    EXPECT_EQ(met.load(), kJobs);
}

TEST(HostRuntime, WaitIdleWaitsForQueuedAndNestedTasks) {
    Runtime rt;
    std::atomic<int> count{0};
    for (int i = 0; i < 20; ++i) {
        rt.spawn([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            rt.spawn([&] { ++count; });
            ++count;
        });
    }
    rt.wait_idle();
    EXPECT_EQ(count.load(), 40);
}

TEST(HostRuntime, DestructorRunsQueuedTasks) {
    std::atomic<int> count{0};
    {
        Runtime rt;
        for (int i = 0; i < 10; ++i) rt.spawn([&] { ++count; });
    }
    EXPECT_EQ(count.load(), 10);
}

}  // namespace
}  // namespace sorvane_host
