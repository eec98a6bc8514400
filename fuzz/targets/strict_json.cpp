// Fuzz target of the strict JSON reader against nlohmann's own SAX parser, on any bytes: the
// strict reader hands its handler the same values in the same order up to where either stops,
// refuses what nlohmann's parser refuses and reads whole what it reads whole (texts that begin
// with a byte-order mark or nest past the bound aside, which the strict reader refuses); every
// event ends just past the byte that closes it; a text read with repeated keys refused is one
// that nlohmann's parser reads to the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sorvane_strict_json/strict_json.hpp"

namespace {

using namespace sorvane_strict_json;

void check(bool ok) {
    if (!ok) std::abort();
}

// A tree whose every event is checked against the text at the place it says it ends.
class Placed final : public Tree {
  public:
    explicit Placed(std::string_view text) : text_(text) {}

    bool null() override { return last("l") && Tree::null(); }
    bool boolean(bool v) override { return last("e") && Tree::boolean(v); }
    bool number_integer(number_integer_t v) override {
        return last("0123456789") && Tree::number_integer(v);
    }
    bool number_unsigned(number_unsigned_t v) override {
        return last("0123456789") && Tree::number_unsigned(v);
    }
    bool number_float(number_float_t v, const string_t& s) override {
        return last("0123456789") && Tree::number_float(v, s);
    }
    bool string(string_t& v) override { return last("\"") && Tree::string(v); }
    bool start_object(std::size_t n) override { return last("{") && Tree::start_object(n); }
    bool end_object() override { return last("}") && Tree::end_object(); }
    bool start_array(std::size_t n) override { return last("[") && Tree::start_array(n); }
    bool end_array() override { return last("]") && Tree::end_array(); }

  private:
    // The byte just before end() is one of `bytes`.
    bool last(std::string_view bytes) const {
        check(end() > 0 && end() <= text_.size());
        check(bytes.find(text_[end() - 1]) != std::string_view::npos);
        return true;
    }
    std::string_view text_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    Placed strict(bytes);
    const auto fault = read(bytes, strict, RepeatedKeys::last_holds);
    if (fault) check(fault->at <= bytes.size() && !fault->what.empty());
    Tree plain;
    const bool whole = Json::sax_parse(bytes, &plain);
    if (bytes.starts_with("\xEF\xBB\xBF") || (fault && fault->what == kRecursionLimit)) return 0;
    check(whole == !fault.has_value());
    check(strict.value() == plain.value());
    if (const auto refusing = parse(bytes)) check(whole && *refusing == plain.value());
    return 0;
}
