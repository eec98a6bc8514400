// The order in which the commands on the data folder and the kept report run: off the thread
// that receives the calls, one at a time, in the order the calls were sent; a lock held by
// another copy of the application never holds that thread; a stop ends a cleanup at an item
// boundary.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fixture.hpp"
#include "sorvane_core/quarantine.hpp"
#include "sorvane_core/settings.hpp"

#include "dispatcher.hpp"
#include "store_queue.hpp"

namespace sorvane_app {
namespace {

namespace fs = std::filesystem;

// The order in which replies arrive, across all calls of a test.
std::atomic<int> replies_so_far{0};

// One call's reply, delivered from whichever thread answers; remembers that thread and the
// reply's place among all replies.
struct Pending {
    std::mutex m;
    std::condition_variable cv;
    std::optional<sorvane_host::Reply> reply;
    std::thread::id thread;
    int place = -1;

    sorvane_host::Responder responder() {
        return sorvane_host::Responder([this](sorvane_host::Reply r) {
            std::lock_guard lock(m);
            reply = std::move(r);
            thread = std::this_thread::get_id();
            place = replies_so_far++;
            cv.notify_all();
        });
    }
    bool replied() {
        std::lock_guard lock(m);
        return reply.has_value();
    }
    nlohmann::json value() {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return reply.has_value(); });
        if (!reply->has_value()) return nlohmann::json(reply->error());
        return nlohmann::json::parse(**reply);
    }
};

void send(const CommandDispatcher& dispatch, sorvane_host::Runtime& runtime, Pending& pending,
          const std::string& command, nlohmann::json args = nlohmann::json::object()) {
    sorvane_host::Call call;
    call.command = command;
    call.args = std::move(args);
    call.runtime = &runtime;
    call.respond = pending.responder();
    ASSERT_TRUE(dispatch(call));
}

// Waits until `count` calls hold a place in the queue behind the one running, or until
// `answered` says a call has already been answered (it did not queue).
template <class Answered>
void wait_queued(const StoreQueue& queue, std::uint64_t count, Answered answered) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (queue.waiting() < count && !answered() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
}

// A home whose Trash holds `n` items, each a folder holding one file of one block, and HOME
// pointing at it for this process. The files are links to one written file: writing and
// flushing thousands of files one by one would take most of a test's time.
struct TrashHome {
    sorvane_test::TempDir tmp;
    fs::path home = tmp / "home";
    fs::path data = home / "Library/Application Support/Sorvane";
    explicit TrashHome(int n) {
        const fs::path block = sorvane_test::write_text(tmp / "block", "x");
        for (int i = 0; i < n; ++i) {
            const fs::path item =
                sorvane_test::make_dir(home / ".Trash" / ("item" + std::to_string(i)));
            fs::create_hard_link(block, item / "f");
        }
        ::setenv("HOME", home.c_str(), 1);
    }
    ~TrashHome() { ::unsetenv("HOME"); }
};

// The ids of a scan's findings, in the report's order.
std::vector<std::string> scan_ids(const CommandDispatcher& dispatch,
                                  sorvane_host::Runtime& runtime) {
    Pending scan;
    send(dispatch, runtime, scan, "scan_disk", {{"fast", true}});
    const nlohmann::json report = scan.value();
    std::vector<std::string> ids;
    for (const auto& item : report["items"]) ids.push_back(item["id"]);
    return ids;
}

