// The dispatcher's name recognition, the state's poisoning, the volume figures, the settings
// argument reader and the fixed configuration values.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fixture.hpp"
#include "sorvane_core/quarantine.hpp"

#include "commands.hpp"
#include "config.hpp"
#include "dispatcher.hpp"
#include "state.hpp"
#include "store_queue.hpp"

namespace sorvane_app {
namespace {

// Each known name is checked for both its spelling and how it runs: inline in the call, as a
// runtime task, or as a task behind the store queue.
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
        {"plan_cleanup", Runs::task},
        {"execute_cleanup", Runs::store_task},
        {"get_settings", Runs::inline_body},
        {"set_settings", Runs::inline_body},
        {"quarantine_list", Runs::store_task},
        {"quarantine_restore", Runs::store_task},
        {"quarantine_purge_ids", Runs::store_task},
        {"quarantine_purge_all", Runs::store_task},
        {"quarantine_purge_expired", Runs::store_task},
        {"update_check", Runs::task},
        {"update_install", Runs::task},
    };
    // recognise must return a spec whose own name equals the input, not merely a non-null pointer,
    // so a table entry mapped to the wrong spec is caught.
    for (const auto& c : known) {
        const CommandSpec* spec = recognise(c.name);
        ASSERT_NE(spec, nullptr) << c.name;
        EXPECT_EQ(spec->name, c.name);
        EXPECT_EQ(spec->runs, c.runs) << c.name;
    }
    // Near misses that a case-insensitive, trimming or prefix match would accept; each must come
    // back as nullptr.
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
    // The length is given explicitly, so the view holds seven bytes including the trailing NUL; a
    // lookup that stopped at the NUL as a C string would wrongly accept it.
    EXPECT_EQ(recognise(std::string_view("volume\0", 7)), nullptr);
}

// Two paths through the dispatcher: an unknown name returns false and leaves the responder
// untouched, while a task name returns true and its reply arrives later from the runtime.
TEST(Dispatcher, UnknownNameIsLeftToTheHostAndTaskRepliesArrive) {
    CommandDispatcher dispatch(std::make_shared<AppState>(), ShellOptions{});
    std::optional<sorvane_host::Reply> got;
    {
        sorvane_host::Call call;
        call.command = "Volume";
        call.respond = sorvane_host::Responder([&](sorvane_host::Reply r) { got = r; });
        // False means "not mine", and the responder must still be free to answer; the next line
        // acts as the host and sends the reply the test then reads.
        EXPECT_FALSE(dispatch(call));
        EXPECT_FALSE(call.respond.replied());
        call.respond.err("host");  // what the host does next
    }
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, sorvane_host::Reply(std::unexpected(std::string("host"))));

    // A task command answers from the runtime after the dispatcher has returned.
    sorvane_host::Runtime runtime;
    // The task's reply is written on a runtime thread, so both the responder and the final read
    // take this mutex.
    std::mutex m;
    std::optional<sorvane_host::Reply> task_reply;
    {
        sorvane_host::Call call;
        call.command = "map_directory";
        // A negative limit fails argument parsing, so the error reply is checked without scanning
        // any directory.
        call.args = {{"limit", -1}};
        call.runtime = &runtime;
        call.respond = sorvane_host::Responder([&](sorvane_host::Reply r) {
            std::lock_guard lock(m);
            task_reply = r;
        });
        EXPECT_TRUE(dispatch(call));
    }
    // The runtime is waited on before the lock is taken, so by then the task has run and
    // task_reply is no longer being written.
    runtime.wait_idle();
    std::lock_guard lock(m);
    ASSERT_TRUE(task_reply.has_value());
    ASSERT_FALSE(task_reply->has_value());
    EXPECT_EQ(task_reply->error(),
              "invalid args `limit` for command `map_directory`: invalid value: integer `-1`, "
              "expected usize");
}

// ---- store commands ------------------------------------------------------------------------

