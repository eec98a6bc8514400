// Stale projects, the project roots and the protected total on fixture homes.
#include <dirent.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixture.hpp"
#include "scan_steps.hpp"
#include "sorvane_core/catalog.hpp"
#include "sorvane_core/disk.hpp"
#include "sorvane_core/scan.hpp"

namespace fs = std::filesystem;
namespace scan = sorvane_core::scan;
using sorvane_core::Env;
using sorvane_core::FoundItem;
using sorvane_core::RiskClass;
using sorvane_test::paths_of;
using sorvane_test::set_mtime_offset;
using sorvane_test::write_file;

namespace {

// Seconds in one day; offsets such as -100 * kDay set a file time 100 days back, and the scan then
// reports age_days 100 for it.
constexpr std::int64_t kDay = 86'400;

// Each test gets a fresh temporary folder holding the sibling folders home and outside. Members
// are built in declaration order, so tmp_ must stay above home_ and outside_, and home_ above
// env_, or they would read unbuilt members.
class ProjectsTest : public ::testing::Test {
  protected:
    // The default threshold is 90 days. The 89-day cases below show the comparison is inclusive:
    // age 89 is stale at 89 days but not at 90, and age 0 is stale at 0 days.
    std::vector<FoundItem> stale(const std::vector<fs::path>& protected_dirs = {},
                                 std::uint64_t days = 90) {
        return scan::stale_projects(env_, protected_dirs, days);
    }
    // Only protected_dirs differs from default settings; the built-in catalog supplies the
    // regenerable locations and skip folders that the total must leave out.
    std::uint64_t protected_total(const std::vector<fs::path>& protected_dirs = {}) {
        sorvane_core::settings::Settings s;
        s.protected_dirs = protected_dirs;
        return scan::protected_total(env_, s, sorvane_core::catalog::builtin());
    }

