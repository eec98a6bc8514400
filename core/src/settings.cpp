#include "sorvane_core/settings.hpp"

#include <fcntl.h>

#include <cerrno>
#include <limits>
#include <system_error>
#include <utility>

#include "file_system.hpp"
#include "sorvane_core/atomic_file.hpp"
#include "sorvane_core/os_error.hpp"
#include "sorvane_core/paths.hpp"
#include "sorvane_core/text.hpp"
#include "sorvane_strict_json/strict_json.hpp"

namespace sorvane_core::settings {
namespace {

// Why a save is refused while another copy of the program holds the settings' lock.
constexpr const char* kBusy =
    "outra cópia do Sorvane está salvando os ajustes; tente de novo em instantes";

std::string quoted(const std::string& s) {
    return Json(s).dump();
}

// The file's value, its own keys checked (none repeated) and the members it does not know
// skipped unread, whatever they hold.
class SettingsTree final : public sorvane_strict_json::Tree {
  public:
    bool key(string_t& k) override {
        if (depth() == 1 && k != "protected_dirs" && k != "quarantine_days") skip_value();
        return Tree::key(k);
    }
};

}  // namespace

std::optional<Settings> parse(std::string_view bytes) {
    if (!text::is_valid_utf8(bytes)) return std::nullopt;
    SettingsTree tree;
    if (sorvane_strict_json::read(bytes, tree)) return std::nullopt;
    const auto& doc = tree.value();
    if (!doc.is_object()) return std::nullopt;

    Settings s;
    if (auto it = doc.find("protected_dirs"); it != doc.end()) {
        if (!it->is_array()) return std::nullopt;
        for (const auto& v : *it) {
            if (!v.is_string()) return std::nullopt;
            s.protected_dirs.emplace_back(v.get<std::string>());
        }
    }
    if (auto it = doc.find("quarantine_days"); it != doc.end()) {
        auto days = sorvane_strict_json::unsigned_value(
            *it, std::numeric_limits<std::uint32_t>::max(), "u32");
        if (!days) return std::nullopt;
        s.quarantine_days = static_cast<std::uint32_t>(*days);
    }
    return s;
}

std::expected<std::string, std::string> file_text(const Settings& s) {
    std::string out = "{\n  \"protected_dirs\": ";
    if (s.protected_dirs.empty()) {
        out += "[]";
    } else {
        out += "[\n";
        for (std::size_t k = 0; k < s.protected_dirs.size(); ++k) {
            const std::string& p = s.protected_dirs[k].native();
            if (!text::is_valid_utf8(p)) return std::unexpected(std::string(kInvalidUtf8Path));
            out += "    " + quoted(p);
            out += k + 1 < s.protected_dirs.size() ? ",\n" : "\n";
        }
        out += "  ]";
    }
    out += ",\n  \"quarantine_days\": " + std::to_string(s.quarantine_days) + "\n}";
    if (out.size() > kMaxFileBytes) return std::unexpected(std::string(kTooLarge));
    return out;
}

std::expected<Json, std::string> to_json(const Settings& s) {
    Json dirs = Json::array();
    for (const std::filesystem::path& p : s.protected_dirs) {
        auto j = path_to_json(p);
        if (!j) return std::unexpected(j.error());
        dirs.push_back(std::move(*j));
    }
    Json out = Json::object();
    out["protected_dirs"] = std::move(dirs);
    out["quarantine_days"] = s.quarantine_days;
    return out;
}

Settings Settings::load(const std::filesystem::path& data_dir) {
    // A link at the file's place is followed (the user may keep the file elsewhere), but only a
    // regular file of a sane size is read.
    auto bytes =
        atomic_file::read(data_dir / kFileName, kMaxFileBytes, atomic_file::FinalLink::follow);
    if (!bytes) return {};
    return parse(*bytes).value_or(Settings{});
}

std::expected<void, std::string> Settings::save(const std::filesystem::path& data_dir) const {
    if (paths::has_nul(data_dir.native())) return std::unexpected(std::string(paths::kNulByte));
    std::error_code ec;
    std::filesystem::create_directories(data_dir, ec);  // 0777 before the umask
    if (ec) return std::unexpected(OsError{ec.value()}.text());

    auto content = file_text(*this);
    if (!content) return std::unexpected(content.error());

    detail::Fd dir(::open(data_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.ok()) return std::unexpected(OsError{errno}.text());
    // Saves of several processes take turns, so none of them renames another's half-written
    // temporary file into place.
    auto lock = detail::FileLock::acquire(dir.get(), kLockFileName);
    if (!lock && lock.error().code == ETIMEDOUT) return std::unexpected(std::string(kBusy));
    if (!lock) return std::unexpected(lock.error().text());
    if (auto r = atomic_file::replace_at(dir.get(), kFileName, *content); !r)
        return std::unexpected(r.error().text());
    return {};
}

}  // namespace sorvane_core::settings
