// Test helpers shared by the core's and the shell's tests: folder trees with real blocks, links,
// sparse files, modification times and folders that cannot be read (also when running as root),
// built in the temporary folder of temp_dir.hpp.
//
// Helpers throw std::runtime_error when the file system refuses a setup step, so a broken
// fixture fails the test instead of testing something else.
//
// Linking this library changes one thing for the whole test process: when it runs as root, the
// capabilities that let root ignore permission bits (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH,
// CAP_FOWNER) are dropped before main(), so a mode-000 folder is unreadable for root as well.
// Root still owns the files it creates and can chmod them back.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "sorvane_core/types.hpp"
#include "temp_dir.hpp"

namespace sorvane_test {

namespace fs = std::filesystem;

// Creates the folder and its missing parents; returns the path.
fs::path make_dir(const fs::path& p);

// Writes `size` bytes of non-zero data (creating missing parent folders) and syncs the file, so
// the file owns real blocks. Returns the path.
fs::path write_file(const fs::path& p, std::size_t size);

// Writes the given bytes (creating missing parent folders).
fs::path write_text(const fs::path& p, std::string_view content);

// Writes a program text (e.g. a shell script beginning "#!/bin/sh") that its owner may run.
fs::path write_script(const fs::path& p, std::string_view content);

// The file's whole content; empty when it cannot be read.
std::string read_text(const fs::path& p);

// The paths of the findings, in their order.
std::vector<fs::path> paths_of(const std::vector<sorvane_core::FoundItem>& items);

// A sparse file: `length` bytes long with only its last byte written, so its allocated size is
// far below its length. Returns the path.
fs::path make_sparse(const fs::path& p, std::uint64_t length);

// Creates a symbolic link at `link` holding `target` (which need not exist). Returns `link`.
fs::path make_symlink(const fs::path& target, const fs::path& link);

// Sets the path's own modification time (a link itself, not its target) to now + offset seconds;
// a positive offset lies in the future.
void set_mtime_offset(const fs::path& p, std::int64_t offset_secs);

// Sets the path's own modification time to `secs` whole seconds since the Unix epoch; false
// when the file system cannot keep that time exactly (it clamps times out of its range).
bool set_mtime_secs(const fs::path& p, std::int64_t secs);

// The Unix time of 2400-01-01 00:00:00 UTC: past the year 2262, where a nanosecond count of
// the standard clock ends.
inline constexpr std::int64_t kYear2400 = 13'569'465'600;

// 512 x the allocated blocks of the path by lstat; 0 when it cannot be read.
std::uint64_t allocated_size(const fs::path& p);

// The allocated size of a file or of the regular files of a tree, links not followed, found by
// the standard library's walk: a reference measured independently of the core.
std::uint64_t tree_allocated_size(const fs::path& p);

// The stand-in for the property-list tool (tests/tools/plutil), to pass where the real one
// would be started.
fs::path plutil_stand_in();

// Makes a folder mode 000 and checks that listing it really fails. Returns false with a reason
// when the process can still list it (e.g. root with CAP_DAC_OVERRIDE): the folder's mode is
// then restored.
bool make_unreadable(const fs::path& dir, std::string* why);

// Whether the test process runs without the capabilities that let root ignore permission bits.
bool permission_bits_apply();

// fork(), after the task scheduler's worker threads have ended: the child of a process with
// other threads inherits every lock one of them held at that moment and waits on it forever (in
// the sanitizer build, the allocator's locks taken by a worker's allocation). The child's pid,
// 0 in the child; throws std::runtime_error when the workers do not end or fork fails. The
// scheduler starts new workers when the parent next runs parallel work.
pid_t fork_alone();

// A finding of an application's cache at `p`, as the quarantine's tests add it.
sorvane_core::FoundItem item_at(const fs::path& p,
                                sorvane_core::RiskClass cls = sorvane_core::RiskClass::regenerable,
                                std::uint64_t size = 4096);

}  // namespace sorvane_test

// Makes `dir` unreadable or skips the current test with the reason.
#define SORVANE_MAKE_UNREADABLE_OR_SKIP(dir)                                     \
    do {                                                                         \
        std::string sorvane_why_;                                                \
        if (!::sorvane_test::make_unreadable((dir), &sorvane_why_)) {            \
            GTEST_SKIP() << "cannot make a folder unreadable: " << sorvane_why_; \
        }                                                                        \
    } while (0)
