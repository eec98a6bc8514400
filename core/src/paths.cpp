/*
 * Splits path bytes into components and uses them to nest, compare and resolve paths. Components
 * yields "/" first for an absolute path and "." first for a path that is "." or starts with "./".
 * It then yields each name between separators, skipping empty names and later "." names.
 * components, is_under and compare all walk paths through it, so "a//b/./c" and "a/b/c" count as
 * the same. real_path refuses NUL bytes before calling realpath, and real_path_text turns its
 * failure into text.
 */
#include "sorvane_core/paths.hpp"

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "sorvane_core/text.hpp"

namespace sorvane_core::paths {
namespace {

// Walks the components of a path's bytes, one at a time, without copying them.
class Components {
  public:
    // Several leading slashes still give one "/": pos_ stays 0 and the slashes are skipped as
    // empty names. For "./a", pos_ starts at 1 so the leading dot is not yielded twice.
    explicit Components(std::string_view s) : s_(s) {
        if (!s_.empty() && s_.front() == '/') {
            pending_root_ = true;
        } else if (s_ == "." || s_.starts_with("./")) {
            pending_lead_dot_ = true;
            pos_ = 1;
        }
    }

    // The next component, or false at the end.
    bool next(std::string_view& out) {
        if (pending_root_) {
            pending_root_ = false;
            out = "/";
            return true;
        }
        if (pending_lead_dot_) {
            pending_lead_dot_ = false;
            out = ".";
            return true;
        }
        while (pos_ < s_.size()) {
            while (pos_ < s_.size() && s_[pos_] == '/') ++pos_;
            std::size_t end = s_.find('/', pos_);
            if (end == std::string_view::npos) end = s_.size();
            std::string_view name = s_.substr(pos_, end - pos_);
            pos_ = end;
            if (name.empty() || name == ".") continue;
            out = name;
            return true;
        }
        return false;
    }

  private:
    std::string_view s_;
    std::size_t pos_ = 0;
    bool pending_root_ = false;
    bool pending_lead_dot_ = false;
};

}  // namespace

std::vector<std::string_view> components(std::string_view path) {
    std::vector<std::string_view> out;
    Components parts(path);
    for (std::string_view c; parts.next(c);) out.push_back(c);
    return out;
}

// Compares component by component, so "/ab" is not under "/a". A path counts as under itself:
// is_under("/a/b", "/a/b/") is true. ".." is compared as a plain name, never resolved.
bool is_under(const std::filesystem::path& p, const std::filesystem::path& folder) {
    Components path_parts(p.native());
    Components folder_parts(folder.native());
    std::string_view a;
    std::string_view b;
    while (folder_parts.next(b)) {
        if (!path_parts.next(a) || a != b) return false;
    }
    return true;
}

bool is_utf8(const std::filesystem::path& p) {
    return text::is_valid_utf8(p.native());
}

std::expected<std::filesystem::path, OsError> real_path(const std::filesystem::path& p) {
    if (has_nul(p.native())) return std::unexpected(OsError{EINVAL});
    // realpath with a null buffer allocates its result, which the unique_ptr hands back to
    // std::free.
    const std::unique_ptr<char, decltype(&std::free)> r(::realpath(p.c_str(), nullptr), &std::free);
    if (!r) return std::unexpected(OsError{errno});
    return std::filesystem::path(r.get());
}

std::expected<std::filesystem::path, std::string> real_path_text(const std::filesystem::path& p) {
    if (has_nul(p.native())) return std::unexpected(std::string(kNulByte));
    auto r = real_path(p);
    if (!r) return std::unexpected(r.error().text());
    return std::move(*r);
}

// Ranks "/" before ".", then "..", then names, with byte order inside a rank. A path that is a
// prefix of another sorts first: "/a" against "/a/b" gives -1.
int compare(std::string_view a, std::string_view b) {
    auto rank = [](std::string_view c) { return c == "/" ? 0 : c == "." ? 1 : c == ".." ? 2 : 3; };
    Components a_parts(a);
    Components b_parts(b);
    std::string_view ca;
    std::string_view cb;
    for (;;) {
        const bool more_a = a_parts.next(ca);
        const bool more_b = b_parts.next(cb);
        if (!more_a || !more_b) return more_a == more_b ? 0 : more_a ? 1 : -1;
        const int ra = rank(ca);
        const int rb = rank(cb);
        if (ra != rb) return ra < rb ? -1 : 1;
        if (const int c = ca.compare(cb); c != 0) return c < 0 ? -1 : 1;
    }
}

}  // namespace sorvane_core::paths