TEST(StoreCommands, RunOffTheCallingThreadOneAtATimeInTheOrderSent) {
    TrashHome h(3);
    auto store = sorvane_core::quarantine::Store::open(h.data, h.home);
    ASSERT_TRUE(store);
    std::vector<std::string> ids;
    for (int i = 0; i < 3; ++i) {
        sorvane_core::FoundItem item;
        item.path = h.home / ".Trash" / ("item" + std::to_string(i));
        auto e = store->add(item, 30);
        ASSERT_TRUE(e);
        ids.push_back(e->id);
    }

    auto queue = std::make_shared<StoreQueue>();
    CommandDispatcher dispatch(std::make_shared<AppState>(), ShellOptions{}, queue);
    sorvane_host::Runtime runtime;
    Pending purge, restore, list;
    {
        // While another store operation holds the queue, the calls are accepted at once and
        // none of them runs.
        StoreQueue::Turn busy(*queue, queue->take());
        send(dispatch, runtime, purge, "quarantine_purge_ids", {{"ids", {ids[0]}}});
        send(dispatch, runtime, restore, "quarantine_restore", {{"id", ids[1]}});
        send(dispatch, runtime, list, "quarantine_list");
        wait_queued(*queue, 3,
                    [&] { return purge.replied() || restore.replied() || list.replied(); });
        EXPECT_FALSE(purge.replied() || restore.replied() || list.replied());
    }
    EXPECT_EQ(purge.value(), nlohmann::json(0));
    EXPECT_EQ(restore.value(), nlohmann::json((h.home / ".Trash/item1").string()));
    const nlohmann::json listed = list.value();
    ASSERT_EQ(listed.size(), 1u);  // the list ran after the purge and the restore
    EXPECT_EQ(listed[0]["id"], ids[2]);
    EXPECT_NE(list.thread, std::this_thread::get_id());
    runtime.wait_idle();
}

// A plan sent right after a cleanup answers after it, from the quarantine as the cleanup left
// it; the settings commands take their turns in the same order.
TEST(StoreCommands, APlanOrSettingsCallSentAfterACleanupWaitsForIt) {
    TrashHome h(2);
    auto queue = std::make_shared<StoreQueue>();
    CommandDispatcher dispatch(std::make_shared<AppState>(), ShellOptions{}, queue);
    sorvane_host::Runtime runtime;
    const std::vector<std::string> ids = scan_ids(dispatch, runtime);
    ASSERT_EQ(ids.size(), 2u);

    Pending cleanup, plan, save, load, list;
    {
        StoreQueue::Turn busy(*queue, queue->take());
        send(dispatch, runtime, cleanup, "execute_cleanup", {{"ids", {ids[0]}}});
        send(dispatch, runtime, plan, "plan_cleanup", {{"ids", ids}});
        send(dispatch, runtime, save, "set_settings", {{"settings", {{"quarantine_days", 7}}}});
        send(dispatch, runtime, load, "get_settings");
        send(dispatch, runtime, list, "quarantine_list");
        wait_queued(*queue, 5, [&] {
            return cleanup.replied() || plan.replied() || save.replied() || load.replied() ||
                   list.replied();
        });
        EXPECT_FALSE(plan.replied()) << "the plan overtook the cleanup";
        EXPECT_FALSE(save.replied() || load.replied()) << "settings answered on the calling thread";
        EXPECT_FALSE(cleanup.replied() || list.replied());
    }
    const nlohmann::json moved = cleanup.value();
    ASSERT_EQ(moved["moved"].size(), 1u) << moved.dump();
    // Made with the days saved before the cleanup (the default), not those saved after it.
    EXPECT_EQ(moved["moved"][0]["expires_at"].get<std::int64_t>() -
                  moved["moved"][0]["quarantined_at"].get<std::int64_t>(),
              30 * 86400);

    // The item the cleanup moved is no longer offered: its place is empty.
    const nlohmann::json planned = plan.value();
    ASSERT_EQ(planned["ok"].size(), 1u) << planned.dump();
    EXPECT_EQ(planned["ok"][0]["id"], ids[1]);
    ASSERT_EQ(planned["blocked"].size(), 1u) << planned.dump();
    EXPECT_EQ(planned["blocked"][0]["item"]["id"], ids[0]);

    EXPECT_EQ(save.value(), nlohmann::json(nullptr));
    EXPECT_EQ(load.value(), nlohmann::json::parse(R"({"protected_dirs":[],"quarantine_days":7})"));
    EXPECT_EQ(list.value().size(), 1u);
    EXPECT_LT(cleanup.place, plan.place);
    EXPECT_LT(plan.place, save.place);
    EXPECT_LT(save.place, load.place);
    EXPECT_LT(load.place, list.place);
    for (Pending* p : {&cleanup, &plan, &save, &load, &list})
        EXPECT_NE(p->thread, std::this_thread::get_id());
    runtime.wait_idle();
}