// One call's reply, delivered from whichever thread answers; remembers that thread.
struct Pending {
    std::mutex m;
    std::condition_variable cv;
    std::optional<sorvane_host::Reply> reply;
    std::thread::id thread;

    // The responder stores the reply and the id of the thread that delivered it, then wakes any
    // caller blocked in value().
    sorvane_host::Responder responder() {
        return sorvane_host::Responder([this](sorvane_host::Reply r) {
            std::lock_guard lock(m);
            reply = std::move(r);
            thread = std::this_thread::get_id();
            cv.notify_all();
        });
    }
    bool replied() {
        std::lock_guard lock(m);
        return reply.has_value();
    }
    // Blocks until a reply exists. An error reply becomes a JSON string holding its text; a
    // success reply carries JSON text and is parsed, so both kinds compare as JSON.
    nlohmann::json value() {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return reply.has_value(); });
        if (!reply->has_value()) return nlohmann::json(reply->error());
        return nlohmann::json::parse(**reply);
    }
};

// ASSERT_TRUE inside a void helper only returns from the helper; callers still go on after a
// refused dispatch.
void send(const CommandDispatcher& dispatch, sorvane_host::Runtime& runtime, Pending& pending,
          const std::string& command, nlohmann::json args = nlohmann::json::object()) {
    sorvane_host::Call call;
    call.command = command;
    call.args = std::move(args);
    call.runtime = &runtime;
    call.respond = pending.responder();
    ASSERT_TRUE(dispatch(call));
}

// A home whose Trash holds `n` items, and HOME pointing at it for this process.
struct TrashHome {
    // tmp is declared before home, so it is already built when home's initializer uses it.
    sorvane_test::TempDir tmp;
    std::filesystem::path home = tmp / "home";
    explicit TrashHome(int n) {
        for (int i = 0; i < n; ++i)
            sorvane_test::write_text(home / ".Trash" / ("item" + std::to_string(i)) / "f", "x");
        ::setenv("HOME", home.c_str(), 1);
    }
    // Removes HOME from the environment when the fixture ends.
    ~TrashHome() { ::unsetenv("HOME"); }
};

// Three store items are added directly; the commands then purge the first, restore the second and
// list, and the list's size shows they ran in the order sent.
TEST(StoreCommands, RunOffTheCallingThreadOneAtATimeInTheOrderSent) {
    TrashHome h(3);
    auto store = sorvane_core::quarantine::Store::open(
        h.home / "Library/Application Support/Sorvane", h.home);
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
        // If any of the commands ran on the calling thread, or ignored the held turn, a reply
        // would appear within this pause.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_FALSE(purge.replied() || restore.replied() || list.replied());
    }
    EXPECT_EQ(purge.value(), nlohmann::json(0));
    EXPECT_EQ(restore.value(), nlohmann::json((h.home / ".Trash/item1").string()));
    const nlohmann::json listed = list.value();
    // Only ids[2] remains listed, because the purge and the restore had both taken effect before
    // the list ran.
    ASSERT_EQ(listed.size(), 1u);  // the list ran after the purge and the restore
    EXPECT_EQ(listed[0]["id"], ids[2]);
    // The list's reply came from a thread other than the test's, so store commands do not run
    // inline.
    EXPECT_NE(list.thread, std::this_thread::get_id());
    runtime.wait_idle();
}

