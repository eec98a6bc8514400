// The parallel walk of one folder tree on the TBB pool (not part of the public interface): the
// allocated size of a tree (disk::dir_size, the map's folder entries) and the protected total's
// walks below the stale-project search are this walk with different choices of what to enter
// and which files to count.
//
// How it walks:
// - Each folder is listed once. Regular files the policy wants are sized with fstatat relative
//   to the open folder; the listing's type spares a status read for everything else.
// - A folder's subfolders are opened relative to its open handle, never by a path from the
//   root: the last one on the same thread (a chain of folders costs one open per level, however
//   deep it goes), the others in tasks of the pool. While such tasks wait, the folder keeps its
//   handle, within a budget of held handles for the whole process (kHeldPerThread per pool
//   thread); past the budget, a task opens its folder by the path from the nearest ancestor
//   that still holds one (the start always does, until the walk ends).
// - Symbolic links below the start are never followed (O_NOFOLLOW on every open).
// - Every error counts 0: a folder that cannot be opened or listed adds nothing below it.
//
// Thread safety: a walk may run on any thread, also inside pool tasks; it isolates its own tasks,
// so the waiting caller never picks up unrelated work.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_group.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "file_system.hpp"

namespace sorvane_core::detail {

// Folder handles held for waiting subfolders, per pool thread.
inline constexpr int kHeldPerThread = 8;

// The handles held by all walks of the process.
class HeldHandles {
  public:
    // Takes one place when the budget allows.
    static bool try_take();
    // Takes one place whatever the budget (the start of a walk always holds its handle).
    static void take() { count_.fetch_add(1, std::memory_order_relaxed); }
    static void give_back() { count_.fetch_sub(1, std::memory_order_relaxed); }

  private:
    static std::atomic<int> count_;
};

// A folder of a running walk that has subfolders: how its descendants find their path, and,
// while `waiting` is above 0, the open handle they may open relative to.
struct WalkNode {
    std::shared_ptr<const WalkNode> parent;  // null for the start
    std::string name;                        // the name in the parent; the path for the start
    int held = -1;                           // closed when `waiting` drops to 0
    mutable std::atomic<int> waiting{0};

    WalkNode(std::shared_ptr<const WalkNode> p, std::string n)
        : parent(std::move(p)), name(std::move(n)) {}
    WalkNode(const WalkNode&) = delete;
    WalkNode& operator=(const WalkNode&) = delete;
    // Releases the chain of ancestors that only this node kept, one by one: a chain thousands
    // of folders deep must not be released by as many nested destructor calls.
    ~WalkNode();

    // Keeps `held` open for one more use; false when it is already closed (or never held).
    bool pin() const {
        int w = waiting.load(std::memory_order_acquire);
        while (w > 0) {
            if (waiting.compare_exchange_weak(w, w + 1, std::memory_order_acq_rel)) return true;
        }
        return false;
    }
    // Ends one use; the last one closes the handle.
    void unpin() const {
        if (waiting.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            ::close(held);
            HeldHandles::give_back();
        }
    }
};

// The path text of an entry `name` of the folder `folder` inside `parent` (null for the start,
// whose `folder` is then the start's path).
std::string walk_path(const WalkNode* parent, std::string_view folder, std::string_view name);

// Opens the subfolder `name` of the folder `parent` stands for: relative to its handle when it
// holds one for this task (`counted`: the task is one of those `waiting` counts), else by the
// path from the nearest ancestor that still holds one.
std::expected<Folder, OsError> open_waiting(const WalkNode& parent, const std::string& name,
                                            bool counted);

// What a walk enters and counts. A policy has two const members, both given an entry's name and
// a callable that makes the entry's path text (costly: call it only when the name asks for it):
//   bool enter(std::string_view name, const MakePath&)  -- walk into this subfolder?
//   bool count(std::string_view name, const MakePath&)  -- size this regular file?
template <class Policy>
class TreeWalk {
  public:
    TreeWalk(const Policy& policy, tbb::task_group& tasks) : policy_(policy), tasks_(tasks) {}