// Holds the queue (as a long store operation would) until `replied` says yes or `limit` has
// passed; gives what `replied` said last.
template <class Replied>
bool replied_within(std::chrono::seconds limit, Replied replied) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!replied() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return replied();
}

// The paths of a scan's findings, and the class of each entry of a map, by path.
std::vector<std::string> item_paths(const nlohmann::json& report) {
    std::vector<std::string> paths;
    for (const auto& item : report["items"]) paths.push_back(item["path"]);
    return paths;
}
std::map<std::string, std::string> classes(const nlohmann::json& nodes) {
    std::map<std::string, std::string> out;
    for (const auto& node : nodes) out[node["path"]] = node["class"];
    return out;
}

// A home whose Trash holds two items and a dispatcher with its own queue, with the calls the
// tests of the settings' readers are made of.
struct SettingsReaders {
    TrashHome h{2};
    const std::string first = (h.home / ".Trash/item0").string();
    const std::string second = (h.home / ".Trash/item1").string();
    std::shared_ptr<StoreQueue> queue = std::make_shared<StoreQueue>();
    CommandDispatcher dispatch{std::make_shared<AppState>(), ShellOptions{}, queue};
    sorvane_host::Runtime runtime;

    void protect_first(Pending& p) {
        send(dispatch, runtime, p, "set_settings",
             {{"settings", {{"protected_dirs", {first}}, {"quarantine_days", 30}}}});
    }
    void scan(Pending& p) { send(dispatch, runtime, p, "scan_disk", {{"fast", true}}); }
    void map_trash(Pending& p) {
        send(dispatch, runtime, p, "map_directory",
             {{"path", (h.home / ".Trash").string()}, {"limit", 40}});
    }
};

// A scan and a map sent right after a settings save, without waiting for its answer, read the
// saved protected folders, even while the save waits its turn behind other store work.
TEST(StoreCommands, AScanOrMapSentRightAfterASettingsSaveReadsIt) {
    SettingsReaders t;
    Pending save, scan, map;
    {
        StoreQueue::Turn busy(*t.queue, t.queue->take());
        t.protect_first(save);
        t.scan(scan);
        t.map_trash(map);
        // Neither can answer before the save has run, which waits for the queue.
        EXPECT_FALSE(replied_within(std::chrono::seconds(3), [&] {
            return scan.replied() || map.replied();
        })) << "a scan or map ran before the settings save sent before it";
    }
    EXPECT_EQ(save.value(), nlohmann::json(nullptr));
    EXPECT_EQ(item_paths(scan.value()), std::vector<std::string>{t.second});
    const auto mapped = classes(map.value());
    ASSERT_TRUE(mapped.contains(t.first) && mapped.contains(t.second)) << map.value().dump();
    EXPECT_EQ(mapped.at(t.first), "irreplaceable");
    EXPECT_NE(mapped.at(t.second), "irreplaceable");
    EXPECT_LT(save.place, scan.place);
    EXPECT_LT(save.place, map.place);
    t.runtime.wait_idle();
}

// Without a settings save before them, a scan and a map never wait for the store's work, and a
// save sent after them does not hold them either (nor changes what they read).
TEST(StoreCommands, AScanOrMapDoesNotWaitForOtherStoreWork) {
    SettingsReaders t;
    Pending scan, map, save;
    {
        StoreQueue::Turn busy(*t.queue, t.queue->take());
        t.scan(scan);
        t.map_trash(map);
        t.protect_first(save);
        EXPECT_TRUE(replied_within(std::chrono::seconds(60), [&] {
            return scan.replied() && map.replied();
        })) << "a scan or map waited for the store queue";
        EXPECT_FALSE(save.replied());
    }
    EXPECT_EQ(item_paths(scan.value()).size(), 2u);
    EXPECT_NE(classes(map.value()).at(t.first), "irreplaceable");
    EXPECT_EQ(save.value(), nlohmann::json(nullptr));
    t.runtime.wait_idle();
}