// What the application does when its window closes during a cleanup: the cleanup stops at its
// next item, in far less than half a second, and every item is in its place or listed.
TEST(StoreCommands, AStopEndsACleanupAtAnItemBoundaryWithNothingLost) {
    // Enough items that the cleanup is still moving them when the stop arrives.
    constexpr int kItems = 4000;
    TrashHome h(kItems);
    auto queue = std::make_shared<StoreQueue>();
    CommandDispatcher dispatch(std::make_shared<AppState>(), ShellOptions{}, queue);
    sorvane_host::Runtime runtime;
    Pending scan;
    // The fast scan reports one item for each Trash entry, and their ids feed the cleanup.
    send(dispatch, runtime, scan, "scan_disk", {{"fast", true}});
    const nlohmann::json report = scan.value();
    std::vector<std::string> ids;
    for (const auto& item : report["items"]) ids.push_back(item["id"]);
    ASSERT_EQ(ids.size(), static_cast<std::size_t>(kItems));

    Pending cleanup;
    send(dispatch, runtime, cleanup, "execute_cleanup", {{"ids", ids}});
    // Let it get going (its plan comes first): wait until its first moves are done.
    const auto trash = h.home / ".Trash";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Polls the Trash about once a millisecond until one entry has left, so the stop lands
    // mid-cleanup rather than during planning; the 60-second deadline only ends the wait if
    // nothing ever moves.
    while (std::chrono::steady_clock::now() < deadline) {
        std::size_t left = 0;
        for ([[maybe_unused]] const auto& de : std::filesystem::directory_iterator(trash)) ++left;
        if (left < kItems) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The operation under way has ended within the wait the closed window grants it.
    EXPECT_TRUE(queue->stop_and_wait(std::chrono::milliseconds(400)));

    const nlohmann::json result = cleanup.value();
    ASSERT_TRUE(result.is_object()) << result.dump();
    // Between zero and kItems exclusive: some items moved, and the stop really cut the run short.
    const std::size_t moved = result["moved"].size();
    EXPECT_GT(moved, 0u);
    EXPECT_LT(moved, static_cast<std::size_t>(kItems)) << "the stop came after the cleanup ended";
    EXPECT_TRUE(result["failed"].empty());
    // The store is reopened from disk, so listed counts what was actually recorded, not what the
    // reply claims.
    const auto listed = sorvane_core::quarantine::Store::open(
                            h.home / "Library/Application Support/Sorvane", h.home)
                            ->list();
    EXPECT_EQ(listed.size(), moved);
    std::size_t in_place = 0;
    for (const auto& de : std::filesystem::directory_iterator(trash)) {
        in_place += std::filesystem::exists(de.path() / "f");
    }
    // Each item either still holds its file in the Trash or is listed in the store; a lost or
    // doubled item would break this sum.
    EXPECT_EQ(in_place + listed.size(), static_cast<std::size_t>(kItems));
    runtime.wait_idle();
}

// The same poisoning rules as the state test, read through poisoned(): a guard that ends normally
// keeps the lock sound, and an exception thrown while a guard is held poisons it for every later
// lock.
TEST(AppState, PoisonedWhenAHolderFails) {
    AppState state;
    {
        auto g = state.lock();
        ASSERT_TRUE(g.has_value());
        EXPECT_FALSE(g->report().has_value());
        g->report().emplace().took_ms = 7;
    }
    // An exception that does not pass through a held guard leaves the lock sound.
    try {
        throw std::runtime_error("fora do lock");
    } catch (...) {
        auto g = state.lock();
        ASSERT_TRUE(g.has_value());  // unwinding had finished before the lock was taken
    }
    EXPECT_FALSE(state.poisoned());

    // The guard is still alive when the exception leaves the try block, so it is destroyed during
    // unwinding, and that failed holder poisons the state.
    std::thread holder([&] {
        try {
            auto g = state.lock();
            g->report()->took_ms = 9;
            throw std::runtime_error("falhou com o lock");
        } catch (const std::runtime_error&) {
        }
    });
    // The join makes the holder's unwinding finish before the state is inspected.
    holder.join();
    EXPECT_TRUE(state.poisoned());
    auto again = state.lock();
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error(), "estado corrompido");
}

