// The health check. The per-file tests of steps 1 and 2 start child processes and run in
// parallel on the TBB pool; everything else runs on the caller's thread. Results are sorted
// before issues are made, so the output does not depend on scheduling.
#include "sorvane_core/health.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <utility>

#include <tbb/parallel_for.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "file_system.hpp"
#include "health_steps.hpp"
#include "sorvane_core/disk.hpp"
#include "sorvane_core/fmt.hpp"
#include "sorvane_core/paths.hpp"
#include "sorvane_core/procs.hpp"
#include "sorvane_core/text.hpp"
#include "sorvane_core/walk.hpp"

namespace sorvane_core::health {

namespace fs = std::filesystem;

namespace {

// User-facing texts. Each {} is filled in order by text::fill, which check and examine_agent call
// with one value per brace.
constexpr const char* kCorruptPrefTitle = "Preferência corrompida: {}";
constexpr const char* kCorruptPrefDetail =
    "O arquivo está danificado e pode causar erros no app. Vai para a quarentena e o app cria um "
    "novo.";
constexpr const char* kAgentTitle = "Item de inicialização quebrado: {}";
constexpr const char* kAgentDamagedDetail =
    "O arquivo está corrompido e o macOS registra erro ao iniciar. Vai para a quarentena.";
constexpr const char* kAgentGoneDetail =
    "Inicia {}, que não existe mais (app desinstalado). Vai para a quarentena.";
constexpr const char* kLowDiskTitle = "Pouco espaço livre: {}";
constexpr const char* kLowDiskDetail =
    "O computador fica lento e instável com o disco quase cheio. Libere espaço (a limpeza ajuda) "
    "ou mova arquivos grandes.";
constexpr const char* kCrashTitle = "{} travou {} vezes em 30 dias";
constexpr const char* kCrashDetail =
    "Atualize ou reinstale o app. Se continuar, apague as preferências dele em Modo avançado.";

// The disk is low when fewer than kLowDiskBytes are free or free/total falls below kLowDiskRatio.
// For example, 40 GB free of 500 GB gives 0.08, which is low, while 300 GB free of 2 TB gives
// 0.15, which is not.
constexpr std::uint64_t kLowDiskBytes = 10'000'000'000ULL;
constexpr double kLowDiskRatio = 0.1;
// 2'592'000 seconds is 30 × 86'400, the thirty days named in kCrashTitle. An app needs at least
// kCrashMinCount recent reports, and at most kCrashMaxIssues apps are reported.
constexpr auto kCrashWindow = std::chrono::seconds(2'592'000);
constexpr std::uint32_t kCrashMinCount = 3;
constexpr std::size_t kCrashMaxIssues = 3;

// `plutil -convert json -o - -- path`: its standard output when it exited with status 0.
std::optional<std::string> plutil_json(const fs::path& plutil, const fs::path& path) {
    // The "--" makes a path starting with '-' a file name. Input comes from /dev/null and only
    // standard output is kept. A tool that cannot start or exits non-zero gives none.
    auto r = procs::run({plutil.native(), "-convert", "json", "-o", "-", "--", path.native()},
                        {.null_input = true, .capture_output = true});
    if (!r || !r->exited_ok) return std::nullopt;
    return std::move(r->output);
}

// The program a launch agent starts, from the tool's JSON rendering of it.
std::optional<std::string> agent_program(const std::string& json_text) {
    // Parsed without exceptions, so bad JSON comes back discarded and gives none. "Program" wins;
    // otherwise the first of "ProgramArguments" is used, so ["/usr/bin/tool", "-x"] gives
    // "/usr/bin/tool". A non-string value gives none.
    const auto doc = nlohmann::json::parse(json_text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
    if (auto it = doc.find("Program"); it != doc.end() && it->is_string()) {
        return it->get<std::string>();
    }
    if (auto it = doc.find("ProgramArguments");
        it != doc.end() && it->is_array() && !it->empty() && it->front().is_string()) {
        return it->front().get<std::string>();
    }
    return std::nullopt;
}

// Whether this process can open the file for reading. A file the tool is refused is not a
// damaged file: only one that was read and failed to parse is reported.
bool readable(const fs::path& path) {
    // O_NOFOLLOW makes a link in the last place fail to open, and O_NONBLOCK keeps a FIFO from
    // blocking the open. The descriptor closes on return.
    detail::Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    return fd.ok();
}

// Examines one launch agent: (detail) when it must be reported.
std::optional<std::string> examine_agent(const fs::path& plutil, const fs::path& path) {
    // The order matters. An unreadable file gives nothing, and a lint failure gives the damaged
    // text. Only a well-formed file is converted to find its program. A program that is empty,
    // relative or under /Volumes is never reported as gone.
    if (!readable(path)) return std::nullopt;
    if (!plutil_ok(plutil, path)) return std::string(kAgentDamagedDetail);
    const auto out = plutil_json(plutil, path);
    if (!out) return std::nullopt;
    const auto program = agent_program(*out);
    if (!program || program->empty() || (*program)[0] != '/') return std::nullopt;
    if (paths::is_under(fs::path(*program), "/Volumes")) return std::nullopt;
    // Gone only when the system says nothing is there; a program in a folder this process
    // may not search (EACCES) or behind a loop of links is not known to be missing. A path
    // holding a NUL byte names nothing that can exist.
    if (!paths::has_nul(*program)) {
        struct ::stat st {};
        // stat follows links, so a link to an existing program counts as present. errno is read
        // only after stat has failed, since || stops at success.
        if (::stat(program->c_str(), &st) == 0 || (errno != ENOENT && errno != ENOTDIR))
            return std::nullopt;
    }
    return text::fill(kAgentGoneDetail, {*program});
}

// Removes Unicode white space from both ends of well-formed UTF-8 text.
std::string_view trim_unicode_space(std::string_view s) {
    // ICU's macros work on int32 offsets. Each loop stops at the first non-space or malformed
    // sequence (c < 0). The backward loop uses start as its lower bound, so it never steps back
    // into the trimmed front. For example, "  Editor " gives "Editor".
    const auto* b = reinterpret_cast<const std::uint8_t*>(s.data());
    const auto len = static_cast<std::int32_t>(s.size());
    std::int32_t start = 0;
    while (start < len) {
        std::int32_t i = start;
        UChar32 c;
        U8_NEXT(b, i, len, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        start = i;
    }
    std::int32_t end = len;
    while (end > start) {
        std::int32_t i = end;
        UChar32 c;
        U8_PREV(b, start, i, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        end = i;
    }
    return s.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

// ASCII digits only, whatever the locale.
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

std::string file_name(const fs::path& p) {
    const auto comp = detail::last_normal_component(p.native());
    return comp ? text::lossy(*comp) : std::string();
}

std::optional<std::string> app_from_report(std::string_view name) {
    // i + 5 < size keeps name[i + 4] in range and requires at least one byte after the year, so
    // "A-2025" (size 6) never matches. The first separator followed by four digits starting "20"
    // decides. "My-App-2024-01-05.ips" skips "-A" at i = 2 and cuts at i = 6, giving "My-App", and
    // "Tool_1999" keeps looking. A match with only space before it gives none without looking
    // further.
    for (std::size_t i = 0; i + 5 < name.size(); ++i) {
        if (name[i] != '-' && name[i] != '_') continue;
        if (!(is_digit(name[i + 1]) && is_digit(name[i + 2]) && is_digit(name[i + 3]) &&
              is_digit(name[i + 4]))) {
            continue;
        }
        if (name[i + 1] != '2' || name[i + 2] != '0') continue;
        const std::string_view app = trim_unicode_space(name.substr(0, i));
        if (app.empty()) return std::nullopt;
        return std::string(app);
    }
    return std::nullopt;
}

std::vector<fs::path> plists_in(const fs::path& dir) {
    std::vector<fs::path> out;
    walk::Walker w(dir, walk::Options{1, 1});
    while (w.next()) {
        if (w.is_error()) continue;
        const auto ext = detail::extension(w.name());
        if (!ext || *ext != "plist") continue;
        struct ::stat st {};
        if (!w.lstat(st) || !S_ISREG(st.st_mode)) continue;
        out.push_back(w.path());
    }
    return out;
}

bool plutil_ok(const fs::path& plutil, const fs::path& path) {
    // With no plutil at all, step 1 reports nothing and step 2 never gives the damaged text.
    auto r = procs::run({plutil.native(), "-lint", "-s", "--", path.native()});
    return !r || r->exited_ok;  // a file that cannot be examined counts as well formed
}

void push_fix(std::vector<Issue>& issues, std::vector<FoundItem>& items, std::string_view fix_id,
              std::string title, std::string detail, const fs::path& path) {
    // The id hashes fix_id and path, so the same finding gets the same id on every run and the
    // issue and its item share it. The Issue copies title and detail before they are moved into
    // the item; moving first would leave the issue's texts empty.
    std::string id = disk::short_hash(std::string(fix_id) + "|" + path.native());
    issues.push_back(Issue{id, title, detail, Severity::warning, true});
    FoundItem item;
    item.id = std::move(id);
    item.rule_id = std::string(fix_id);
    item.app = "Sistema";
    item.label = std::move(title);
    item.description = std::move(detail);
    item.cls = RiskClass::recoverable;
    item.path = path;
    item.size_bytes = disk::path_size(path);
    item.age_days = disk::age_days(path);
    items.push_back(std::move(item));
}

std::vector<fs::path> corrupt_preferences(const Env& env, const Options& opts) {
    const auto files = plists_in(env.home_dir / "Library/Preferences");
    // char rather than vector<bool>, so each task writes its own byte, where packed bits would
    // share words between threads. The sort makes the result independent of listing order.
    std::vector<char> bad(files.size(), 0);
    tbb::parallel_for(std::size_t{0}, files.size(), [&](std::size_t i) {
        bad[i] = readable(files[i]) && !plutil_ok(opts.plutil, files[i]);
    });
    std::vector<fs::path> out;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (bad[i]) out.push_back(files[i]);
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::pair<fs::path, std::string>> broken_launch_agents(const Env& env,
                                                                   const Options& opts) {
    const auto files = plists_in(env.home_dir / "Library/LaunchAgents");
    // Each task fills only its own slot, so no lock is needed. The pairs sort by path, then by
    // detail.
    std::vector<std::optional<std::string>> details(files.size());
    tbb::parallel_for(std::size_t{0}, files.size(),
                      [&](std::size_t i) { details[i] = examine_agent(opts.plutil, files[i]); });
    std::vector<std::pair<fs::path, std::string>> out;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (details[i]) out.emplace_back(files[i], std::move(*details[i]));
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<Issue> crash_issues(const Env& env, const Options& opts) {
    // opts.now, when set, fixes the clock. Only reports modified strictly after now minus 30 days
    // count. Their extension must be valid UTF-8 and is matched after lowering, so "IPS" counts.
    const auto now = opts.now.value_or(std::chrono::system_clock::now());
    const auto cutoff = now - kCrashWindow;
    std::map<std::string, std::uint32_t> counts;  // ordered by name bytes
    walk::Walker w(env.home_dir / "Library/Logs/DiagnosticReports", walk::Options{1, 1});
    while (w.next()) {
        if (w.is_error()) continue;
        const auto ext = detail::extension(w.name());
        if (!ext || !text::is_valid_utf8(*ext)) continue;
        const std::string low = text::lower(*ext);
        if (low != "ips" && low != "crash") continue;
        struct ::stat st {};
        if (!w.lstat(st) || detail::mtime_of(st) <= detail::file_time(cutoff)) continue;
        if (auto app = app_from_report(file_name(w.path()))) ++counts[*app];
    }
    std::vector<std::pair<std::string, std::uint32_t>> ranked;
    for (auto& [name, n] : counts) {
        if (n >= kCrashMinCount) ranked.emplace_back(name, n);
    }
    // The map gives byte order, and the stable sort by count keeps that order among ties. For
    // example, {A:3, B:5, C:3, D:4} ranks B, D, A and drops C as the fourth.
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    if (ranked.size() > kCrashMaxIssues) ranked.resize(kCrashMaxIssues);
    std::vector<Issue> out;
    for (const auto& [name, n] : ranked) {
        // The id hashes only the app name, so it stays the same while the count changes.
        out.push_back(Issue{"crashes-" + disk::short_hash(name),
                            text::fill(kCrashTitle, {name, std::to_string(n)}), kCrashDetail,
                            Severity::info, false});
    }
    return out;
}

Result check(const Env& env, const Options& opts) {
    Result r;
    // Issues come in step order: preferences, launch agents, low disk, then crashes. Only the
    // first two steps add fix items.
    for (const auto& path : corrupt_preferences(env, opts)) {
        push_fix(r.issues, r.fixes, kFixCorruptPreference,
                 text::fill(kCorruptPrefTitle, {file_name(path)}), kCorruptPrefDetail, path);
    }
    for (auto& [path, detail_text] : broken_launch_agents(env, opts)) {
        push_fix(r.issues, r.fixes, kFixBrokenLaunchAgent,
                 text::fill(kAgentTitle, {file_name(path)}), std::move(detail_text), path);
    }
    const std::optional<disk::VolumeUsage> vol =
        opts.volume_usage ? opts.volume_usage(env.home_dir) : disk::volume_usage(env.home_dir);
    if (vol) {
        const auto [total, avail] = *vol;
        // A total of 0 skips the ratio, which avoids dividing by zero and leaves only the byte
        // floor.
        const bool low =
            avail < kLowDiskBytes ||
            (total != 0 && static_cast<double>(avail) / static_cast<double>(total) < kLowDiskRatio);
        if (low) {
            r.issues.push_back(Issue{"low-disk-space",
                                     text::fill(kLowDiskTitle, {fmt::bytes(avail)}), kLowDiskDetail,
                                     Severity::warning, false});
        }
    }
    for (auto& issue : crash_issues(env, opts)) r.issues.push_back(std::move(issue));
    return r;
}

}  // namespace sorvane_core::health