    sorvane_test::TempDir tmp_;
    fs::path home_ = tmp_.path() / "home";
    fs::path outside_ = tmp_.path() / "outside";
    Env env_ = Env::for_home(home_);
};

// The expected list is sorted and holds each folder once. The trailing-slash copy of Movies/Proj
// collapses, the missing Gone is dropped, and Pictures is dropped because it is a file.
// Movies/Proj stays beside its parent Movies, so nesting is not removed here.
TEST_F(ProjectsTest, ProjectRootsAreSortedAndUnique) {
    for (const char* n : {"Music", "Movies", "Desktop"}) sorvane_test::make_dir(home_ / n);
    write_file(home_ / "Pictures", 10);  // a file, not a folder
    sorvane_test::make_dir(outside_ / "Arquivo");
    sorvane_test::make_dir(home_ / "Movies/Proj");
    const std::vector<fs::path> prot = {home_ / "Movies/Proj/", outside_ / "Arquivo",
                                        outside_ / "Gone",      home_ / "Pictures",
                                        home_ / "Movies/Proj",  home_ / "Movies"};
    EXPECT_EQ(scan::project_roots(env_, prot),
              (std::vector<fs::path>{home_ / "Desktop", home_ / "Movies", home_ / "Movies/Proj",
                                     home_ / "Music", outside_ / "Arquivo"}));
}

// The group is the folder around the project file, and every file in it counts: 8192 + 40960 +
// 4096 = 53248 bytes, matching dir_size.
TEST_F(ProjectsTest, StaleFolderGroupIsSizedWhole) {
    const fs::path trip = home_ / "Movies/Viagem";
    const fs::path proj = write_file(trip / "Viagem.prproj", 8192);
    write_file(trip / "clip.mov", 40960);
    write_file(trip / "notes.txt", 4096);
    set_mtime_offset(proj, -100 * kDay);

    auto items = stale();
    ASSERT_EQ(items.size(), 1u);
    const FoundItem& it = items[0];
    // The id is the short hash of "stale-project|" followed by the group's path, so the same
    // folder always gets the same id.
    EXPECT_EQ(it.id, sorvane_core::disk::short_hash("stale-project|" + trip.native()));
    EXPECT_EQ(it.rule_id, "stale-project");
    EXPECT_EQ(it.app, "Projetos");
    EXPECT_EQ(it.label, "Projeto parado: Viagem");
    EXPECT_EQ(it.description, "Sem modificação há 100 dias. Só é possível arquivar, nunca apagar.");
    EXPECT_EQ(it.cls, RiskClass::irreplaceable);
    EXPECT_EQ(it.path, trip);
    EXPECT_EQ(it.size_bytes, sorvane_core::disk::dir_size(trip));
    EXPECT_EQ(it.size_bytes, 8192u + 40960u + 4096u);
    EXPECT_EQ(it.age_days, std::optional<std::uint64_t>(100));
    EXPECT_TRUE(it.requires_closed.empty());

    // At 89 days the age falls below the default 90, so the group drops out.
    set_mtime_offset(proj, -89 * kDay);
    EXPECT_TRUE(stale().empty());
    EXPECT_EQ(stale({}, 89).size(), 1u);
}

// Times past the year 2262 do not fit the standard clock's nanosecond count; they are compared
// as the file system gives them: a project (or bundle) dated 2400 lies in the future, age 0.
TEST_F(ProjectsTest, ProjectsDatedAfter2262AreNotStale) {
    const fs::path proj = write_file(home_ / "Movies/Futuro/f.prproj", 4096);
    const fs::path bundle = home_ / "Music/Futuro.logicx";
    write_file(bundle / "data", 4096);
    if (!sorvane_test::set_mtime_secs(proj, sorvane_test::kYear2400) ||
        !sorvane_test::set_mtime_secs(bundle, sorvane_test::kYear2400)) {
        GTEST_SKIP() << "the file system cannot keep a time in the year 2400";
    }
    EXPECT_TRUE(stale().empty());
    auto items = stale({}, 0);  // with 0 days even age 0 is stale
    ASSERT_EQ(items.size(), 2u);
    for (const auto& it : items) EXPECT_EQ(it.age_days, std::optional<std::uint64_t>(0));
}

TEST_F(ProjectsTest, TheLatestProjectFileDecidesAGroupsAge) {
    const fs::path dir = home_ / "Music/Album";
    set_mtime_offset(write_file(dir / "old.als", 4096), -200 * kDay);
    set_mtime_offset(write_file(dir / "newer.als", 4096), -95 * kDay);
    set_mtime_offset(write_file(dir / "recent.wav", 4096), -1 * kDay);  // not a project file
    auto items = stale();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].age_days, std::optional<std::uint64_t>(95));

    set_mtime_offset(write_file(dir / "fresh.als", 4096), -3 * kDay);
    EXPECT_TRUE(stale().empty());
}

// With project files lying directly in a root, a single item is named after the first of them in
// directory order, not sorted order. Its size sums only the project files, 3 * 8192 = 24576, so
// big.bin is left out and the upper-case b.XCF still counts.
TEST_F(ProjectsTest, ProjectFilesDirectlyInARootGiveTheFirstFile) {
    const fs::path docs = home_ / "Documents";
    for (const char* n : {"a.blend", "b.XCF", "c.aep"}) {
        set_mtime_offset(write_file(docs / n, 8192), -120 * kDay);
    }
    write_file(docs / "big.bin", 409600);  // not a project file: not in the size
    std::vector<std::string> order;
    // Reads the folder the same way the scan does to learn which name comes first on this file
    // system.
    DIR* d = ::opendir(docs.c_str());
    while (const dirent* e = ::readdir(d)) {
        const std::string n = e->d_name;
        if (n != "." && n != ".." && n != "big.bin") order.push_back(n);
    }
    ::closedir(d);

    auto items = stale();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].path, docs / order.front());
    EXPECT_EQ(items[0].size_bytes, 3u * 8192);
    EXPECT_EQ(items[0].age_days, std::optional<std::uint64_t>(120));
}

