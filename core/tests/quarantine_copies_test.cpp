// Two copies of the program on one quarantine, each a long-lived process that remembers the
// index between commands, acting one after another within one second. On a file system that
// keeps whole seconds and gives a removed file's inode number to the next new file (ext4 made
// with 128-byte inodes; HFS+ keeps whole seconds too), the index another copy wrote can match
// the one this copy remembers in every figure lstat gives. Each copy must still list what the
// index holds, start every change from it, and leave an index that holds exactly the entries on
// disk.
//
// Run on such a file system, made in an image and mounted where the system allows it (root, a
// loop device, mkfs.ext4; skipped with the reason elsewhere), and anywhere with the store's file
// states forced to tell files apart by size and link count alone.
//
// The other copy is a child forked once the task scheduler's workers have ended
// (sorvane_test::fork_alone); it answers one command per line, opening the store for each as
// the shell does, and leaves with _exit.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fixture.hpp"
#include "quarantine/records.hpp"
#include "quarantine/session.hpp"
#include "sorvane_core/quarantine.hpp"

namespace {

namespace fs = std::filesystem;
namespace sc = sorvane_core;
using sc::FoundItem;
using sc::quarantine::Entry;
using sc::quarantine::Store;
using sorvane_test::item_at;
using sorvane_test::make_dir;
using sorvane_test::TempDir;
using sorvane_test::write_file;

// Writes all of `text`; false when the pipe is closed.
bool send(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// One line without its line break; what was read when the pipe closes first.
std::string receive(int fd) {
    std::string line;
    char c = 0;
    while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
    return line;
}

// The other copy of the program: "list", "add <path>" and "purge_all", each answered on one
// line (the list's reply text, the new entry's id, the bytes freed, or the error's text).
class Copy {
  public:
    Copy(const fs::path& data, const fs::path& home) {
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0) throw std::runtime_error("pipe failed");
        pid_ = sorvane_test::fork_alone();
        if (pid_ == 0) {
            ::close(in[1]);
            ::close(out[0]);
            serve(data, home, in[0], out[1]);
        }
        ::close(in[0]);
        ::close(out[1]);
        to_ = in[1];
        from_ = out[0];
    }
    ~Copy() {
        send(to_, "quit\n");
        ::close(to_);
        ::close(from_);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    Copy(const Copy&) = delete;
    Copy& operator=(const Copy&) = delete;

    std::string ask(const std::string& command) {
        if (!send(to_, command + "\n")) return "the other copy is gone";
        return receive(from_);
    }

  private:
    [[noreturn]] static void serve(const fs::path& data, const fs::path& home, int in, int out) {
        ::alarm(120);  // never outlives a test that stopped asking
        for (;;) {
            const std::string command = receive(in);
            if (command.empty() || command == "quit") ::_exit(0);
            auto store = Store::open(data, home);
            std::string reply;
            if (!store) {
                reply = "open: " + store.error().text();
            } else if (command == "list") {
                reply = store->list_text().value_or("list failed");
            } else if (command.starts_with("add ")) {
                auto e = store->add(item_at(command.substr(4)), 30);
                reply = e ? e->id : e.error().text();
            } else if (command == "purge_all") {
                auto freed = store->purge_all();
                reply = freed ? std::to_string(*freed) : freed.error().text();
            }
            if (!send(out, reply + "\n")) ::_exit(1);
        }
    }

    pid_t pid_ = -1;
    int to_ = -1;
    int from_ = -1;
};

std::string listed(const std::vector<Entry>& entries) {
    return *sc::quarantine::to_json_text(entries);
}

// Waits for the wall clock's next whole second, so that what follows happens within one second
// unless the machine stalls (a stall only makes the round less searching, never fail).
void at_next_second() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto next = std::chrono::ceil<std::chrono::seconds>(now);
    std::this_thread::sleep_for(next - now);
}

// The index lists each entry whose item lies in the quarantine once, and every entry folder and
// record on disk belongs to a listed entry.
void expect_index_is_the_disk(const fs::path& root) {
    const auto entries =
        sc::quarantine::records::parse_index(sorvane_test::read_text(root / "index.json"));
    ASSERT_TRUE(entries);
    std::multiset<std::string> ids;
    for (const Entry& e : *entries) {
        ids.insert(e.id);
        EXPECT_TRUE(fs::exists(fs::symlink_status(e.stored_path))) << e.stored_path;
    }
    std::multiset<std::string> folders, records;
    for (const auto& de : fs::directory_iterator(root)) {
        const std::string n = de.path().filename().string();
        if (!n.starts_with('.') && !n.starts_with("index.")) folders.insert(n);
    }
    for (const auto& de : fs::directory_iterator(root / ".records")) {
        const std::string n = de.path().filename().string();
        records.insert(n.substr(0, n.size() - std::string(".json").size()));
    }
    EXPECT_EQ(folders, ids);
    EXPECT_EQ(records, ids);
}

// This process (copy B) cleans, restores and cleans again while copy A, which looked at the
// index in between, lists, cleans and purges.
void two_copies_within_one_second(const fs::path& home, const fs::path& data) {
    const fs::path caches = make_dir(home / "Library/Caches");
    const auto b = [&] { return *Store::open(data, home); };
    const fs::path root = b().root;
    Copy a(data, home);
    // Files of one size whose names are of one length, made beforehand: each index of one entry
    // is as large as the other, and the inode numbers the store frees are the next ones given.
    const fs::path first = write_file(caches / "a.tmp", 10);
    const fs::path second = write_file(caches / "b.tmp", 10);
    const fs::path third = write_file(caches / "c.tmp", 10);

    // A lists an entry that B then restores, before B cleans another.
    at_next_second();
    auto ea = b().add(item_at(first), 30);
    ASSERT_TRUE(ea) << ea.error().text();
    EXPECT_EQ(a.ask("list"), listed({*ea}));
    ASSERT_TRUE(b().restore(ea->id));
    auto eb = b().add(item_at(second), 30);
    ASSERT_TRUE(eb) << eb.error().text();
    EXPECT_EQ(a.ask("list"), listed({*eb}));
    // A's cleanup starts from the index as B left it.
    const std::string ec = a.ask("add " + third.string());
    const auto both = b().list();
    ASSERT_EQ(both.size(), 2u) << listed(both);
    EXPECT_EQ(both[0], *eb);
    EXPECT_EQ(both[1].id, ec);
    expect_index_is_the_disk(root);
    EXPECT_TRUE(fs::exists(first));

    // A's purge removes what B cleaned after A last looked.
    ASSERT_EQ(b().purge_all(), 2 * 4096u);
    write_file(second, 10);
    at_next_second();
    ea = b().add(item_at(first), 30);
    ASSERT_TRUE(ea) << ea.error().text();
    EXPECT_EQ(a.ask("list"), listed({*ea}));
    ASSERT_TRUE(b().restore(ea->id));
    eb = b().add(item_at(second), 30);
    ASSERT_TRUE(eb) << eb.error().text();
    EXPECT_EQ(a.ask("purge_all"), "4096");
    EXPECT_EQ(a.ask("list"), "[]");
    EXPECT_FALSE(fs::exists(eb->stored_path));
    expect_index_is_the_disk(root);
    EXPECT_TRUE(fs::exists(first));
}

TEST(QuarantineCopies, StatesThatTellFilesApartBySizeAloneNeverStandForAnotherCopysIndex) {
    TempDir tmp;
    sc::quarantine::force_coarse_file_states(true);
    two_copies_within_one_second(make_dir(tmp / "home"), tmp / "data");
    sc::quarantine::force_coarse_file_states(false);
}

// Drops what this process remembers of the quarantine in `data`, as a new process starts
// without it: the process keeps the cache of the last quarantine folder opened only.
void as_a_new_process(const fs::path& data, const fs::path& home) {
    ASSERT_TRUE(Store::open(data.parent_path() / "elsewhere", home));
}

// What a copy stopped between an item's move and the index's write leaves: the item in its
// entry folder and its record, made by hand so that neither the index nor the lock file changes.
Entry plant_unlisted_entry(const fs::path& root, const fs::path& home) {
    Entry e;
    e.id = "0badc0ffee00";
    e.original_path = home / "Library/Caches/left";
    e.stored_path = root / e.id / "left";
    e.label = "Cache";
    e.rule_id = "caches";
    e.size_bytes = 4096;
    e.quarantined_at = 1'700'000'000;
    e.expires_at = 1'702'592'000;
    write_file(e.stored_path, 10);
    sorvane_test::write_text(root / ".records" / (e.id + ".json"),
                             *sc::quarantine::records::record_text(e));
    return e;
}

// Another copy stopped halfway through a cleanup (killed after its first items moved, before
// its index was written) leaves items that only their records list. This copy had left the store
// in order and its index file is unchanged, so its next opening may skip the full check only if
// it can tell that no other copy has touched the store since: with file states that tell files
// apart by size alone, the folders look unchanged too. The same holds for a new process, which
// finds the seal this copy left in the lock file.
void stopped_halfway(bool checked_by_a_new_process) {
    TempDir tmp;
    sc::quarantine::force_coarse_file_states(true);
    const fs::path home = make_dir(tmp / "home"), data = tmp / "data";
    const fs::path caches = make_dir(home / "Library/Caches");
    const Store store = *Store::open(data, home);
    ASSERT_TRUE(store.add(item_at(write_file(caches / "first", 10)), 30));
    ASSERT_TRUE(Store::open(data, home));  // looks through the store and finds it in order
    std::vector<FoundItem> items;
    for (int i = 0; i < 3000; ++i) {
        const fs::path p = caches / ("item" + std::to_string(i));
        std::ofstream(p) << "x";
        items.push_back(item_at(p));
    }

    const pid_t pid = sorvane_test::fork_alone();
    if (pid == 0) {
        ::alarm(120);
        if (auto other = Store::open(data, home)) other->add_all(items, 30);
        ::_exit(0);
    }
    // Stopped once a few of its items have moved.
    const auto moved = [&] {
        std::size_t n = 0;
        for (const auto& de : fs::directory_iterator(store.root)) {
            const std::string name = de.path().filename().string();
            n += !name.starts_with('.') && !name.starts_with("index.") ? 1 : 0;
        }
        return n - 1;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (moved() < 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    const auto index =
        sc::quarantine::records::parse_index(sorvane_test::read_text(store.root / "index.json"));
    ASSERT_TRUE(index && index->size() == 1u) << "the other copy was not stopped halfway";
    ASSERT_GE(moved(), 3u);

    if (checked_by_a_new_process) as_a_new_process(data, home);
    const auto listed = Store::open(data, home)->list();
    EXPECT_EQ(listed.size(), 1 + moved());
    expect_index_is_the_disk(store.root);
    sc::quarantine::force_coarse_file_states(false);
}

TEST(QuarantineCopies, WhatAnotherCopyStoppedHalfwayLeftIsListedAtTheNextOpening) {
    stopped_halfway(false);
}

TEST(QuarantineCopies, WhatAnotherCopyStoppedHalfwayLeftIsListedByANewProcess) {
    stopped_halfway(true);
}

// A new process skips the opening's full check only while the lock file holds the seal that the
// last session left with the store in order, and the folders and the index look as it says: a
// leftover made since by anything that leaves no new mark is found only when the folders show
// it (file states that tell files apart by size alone hide it), a damaged seal or another copy's
// mark always send the opening through the whole store.
TEST(QuarantineCopies, ANewProcessTrustsTheSealOnlyWhileItHolds) {
    struct Case {
        const char* name;
        bool coarse;  // file states that hide the planted leftover
        std::string (*lock_text)(const std::string& sealed);
        bool found;
    };
    const Case cases[] = {
        {"sealed, folders alike", true, [](const std::string& t) { return t; }, false},
        {"sealed, folders changed", false, [](const std::string& t) { return t; }, true},
        {"seal damaged", true,
         [](const std::string& t) {
             std::string out = t;
             out[out.size() - 3] = out[out.size() - 3] == '1' ? '2' : '1';
             return out;
         },
         true},
        {"seal cut short", true, [](const std::string& t) { return t.substr(0, t.size() - 1); },
         true},
        {"another copy's mark", true, [](const std::string&) { return std::string("1-2-3"); },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        sc::quarantine::force_coarse_file_states(c.coarse);
        const fs::path home = make_dir(tmp / "home"), data = tmp / "data";
        const Store store = *Store::open(data, home);
        const auto kept = store.add(item_at(write_file(home / "Library/Caches/kept", 10)), 30);
        ASSERT_TRUE(kept);
        ASSERT_TRUE(Store::open(data, home));  // looks through the store and finds it in order
        const fs::path lock = store.root / "index.lock";
        const std::string sealed = sorvane_test::read_text(lock);
        ASSERT_NE(sealed.find("\nin order "), std::string::npos) << sealed;

        const Entry left = plant_unlisted_entry(store.root, home);
        sorvane_test::write_text(lock, c.lock_text(sealed));
        as_a_new_process(data, home);
        const auto listed = Store::open(data, home)->list();
        sc::quarantine::force_coarse_file_states(false);
        std::vector<Entry> expected{*kept};
        if (c.found) expected.push_back(left);
        EXPECT_EQ(listed, expected);
        if (c.found) expect_index_is_the_disk(store.root);
    }
}

// An ext4 file system with 128-byte inodes (whole-second times), made in an image and mounted
// for the length of a test, undone when it goes away.
class WholeSecondVolume {
  public:
    explicit WholeSecondVolume(const fs::path& dir) : image_(dir / "volume.img"), at_(dir / "mnt") {
        make_dir(at_);
        const std::string make = "truncate -s 64M '" + image_.string() +
                                 "' && mkfs.ext4 -q -F -I 128 '" + image_.string() +
                                 "' >/dev/null 2>&1";
        if (std::system(make.c_str()) != 0) {
            why_ = "mkfs.ext4 -I 128 failed or is missing";
            return;
        }
        const std::string mount =
            "mount -o loop '" + image_.string() + "' '" + at_.string() + "' >/dev/null 2>&1";
        if (std::system(mount.c_str()) != 0)
            why_ = "mount -o loop refused (needs root and loop devices)";
    }
    // Detached lazily: this process's store keeps the index it last read open, and the volume
    // goes once that is let go.
    ~WholeSecondVolume() {
        if (why_.empty()) std::system(("umount -l '" + at_.string() + "'").c_str());
    }
    WholeSecondVolume(const WholeSecondVolume&) = delete;
    WholeSecondVolume& operator=(const WholeSecondVolume&) = delete;

    bool ok() const { return why_.empty(); }
    const std::string& why() const { return why_; }
    const fs::path& path() const { return at_; }

  private:
    fs::path image_, at_;
    std::string why_;
};

TEST(QuarantineCopies, OnAFileSystemOfWholeSecondsAndReusedInodesEachCopyListsTheIndex) {
    TempDir tmp;
    WholeSecondVolume volume(tmp.path());
    if (!volume.ok()) GTEST_SKIP() << "no ext4 volume of whole seconds here: " << volume.why();
    two_copies_within_one_second(make_dir(volume.path() / "home"), volume.path() / "data");
}

}  // namespace