// used is total minus free, clamped to zero when free exceeds total. The UINT64_MAX case with free
// 0 shows that no overflowing arithmetic is involved.
TEST(Volume, UsedNeverBelowZero) {
    struct Case {
        std::uint64_t total, free, used;
    };
    const Case cases[] = {
        {1000, 250, 750}, {1000, 1000, 0},
        {1000, 1001, 0},  // some file systems report more available than their size
        {0, 5, 0},        {UINT64_MAX, 0, UINT64_MAX},
    };
    for (const auto& c : cases) {
        const VolumeInfo v = volume_info(c.total, c.free);
        EXPECT_EQ(v.total, c.total);
        EXPECT_EQ(v.free, c.free);
        EXPECT_EQ(v.used, c.used) << c.total << " " << c.free;
    }
    EXPECT_EQ(to_json(volume_info(10, 4)).dump(), R"({"total":10,"free":4,"used":6})");
}

// Missing keys take defaults (no directories, 30 days), unknown keys such as theme are ignored,
// and directories keep their order, duplicates and spelling with no normalising.
TEST(SettingsArg, ReadsLikeTheRecordReader) {
    struct Ok {
        const char* json;
        std::vector<std::string> dirs;
        std::uint32_t days;
    };
    const Ok ok[] = {
        {R"({})", {}, 30},
        {R"({"quarantine_days": 90})", {}, 90},
        {R"({"protected_dirs": ["~/Fotos", "/a//b/", "~/Fotos"]})",
         {"~/Fotos", "/a//b/", "~/Fotos"},
         30},
        {R"({"protected_dirs": [], "quarantine_days": 8, "theme": "dark"})", {}, 8},
        {R"({"quarantine_days": 4294967295})", {}, 4294967295u},
    };
    for (const auto& c : ok) {
        auto s = settings_from_arg(nlohmann::json::parse(c.json));
        ASSERT_TRUE(s.has_value()) << c.json << ": " << s.error();
        std::vector<std::string> dirs;
        for (const auto& d : s->protected_dirs) dirs.push_back(d.string());
        EXPECT_EQ(dirs, c.dirs) << c.json;
        EXPECT_EQ(s->quarantine_days, c.days) << c.json;
    }
    struct Bad {
        const char* json;
        const char* reason;
    };
    // Each error text names the offending JSON type or value and what was expected; an integer
    // outside the u32 range is an invalid value, not an invalid type.
    const Bad bad[] = {
        {"null", "invalid type: null, expected struct Settings"},
        {"true", "invalid type: boolean `true`, expected struct Settings"},
        {"30", "invalid type: integer `30`, expected struct Settings"},
        {R"("x")", R"(invalid type: string "x", expected struct Settings)"},
        {"[[], 30]", "invalid type: sequence, expected struct Settings"},
        {R"({"protected_dirs": 5})", "invalid type: integer `5`, expected a sequence"},
        {R"({"protected_dirs": null})", "invalid type: null, expected a sequence"},
        {R"({"protected_dirs": ["a", 1]})", "invalid type: integer `1`, expected path string"},
        {R"({"quarantine_days": 30.0})", "invalid type: floating point `30.0`, expected u32"},
        {R"({"quarantine_days": "30"})", R"(invalid type: string "30", expected u32)"},
        {R"({"quarantine_days": -1})", "invalid value: integer `-1`, expected u32"},
        {R"({"quarantine_days": 4294967296})", "invalid value: integer `4294967296`, expected u32"},
        // Both wrong: the first key in sorted order is reported.
        {R"({"quarantine_days": -1, "protected_dirs": 1})",
         "invalid type: integer `1`, expected a sequence"},
    };
    for (const auto& c : bad) {
        auto s = settings_from_arg(nlohmann::json::parse(c.json));
        ASSERT_FALSE(s.has_value()) << c.json;
        EXPECT_EQ(s.error(), c.reason) << c.json;
    }
}

// Standard Base64 (with padding) to bytes; empty on a character outside the alphabet.
std::string base64_decode(std::string_view in) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    std::string out;
    // Six bits are added per character, and a byte is taken from the top once eight or more are
    // pending. For "QQ": Q is 16, acc becomes 16, bits 6; then acc is 1040, bits 12, so bits drops
    // to 4 and (1040 >> 4) & 0xFF gives 65.
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : in) {
        // Padding ends the input; leftover bits that do not fill a byte are dropped.
        if (c == '=') break;
        const int v = value(c);
        if (v < 0) return {};
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    return out;
}