// A bundle is dated by its own folder time and not searched, so the recent prproj inside it forms
// no group, yet its whole content (8192 + 40960) is sized. The project under Projeto.app is never
// reached, and the 10-day bundle is too young.
TEST_F(ProjectsTest, BundlesUseTheirOwnFolderTimeAndAreNotSearched) {
    const fs::path film = home_ / "Movies/Filme.FCPBUNDLE";
    write_file(film / "Ev/inner.prproj", 8192);  // recent, inside a bundle: no group
    write_file(film / "media.mov", 40960);
    set_mtime_offset(film, -150 * kDay);
    write_file(home_ / "Movies/Projeto.app/x.prproj", 4096);  // skip folder
    set_mtime_offset(home_ / "Movies/Projeto.app/x.prproj", -150 * kDay);
    const fs::path song = home_ / "Music/Song.logicx";
    write_file(song / "data", 4096);
    set_mtime_offset(song, -10 * kDay);  // a young bundle

    auto items = stale();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].path, film);
    EXPECT_EQ(items[0].label, "Projeto parado: Filme.FCPBUNDLE");
    EXPECT_EQ(items[0].size_bytes, 8192u + 40960u);
    EXPECT_EQ(items[0].age_days, std::optional<std::uint64_t>(150));
}

// Protected folders become roots even outside home. Items come in root order, so home's Movies
// comes before outside's Projetos.
TEST_F(ProjectsTest, ProtectedFoldersAreRootsWhereverTheyAre) {
    const fs::path arch = outside_ / "Projetos";
    set_mtime_offset(write_file(arch / "Old/old.drp", 4096), -365 * kDay);
    const fs::path inside = home_ / "Movies/Cliente";
    set_mtime_offset(write_file(inside / "Job/job.ptx", 4096), -365 * kDay);

    // Listed twice (once with a trailing slash), and a missing one: walked once, no message.
    auto items = stale({arch, arch.native() + "/", outside_ / "Gone"});
    // The folder listed twice and the missing one yield each item once and no extra entries.
    EXPECT_EQ(paths_of(items), (std::vector<fs::path>{inside / "Job", arch / "Old"}));

    // A protected folder inside ~/Movies is walked by both roots: the item comes twice here and
    // the pipeline's drop_nested keeps one.
    items = stale({inside});
    // Here stale_projects itself returns the duplicate; removing it is left to drop_nested.
    EXPECT_EQ(paths_of(items), (std::vector<fs::path>{inside / "Job", inside / "Job"}));
    EXPECT_EQ(scan::drop_nested(items).size(), 1u);
}

// A missing protected folder is neither walked nor counted, giving an empty list and a total of 0.
TEST_F(ProjectsTest, NothingOnDiskFindsNothing) {
    EXPECT_TRUE(stale({outside_ / "nope"}).empty());
    EXPECT_EQ(protected_total({outside_ / "nope"}), 0u);
}

// Only the raw photo and the audio file count, by allocated size, not nominal size. The text file,
// the regenerable CacheClip, the node_modules skip folder, the photo library and the symlink all
// add nothing.
TEST_F(ProjectsTest, ProtectedTotal) {
    const std::uint64_t raw =
        sorvane_test::allocated_size(write_file(home_ / "Pictures/a.CR2", 8192));
    write_file(home_ / "Pictures/readme.txt", 4096);
    write_file(home_ / "Movies/CacheClip/render.mov", 40960);  // regenerable location
    write_file(home_ / "Movies/node_modules/x.mov", 40960);    // skip folder
    write_file(home_ / "Movies/Lib.photoslibrary/x.mov", 40960);
    sorvane_test::make_symlink(home_ / "Pictures/a.CR2", home_ / "Movies/link.mov");
    const std::uint64_t audio =
        sorvane_test::allocated_size(write_file(home_ / "Music/s/a.wav", 12288));
    EXPECT_EQ(protected_total(), raw + audio);

    // A protected folder outside the creative folders adds its files; one inside a creative
    // folder is counted once although two roots cover it.
    const std::uint64_t ext =
        sorvane_test::allocated_size(write_file(outside_ / "Arquivo/clip.mxf", 16384));
    // The protected Music/s lies inside the Music root, yet its audio is counted once; only the
    // outside Arquivo adds its clip.
    EXPECT_EQ(protected_total({outside_ / "Arquivo", home_ / "Music/s"}), raw + audio + ext);
    EXPECT_EQ(protected_total({home_ / "Music/s", home_ / "Music"}), raw + audio);

    // A protected folder inside a regenerable location contributes nothing.
    EXPECT_EQ(protected_total({home_ / "Movies/CacheClip"}), raw + audio);
}

}  // namespace
