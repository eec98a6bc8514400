// Unpacking update archives: a bundle comes out whole; hostile or broken archives are refused
// without writing outside the unpack folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "bundle.hpp"
#include "files.hpp"
#include "tarball.hpp"
#include "temp_dir.hpp"
#include "unpack.hpp"

namespace sorvane_host::update {
namespace {

namespace fs = std::filesystem;
using sorvane_test::TempDir;
using ::testing::HasSubstr;
using update_testkit::Tarball;

// Runs unpack_bundle on gzip tar archives that Tarball builds in memory. A good bundle must come
// out with the same names, types, modes, contents and links. Every hostile or broken archive must
// produce a refusal text and leave the temporary folder holding nothing but the unpack folder.
// Each test unpacks into a fresh TempDir through the local unpack helper. kLimits allows 1 << 20
// unpacked bytes and 1000 entries, and the size and entry-count cases below each go one past
// these.
constexpr UnpackLimits kLimits{1 << 20, 1000};

std::expected<std::string, std::string> unpack(const fs::path& dir, const std::string& archive,
                                               const UnpackLimits& limits = kLimits) {
    // The folder is created first because open with O_DIRECTORY fails on a missing path;
    // unpack_bundle is given the target only as this descriptor, which UniqueFd holds for the
    // length of the call.
    fs::create_directories(dir);
    UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY));
    return unpack_bundle(update_testkit::bytes_of(archive), fd.get(), limits);
}

TEST(Unpack, ABundleComesOutAsItWasPacked) {
    TempDir tmp;
    const fs::path original = update_testkit::lay_out_bundle(tmp.path() / "src", "Sorvane.app");
    // Sets Resources to 0550 (no owner write) so the comparison covers a directory mode other than
    // the default, which the unpacked copy must reproduce.
    fs::permissions(original / "Contents" / "Resources",
                    fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                        fs::perms::group_exec);
    const std::string archive = Tarball().tree(original, "Sorvane.app").gzip();
    auto top = unpack(tmp.path() / "out", archive);
    ASSERT_TRUE(top.has_value()) << top.error();
    EXPECT_EQ(*top, "Sorvane.app");
    // Same names, types, permission bits and contents (times are the archive's).
    auto strip_times = [](std::string s) {
        std::string out;
        std::istringstream in(s);
        for (std::string line; std::getline(in, line);) {
            // Cuts the " mtime <value>" field out of each line: m is where the field starts, and
            // end is the space after its value (m + 7 skips " mtime "). For "x mtime 5 y", m is 1
            // and end is 9, giving "x y"; when the field is last, the rest of the line is dropped.
            const auto m = line.find(" mtime ");
            const auto end = line.find(' ', m + 7);
            out += line.substr(0, m) + (end == std::string::npos ? "" : line.substr(end)) + "\n";
        }
        return out;
    };
    EXPECT_EQ(strip_times(update_testkit::fingerprint(tmp.path() / "out" / "Sorvane.app")),
              strip_times(update_testkit::fingerprint(original)));
    // The framework's Engine entry must come back as a symlink with its relative target unchanged;
    // read_symlink throws if it is a plain file.
    EXPECT_EQ(fs::read_symlink(tmp.path() /
                               "out/Sorvane.app/Contents/Frameworks/Engine.framework/Engine"),
              "Versions/Current/Engine");
}

TEST(Unpack, GzipMembersAndBlockPaddingAreAccepted) {
    TempDir tmp;
    const std::string archive = Tarball().dir("X.app").file("X.app/a", "abc").gzip();
    // A second, empty gzip member and zero padding, as block-padding tar writers leave them.
    const std::string empty_member(
        "\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\x03\x00\x00\x00\x00\x00\x00\x00\x00\x00", 20);
    // The archive is followed by the 20-byte empty member and then 10240 zero bytes (twenty
    // 512-byte blocks); all of it must be taken as the end of the archive.
    auto top = unpack(tmp.path() / "out", archive + empty_member + std::string(10240, '\0'));
    ASSERT_TRUE(top.has_value()) << top.error();
    EXPECT_EQ(update_testkit::read_file(tmp.path() / "out/X.app/a"), "abc");
}

TEST(Unpack, LinksThatStayInsideTheBundleAreKept) {
    TempDir tmp;
    // Every link resolves inside X.app: "up" names Contents' parent, "again" climbs from MacOS to
    // the bundle root and back down, "here" starts with "./", and y is a hard link sharing x's
    // inode.
    const std::string archive = Tarball()
                                    .dir("X.app")
                                    .file("X.app/Contents/MacOS/x", "exe", 0755)
                                    .symlink("X.app/Contents/up", "..")
                                    .symlink("X.app/Contents/MacOS/again", "../../Contents/MacOS/x")
                                    .symlink("X.app/Contents/here", "./MacOS/x")
                                    .hardlink("X.app/Contents/MacOS/y", "X.app/Contents/MacOS/x")
                                    .gzip();
    auto top = unpack(tmp.path() / "out", archive);
    ASSERT_TRUE(top.has_value()) << top.error();
    EXPECT_EQ(update_testkit::read_file(tmp.path() / "out/X.app/Contents/MacOS/y"), "exe");
    // A link count of 2 shows y was made as a hard link to x, not as a second copy.
    EXPECT_EQ(fs::hard_link_count(tmp.path() / "out/X.app/Contents/MacOS/x"), 2u);
    // Masking with perms::all keeps only the permission bits, which must match the 0755 given to
    // x.
    EXPECT_EQ(fs::status(tmp.path() / "out/X.app/Contents/MacOS/x").permissions() & fs::perms::all,
              static_cast<fs::perms>(0755));
}