TEST(Config, UpdatePublicKeyIsAMinisignKeyFile) {
    // The configured value is Base64 of a two-line key file: a comment line ending in the key id
    // as 16 hex digits, then a key line that is itself Base64.
    const std::string file = base64_decode(config::kUpdatePubkey);
    const auto newline = file.find('\n');
    ASSERT_NE(newline, std::string::npos);
    const std::string comment = file.substr(0, newline);
    const std::string key_line = file.substr(newline + 1);
    const std::string prefix = "untrusted comment: minisign public key ";
    ASSERT_TRUE(comment.starts_with(prefix)) << comment;
    const std::string key_id_hex = comment.substr(prefix.size());
    ASSERT_EQ(key_id_hex.size(), 16u);
    ASSERT_TRUE(key_line.ends_with('\n'));
    // The key line: "Ed", the 8-byte key id (little-endian), the 32-byte Ed25519 key.
    const std::string key = base64_decode(key_line.substr(0, key_line.size() - 1));
    // 42 bytes are 2 for the algorithm tag, 8 for the key id and 32 for the Ed25519 key.
    ASSERT_EQ(key.size(), 42u);
    EXPECT_EQ(key.substr(0, 2), "Ed");
    std::string id_from_key;
    // Bytes 9 down to 2 print the little-endian id most significant byte first, which is how the
    // comment line writes it.
    for (int i = 9; i >= 2; --i) {
        char buf[3];
        std::snprintf(buf, sizeof buf, "%02X", static_cast<unsigned char>(key[i]));
        id_from_key += buf;
    }
    EXPECT_EQ(id_from_key, key_id_hex);

    const auto updater = config::updater_settings();
    // nlohmann's default object keeps its keys sorted, so the dump's key order is fixed and the
    // whole text can be compared.
    EXPECT_EQ(updater.dump(),
              std::string(R"({"endpoints":["https://qmnt.com.br/sorva/downloads/latest.json"],)") +
                  R"("pubkey":")" + std::string(config::kUpdatePubkey) +
                  R"(","windows":{"installMode":"passive"}})");
}

TEST(Config, WindowIconShowsTheLogoMark) {
    const auto icon = config::window_icon_rgba();
    // Pixels are four bytes, RGBA, stored row by row with kIconSize pixels per row; pixel (0, 0)
    // starts at index 0.
    auto px = [&](int x, int y) {
        const std::size_t i = static_cast<std::size_t>(y * config::kIconSize + x) * 4;
        return std::array<int, 4>{icon[i], icon[i + 1], icon[i + 2], icon[i + 3]};
    };
    // Rounded corners: the very corner is transparent, the middle of an edge is not.
    EXPECT_EQ(px(0, 0)[3], 0);
    EXPECT_EQ(px(31, 31)[3], 0);
    EXPECT_EQ(px(0, 16)[3], 255);
    // Dark background between the outline and the letters.
    EXPECT_EQ(px(16, 5), (std::array<int, 4>{0x17, 0x17, 0x17, 255}));
    // The turquoise outline runs one pixel in from the edge.
    const auto outline = px(1, 16);
    EXPECT_GT(outline[1], 0x60);
    // The outline's green channel is both bright and well above its red, which separates turquoise
    // from grey or white.
    EXPECT_GT(outline[1], outline[0] + 0x20);
    // Letter strokes in the band y 157..362 of the 512 grid (pixels 10..22).
    int turquoise = 0;
    // Counts exact matches of the letter colour inside the stroke band, leaving out the outline
    // columns at each side.
    for (int y = 10; y <= 22; ++y)
        for (int x = 3; x <= 28; ++x)
            if (px(x, y) == std::array<int, 4>{0x54, 0xE4, 0xD2, 255}) ++turquoise;
    EXPECT_GT(turquoise, 40);
}

}  // namespace
}  // namespace sorvane_app
