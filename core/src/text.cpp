// UTF-8 helpers: well-formedness, lossy decoding and full Unicode lower-casing (ICU, root locale).
#include "sorvane_core/text.hpp"

#include <unicode/ucasemap.h>
#include <unicode/utypes.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace sorvane_core::text {
namespace {

// Length of the well-formed UTF-8 sequence starting at s[i], or 0 when the bytes there are
// ill-formed. When ill-formed, *subpart receives the length of the maximal subpart (at least 1):
// the longest prefix of a well-formed sequence present at that position.
std::size_t sequence_len(std::string_view s, std::size_t i, std::size_t* subpart) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    *subpart = 1;
    if (b0 < 0x80) return 1;
    std::size_t need = 0;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 2;
    } else if (b0 == 0xE0) {
        need = 3;
        lo = 0xA0;
    } else if (b0 == 0xED) {
        need = 3;
        hi = 0x9F;
    } else if (b0 >= 0xE1 && b0 <= 0xEF) {
        need = 3;
    } else if (b0 == 0xF0) {
        need = 4;
        lo = 0x90;
    } else if (b0 >= 0xF1 && b0 <= 0xF3) {
        need = 4;
    } else if (b0 == 0xF4) {
        need = 4;
        hi = 0x8F;
    } else {
        return 0;  // 0x80..0xC1 and 0xF5..0xFF never start a sequence
    }
    std::size_t k = 1;
    for (; k < need; ++k) {
        if (i + k >= s.size()) break;
        const auto b = static_cast<unsigned char>(s[i + k]);
        // Only the second byte has a restricted range; the others are plain continuation bytes.
        const unsigned char l = k == 1 ? lo : 0x80;
        const unsigned char h = k == 1 ? hi : 0xBF;
        if (b < l || b > h) break;
    }
    if (k == need) return need;
    *subpart = k;
    return 0;
}

bool is_ascii(std::string_view s) {
    for (char c : s) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

struct CaseMapCloser {
    void operator()(UCaseMap* m) const { ucasemap_close(m); }
};

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    std::size_t i = 0;
    // Paths and names are nearly all ASCII: eight bytes at a time while no high bit is set.
    while (i + 8 <= bytes.size()) {
        std::uint64_t word = 0;
        std::memcpy(&word, bytes.data() + i, 8);
        if ((word & 0x8080808080808080ULL) != 0) break;
        i += 8;
    }
    while (i < bytes.size()) {
        std::size_t sub = 0;
        const std::size_t n = sequence_len(bytes, i, &sub);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string lossy(std::string_view bytes) {
    if (is_valid_utf8(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + 8);
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t sub = 0;
        const std::size_t n = sequence_len(bytes, i, &sub);
        if (n != 0) {
            out.append(bytes.substr(i, n));
            i += n;
        } else {
            out.append("\xEF\xBF\xBD");  // U+FFFD
            i += sub;
        }
    }
    return out;
}

std::string fill(std::string_view tmpl, std::initializer_list<std::string_view> args) {
    std::string out;
    auto it = args.begin();
    std::size_t i = 0;
    while (i < tmpl.size()) {
        if (tmpl.compare(i, 2, "{}") == 0 && it != args.end()) {
            out.append(*it++);
            i += 2;
        } else {
            out.push_back(tmpl[i++]);
        }
    }
    return out;
}

std::string of_path(const std::filesystem::path& p) {
    return lossy(p.native());
}

std::string lower(std::string_view s) {
    if (is_ascii(s)) {
        // The root locale maps ASCII letters only to ASCII letters; no other ASCII byte changes.
        std::string out(s);
        for (char& c : out) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return out;
    }
    const std::string in = lossy(s);
    // The case map is only read by ucasemap_utf8ToLower (it takes a const pointer), so one
    // process-wide instance is shared by all threads.
    static const std::unique_ptr<UCaseMap, CaseMapCloser> map = [] {
        UErrorCode open_err = U_ZERO_ERROR;
        std::unique_ptr<UCaseMap, CaseMapCloser> m(ucasemap_open("", 0, &open_err));
        if (U_FAILURE(open_err)) m.reset();
        return m;
    }();
    if (!map) return in;
    UErrorCode err = U_ZERO_ERROR;
    // Full lower-case mapping can grow a text (e.g. U+0130 becomes two code points); start with
    // room for some growth and retry once with the exact size ICU asks for.
    std::string out(in.size() + in.size() / 2 + 4, '\0');
    int32_t len = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()),
                                       in.data(), static_cast<int32_t>(in.size()), &err);
    if (err == U_BUFFER_OVERFLOW_ERROR) {
        err = U_ZERO_ERROR;
        out.assign(static_cast<std::size_t>(len), '\0');
        len = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()),
                                   in.data(), static_cast<int32_t>(in.size()), &err);
    }
    if (U_FAILURE(err)) return in;
    out.resize(static_cast<std::size_t>(len));
    return out;
}

}  // namespace sorvane_core::text