    // Walks the folder `dir` (already open) named `name` in `parent` (null: the start, `name`
    // its path), then its subfolders: the last one here, the others as tasks. Given `start`,
    // the folder is the walk's start: it keeps its handle (when it has subfolders) and one use
    // of it for the caller, who ends that use (`unpin`) once every task is done.
    // The bytes counted go to `sum`.
    void run(std::shared_ptr<const WalkNode> parent, std::string name, Folder dir,
             std::atomic<std::uint64_t>& sum, std::shared_ptr<const WalkNode>* start = nullptr) {
        std::vector<std::string> subdirs;
        for (;;) {
            subdirs.clear();
            const std::uint64_t own = list(parent.get(), name, dir, subdirs);
            if (own != 0) sum.fetch_add(own, std::memory_order_relaxed);
            if (subdirs.empty()) return;

            auto node = std::make_shared<WalkNode>(std::move(parent), std::move(name));
            std::string last = std::move(subdirs.back());
            subdirs.pop_back();
            auto next = Folder::open_in(dir.fd(), last.c_str(), Links::refuse);
            bool hold = false;
            int uses = static_cast<int>(subdirs.size());
            if (start != nullptr) {
                HeldHandles::take();
                hold = true;
                ++uses;
            } else {
                hold = !subdirs.empty() && HeldHandles::try_take();
            }
            if (hold) {
                node->held = dir.take_fd().release();
                if (node->held < 0) {  // no handle to keep after all (none to spare)
                    HeldHandles::give_back();
                    hold = false;
                } else {
                    node->waiting.store(uses, std::memory_order_release);
                }
            }
            dir.close();
            std::shared_ptr<const WalkNode> shared = std::move(node);
            if (start != nullptr) {
                *start = shared;
                start = nullptr;
            }
            for (std::string& s : subdirs) {
                tasks_.run([this, shared, hold, n = std::move(s), &sum] {
                    auto d = open_waiting(*shared, n, hold);
                    if (d) run(shared, n, std::move(*d), sum);
                });
            }
            if (!next) return;
            parent = std::move(shared);
            name = std::move(last);
            dir = std::move(*next);
        }
    }

  private:
    // Lists one folder: the bytes of the files counted, the subfolders to enter in `subdirs`.
    std::uint64_t list(const WalkNode* parent, const std::string& folder, Folder& dir,
                       std::vector<std::string>& subdirs) const {
        const int dfd = dir.fd();
        std::uint64_t sum = 0;
        // The policy's questions about one entry, asked only where its answer matters (the
        // name's length is measured only then: most entries are files a policy counts whatever
        // their name).
        const auto counts = [&](const char* n) {
            const std::string_view name(n);
            return policy_.count(name, [&] { return walk_path(parent, folder, name); });
        };
        const auto enters = [&](const char* n) {
            const std::string_view name(n);
            return policy_.enter(name, [&] { return walk_path(parent, folder, name); });
        };
        while (const DirEntry* e = dir.next()) {
            const char* n = e->d_name;
            const unsigned char type = e->d_type;
            if (type == DT_REG || type == DT_UNKNOWN) {
                if (type == DT_REG && !counts(n)) continue;
                struct stat st;  // filled by the call; read only when it succeeds
                if (::fstatat(dfd, n, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
                if (S_ISREG(st.st_mode)) {
                    if (type == DT_REG || counts(n)) sum += allocated_bytes(st);
                    continue;
                }
                if (!S_ISDIR(st.st_mode)) continue;
            } else if (type != DT_DIR) {
                continue;  // links, devices, pipes, sockets add nothing
            }
            if (enters(n)) subdirs.emplace_back(n);
        }
        return sum;
    }

    const Policy& policy_;
    tbb::task_group& tasks_;
};

// The bytes the policy counts in the tree of the open folder `start`, whose path text is
// `start_path`. Blocks until the whole tree is walked.
template <class Policy>
std::uint64_t tree_sum(Folder start, std::string start_path, const Policy& policy) {
    std::atomic<std::uint64_t> total{0};
    tbb::this_task_arena::isolate([&] {
        tbb::task_group tasks;
        TreeWalk<Policy> walk(policy, tasks);
        std::shared_ptr<const WalkNode> first;
        walk.run(nullptr, std::move(start_path), std::move(start), total, &first);
        tasks.wait();
        if (first) first->unpin();
    });
    return total.load();
}

// The bytes the policy counts in the trees of several subfolders of the open folder `dirfd`
// (whose path text is `folder_path`), by name, one count per name (0 for one that cannot be
// opened, or is a link by now). The walks share one group of tasks, so every thread helps with
// whichever tree is left; `dirfd` stays the caller's, open until the call returns.
template <class Policy>
std::vector<std::uint64_t> tree_sums_in(int dirfd, std::string folder_path,
                                        const std::vector<std::string>& names,
                                        const Policy& policy) {
    std::vector<std::atomic<std::uint64_t>> sums(names.size());
    // The folder stands for the parent of every tree: descendants may open relative to it
    // when their own ancestors hold no handle. One use of it is kept for the whole call, so it
    // is never closed here.
    auto folder = std::make_shared<WalkNode>(nullptr, std::move(folder_path));
    folder->held = dirfd;
    folder->waiting.store(1);
    tbb::this_task_arena::isolate([&] {
        tbb::task_group tasks;
        TreeWalk<Policy> walk(policy, tasks);
        for (std::size_t i = 0; i < names.size(); ++i) {
            tasks.run([&, i] {
                auto dir = Folder::open_in(dirfd, names[i].c_str(), Links::refuse);
                if (dir) walk.run(folder, names[i], std::move(*dir), sums[i]);
            });
        }
        tasks.wait();
    });
    std::vector<std::uint64_t> out(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) out[i] = sums[i].load();
    return out;
}

// Every regular file, every subfolder: the allocated size of the tree.
struct AllFiles {
    template <class MakePath>
    bool enter(std::string_view, const MakePath&) const {
        return true;
    }
    template <class MakePath>
    bool count(std::string_view, const MakePath&) const {
        return true;
    }
};

}  // namespace sorvane_core::detail
