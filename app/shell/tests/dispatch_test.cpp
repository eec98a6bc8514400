// The dispatcher: the sixteen names recognised byte for byte with where each runs, an unknown
// name left to the host, a task's reply arriving from the runtime.
#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "dispatcher.hpp"

namespace sorvane_app {
namespace {

// Tests the command dispatcher. recognise maps a name to its CommandSpec only on an exact byte
// match, recording whether the command runs inline, as a task, or as a store task, and returns
// null for anything else. CommandDispatcher returns false for a name it does not recognise and
// leaves the responder unanswered so the host can reply. For a task command it returns true, and
// the reply reaches the responder later from the runtime.
TEST(Recognise, SixteenNamesByteForByte) {
    struct Case {
        const char* name;
        Runs runs;
    };
    const Case known[] = {
        {"volume", Runs::inline_body},
        {"app_version", Runs::inline_body},
        {"open_site", Runs::inline_body},
        {"scan_disk", Runs::task},
        {"map_directory", Runs::task},
        {"plan_cleanup", Runs::store_task},
        {"execute_cleanup", Runs::store_task},
        {"get_settings", Runs::store_task},
        {"set_settings", Runs::store_task},
        {"quarantine_list", Runs::store_task},
        {"quarantine_restore", Runs::store_task},
        {"quarantine_purge_ids", Runs::store_task},
        {"quarantine_purge_all", Runs::store_task},
        {"quarantine_purge_expired", Runs::store_task},
        {"update_check", Runs::task},
        {"update_install", Runs::task},
    };
    for (const auto& c : known) {
        const CommandSpec* spec = recognise(c.name);
        ASSERT_NE(spec, nullptr) << c.name;
        EXPECT_EQ(spec->name, c.name);
        EXPECT_EQ(spec->runs, c.runs) << c.name;
    }
    // Near misses in case, length, padding, separator and prefix. None may match, so there is no
    // case folding, trimming or prefix matching.
    const char* unknown[] = {
        "Volume",
        "VOLUME",
        "volum",
        "volumes",
        " volume",
        "scan_disk ",
        "quarantine_purge_expired_",
        "",
        "update_Install",
        "plan-cleanup",
        "quarantine_purge",
    };
    for (const char* name : unknown) EXPECT_EQ(recognise(name), nullptr) << name;
    // A seven-byte view that ends in NUL. Matching must use the view's length and not stop at the
    // NUL as a C string would, or this would equal volume.
    EXPECT_EQ(recognise(std::string_view("volume\0", 7)), nullptr);
}

TEST(Dispatcher, UnknownNameIsLeftToTheHostAndTaskRepliesArrive) {
    CommandDispatcher dispatch(std::make_shared<AppState>(), ShellOptions{});
    std::optional<sorvane_host::Reply> got;
    {
        sorvane_host::Call call;
        call.command = "Volume";
        call.respond = sorvane_host::Responder([&](sorvane_host::Reply r) { got = r; });
        // False means the dispatcher did not take the call. It must not have replied, or the
        // host's own reply would be a second one.
        EXPECT_FALSE(dispatch(call));
        EXPECT_FALSE(call.respond.replied());
        // The host answers through the same responder. The reply reaching got shows that the
        // dispatcher left the responder usable.
        call.respond.err("host");  // what the host does next
    }
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, sorvane_host::Reply(std::unexpected(std::string("host"))));

    // A task command answers from the runtime after the dispatcher has returned.
    sorvane_host::Runtime runtime;
    // The reply can arrive from the runtime rather than the test thread, so the mutex guards
    // task_reply between the callback and the later read.
    std::mutex m;
    std::optional<sorvane_host::Reply> task_reply;
    {
        sorvane_host::Call call;
        call.command = "map_directory";
        // -1 cannot be read as usize, so the task ends with the argument error quoted below. The
        // reply is checked after this block ends, so it must not depend on call still existing.
        call.args = {{"limit", -1}};
        call.runtime = &runtime;
        call.respond = sorvane_host::Responder([&](sorvane_host::Reply r) {
            std::lock_guard lock(m);
            task_reply = r;
        });
        EXPECT_TRUE(dispatch(call));
    }
    // Waits for the runtime to finish its work so that the reply has been delivered before it is
    // read.
    runtime.wait_idle();
    std::lock_guard lock(m);
    ASSERT_TRUE(task_reply.has_value());
    // The optional says whether a reply came. The reply itself must hold an error, not a value.
    ASSERT_FALSE(task_reply->has_value());
    EXPECT_EQ(task_reply->error(),
              "invalid args `limit` for command `map_directory`: invalid value: integer `-1`, "
              "expected usize");
}

}  // namespace
}  // namespace sorvane_app