// Another copy of the application holding a lock file the way the core takes it (flock,
// exclusive) until `release`.
class HeldLock {
  public:
    explicit HeldLock(const fs::path& file) {
        fs::create_directories(file.parent_path());
        fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd_ < 0 || ::flock(fd_, LOCK_EX) != 0)
            throw std::runtime_error("cannot lock " + file.string());
    }
    ~HeldLock() { release(); }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;
    void release() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

  private:
    int fd_ = -1;
};

// While another copy holds the settings' or the quarantine's lock, the thread that receives
// the calls is never held: the dispatcher returns at once and later calls are answered; the
// waiting command answers once the lock is let go.
TEST(StoreCommands, ALockHeldElsewhereNeverHoldsTheCallingThread) {
    struct Case {
        const char* command;
        nlohmann::json args;
        const char* lock;  // inside the data folder
        nlohmann::json reply;
    };
    const Case cases[] = {
        {"set_settings", {{"settings", {{"quarantine_days", 90}}}}, "settings.lock", nullptr},
        {"quarantine_list", nlohmann::json::object(), "Quarantine/index.lock",
         nlohmann::json::array()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        TrashHome h(0);
        CommandDispatcher dispatch(std::make_shared<AppState>(), ShellOptions{});
        sorvane_host::Runtime runtime;
        HeldLock held(h.data / c.lock);
        Pending locked, version;
        // Dispatched on a thread of its own, so that a dispatcher that waits for the lock
        // fails the test instead of hanging it.
        auto dispatched = std::async(std::launch::async, [&] {
            send(dispatch, runtime, locked, c.command, c.args);
            send(dispatch, runtime, version, "app_version");
        });
        const bool returned =
            dispatched.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
        EXPECT_TRUE(returned) << "the dispatcher waited for the lock";
        if (returned) {
            EXPECT_TRUE(version.replied());
            EXPECT_FALSE(locked.replied());
        }
        held.release();
        dispatched.get();
        EXPECT_EQ(locked.value(), c.reply);
        runtime.wait_idle();
    }
}

// What the application does when its window closes during a cleanup: the cleanup stops at its
// next item, and every item is in its place or listed.
TEST(StoreCommands, AStopEndsACleanupAtAnItemBoundaryWithNothingLost) {
    constexpr int kItems = 4000;
    TrashHome h(kItems);
    auto queue = std::make_shared<StoreQueue>();
    CommandDispatcher dispatch(std::make_shared<AppState>(), ShellOptions{}, queue);
    sorvane_host::Runtime runtime;
    const std::vector<std::string> ids = scan_ids(dispatch, runtime);
    ASSERT_EQ(ids.size(), static_cast<std::size_t>(kItems));

    Pending cleanup;
    send(dispatch, runtime, cleanup, "execute_cleanup", {{"ids", ids}});
    // Let it get going (its plan comes first): wait until its first moves are done.
    const auto trash = h.home / ".Trash";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        std::size_t left = 0;
        for ([[maybe_unused]] const auto& de : fs::directory_iterator(trash)) ++left;
        if (left < kItems) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The operation under way ends at its next item. How fast that is belongs to the benches: on
    // a loaded machine the window's own wait can pass before the item under way is done, so the
    // test waits longer and checks where the cleanup stopped.
    EXPECT_TRUE(queue->stop_and_wait(std::chrono::seconds(30)));

    const nlohmann::json result = cleanup.value();
    ASSERT_TRUE(result.is_object()) << result.dump();
    const std::size_t moved = result["moved"].size();
    EXPECT_GT(moved, 0u);
    EXPECT_LT(moved, static_cast<std::size_t>(kItems)) << "the stop came after the cleanup ended";
    EXPECT_TRUE(result["failed"].empty());
    const auto listed = sorvane_core::quarantine::Store::open(h.data, h.home)->list();
    EXPECT_EQ(listed.size(), moved);
    std::size_t in_place = 0;
    for (const auto& de : fs::directory_iterator(trash)) {
        in_place += fs::exists(de.path() / "f");
    }
    EXPECT_EQ(in_place + listed.size(), static_cast<std::size_t>(kItems));
    runtime.wait_idle();
}

}  // namespace
}  // namespace sorvane_app