TEST(Unpack, HostileAndBrokenArchivesAreRefused) {
    // A valid archive around a 5000-byte file, cut short or padded below for the stream cases.
    const std::string good_gzip =
        Tarball().dir("X.app").file("X.app/a", std::string(5000, 'a')).gzip();
    struct Case {
        const char* what;
        std::string archive;
        const char* says;
    };
    // Each case pairs an archive with a fragment the refusal must contain. Link targets are
    // resolved from the link's folder and through earlier links, which is why the "r/../../etc"
    // case is refused even though r itself stays inside.
    const Case cases[] = {
        {"dot-dot", Tarball().dir("X.app").file("X.app/../../evil", "x").gzip(),
         "\"..\" component"},
        {"dot-dot first", Tarball().file("../evil", "x").gzip(), "\"..\" component"},
        {"absolute", Tarball().dir("X.app").file("/tmp/evil", "x").gzip(), "absolute name"},
        {"link escaping", Tarball().dir("X.app").symlink("X.app/Contents/l", "../../../etc").gzip(),
         "link that points outside"},
        {"absolute link", Tarball().dir("X.app").symlink("X.app/l", "/etc/passwd").gzip(),
         "link that points outside"},
        {"link climbing after descending",
         Tarball()
             .dir("X.app")
             .symlink("X.app/Contents/r", "..")
             .symlink("X.app/Contents/x", "r/../../etc")
             .gzip(),
         "link that points outside"},
        {"entry below a link",
         Tarball().dir("X.app").symlink("X.app/l", ".").file("X.app/l/f", "x").gzip(),
         "below a link"},
        {"hard link outside", Tarball().dir("X.app").hardlink("X.app/h", "/etc/passwd").gzip(),
         "absolute name"},
        {"hard link climbing", Tarball().dir("X.app").hardlink("X.app/h", "X.app/../../x").gzip(),
         "\"..\" component"},
        {"device", Tarball().dir("X.app").char_device("X.app/null").gzip(), "device file"},
        {"fifo", Tarball().dir("X.app").fifo("X.app/pipe").gzip(), "FIFO"},
        {"no bundle", Tarball().dir("Sorvane").file("Sorvane/a", "x").gzip(),
         "not an application bundle"},
        {"bundle is a file", Tarball().file("X.app", "x").gzip(), "not a folder"},
        {"empty", Tarball().gzip(), "no application bundle"},
        {"two bundles", Tarball().dir("X.app").dir("Y.app").gzip(),
         "more than one top-level entry"},
        {"bundle and more", Tarball().dir("X.app").file("README", "x").gzip(),
         "more than one top-level entry"},
        {"named twice", Tarball().dir("X.app").file("X.app/a", "1").file("X.app/a", "2").gzip(),
         "named twice"},
        {"truncated gzip", good_gzip.substr(0, good_gzip.size() / 2), "cannot be read"},
        {"gzip without its trailer", good_gzip.substr(0, good_gzip.size() - 8), "cut short"},
        {"data after the gzip stream", good_gzip + std::string(512, '\0') + "junk",
         "after the end"},
        {"not gzip", std::string("just text, not an archive at all, long enough to be looked at"),
         "cannot be read"},
        {"too large", Tarball().dir("X.app").zeros("X.app/big", (1 << 20) + 1).gzip(),
         "bytes when unpacked"},
        {"too many entries",
         [] {
             // One folder plus 1000 empty files is 1001 entries, one past kLimits' 1000.
             Tarball t;
             t.dir("X.app");
             for (int i = 0; i < 1000; ++i) t.file("X.app/f" + std::to_string(i), "");
             return t.gzip();
         }(),
         "entries"},
        {"too deep",
         [] {
             // 130 nested "/d" components below X.app give a path deeper than the unpacker allows.
             std::string name = "X.app";
             for (int i = 0; i < 130; ++i) name += "/d";
             return Tarball().file(name, "x").gzip();
         }(),
         "nested deeper"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh TempDir per case, so the check below sees only what this case's unpack wrote.
        TempDir tmp;
        auto r = unpack(tmp.path() / "out", c.archive);
        ASSERT_FALSE(r.has_value());
        EXPECT_THAT(r.error(), HasSubstr("the update archive was refused: "));
        EXPECT_THAT(r.error(), HasSubstr(c.says));
        // Refusal texts speak of links and must not use the word "symlink".
        EXPECT_THAT(r.error(), ::testing::Not(HasSubstr("symlink")));
        // Nothing was written beside the unpack folder.
        std::vector<std::string> beside;
        // Lists the TempDir itself, so any file, folder or link created next to out (as a ".." or
        // absolute name would) shows up here.
        for (const auto& e : fs::directory_iterator(tmp.path()))
            beside.push_back(e.path().filename());
        EXPECT_EQ(beside, std::vector<std::string>{"out"});
    }
}

}  // namespace
}  // namespace sorvane_host::update
