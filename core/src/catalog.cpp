/*
 * Turns catalog JSON text into a Catalog in two passes. First, the strict reader feeds a
 * TreeBuilder, which builds a Node tree in which each value records the byte offset where it ends.
 * Then read_catalog, read_rule and read_kind map that tree to records, throwing MapFault with the
 * offending node's end offset. parse catches both reader faults and mapping faults and turns the
 * offset into a line-and-column message through with_position. builtin parses the embedded text
 * once and keeps the result.
 */
#include "sorvane_core/catalog.hpp"

#include <cstddef>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "sorvane_strict_json/strict_json.hpp"
#include "sorvane_value_text/value_text.hpp"

namespace sorvane_core::catalog {
namespace detail {
// Defined in the source generated from catalog/macos.json at build time (core/embed.cmake).
extern const unsigned char kEmbeddedCatalog[];
extern const std::size_t kEmbeddedCatalogSize;
}  // namespace detail

namespace {

// ---- A JSON tree that remembers where each value ends --------------------------------------
// The reader reports faults with the line and column where the offending value ends, so the
// document is first read into this tree (the strict reader refuses repeated keys and deep
// nesting and says where each value ends), then mapped to the records.

struct Member;

// A tagged value: only the field that matches `type` carries meaning (`b`, `u`, `i`, `f`, `s`,
// `items` or `members`), and the others stay at their defaults.
struct Node {
    // Integers the reader reports through number_integer are stored as negative_int, and those
    // reported through number_unsigned as unsigned_int.
    enum class Type { null, boolean, unsigned_int, negative_int, floating, string, array, object };
    Type type = Type::null;
    bool b = false;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0.0;
    std::string s;
    std::vector<Node> items;
    std::vector<Member> members;  // a vector may name a type declared but not yet defined
    std::size_t end = 0;          // byte offset just past the value's last byte
};

struct Member {
    std::string key;
    Node value;
};

// Receives the reader's events in document order and keeps one Open frame per unfinished array or
// object. Each finished value is attached to the frame on top, or becomes the root when no frame
// is open. Every handler returns true so that reading goes on; only binary stops it.
class TreeBuilder final : public sorvane_strict_json::Handler {
  public:
    bool null() override { return attach(Node{}); }
    bool boolean(bool v) override {
        Node n;
        n.type = Node::Type::boolean;
        n.b = v;
        return attach(std::move(n));
    }
    bool number_integer(number_integer_t v) override {
        Node n;
        n.type = Node::Type::negative_int;
        n.i = v;
        return attach(std::move(n));
    }
    bool number_unsigned(number_unsigned_t v) override {
        Node n;
        n.type = Node::Type::unsigned_int;
        n.u = v;
        return attach(std::move(n));
    }
    bool number_float(number_float_t v, const string_t&) override {
        Node n;
        n.type = Node::Type::floating;
        n.f = v;
        return attach(std::move(n));
    }
    bool string(string_t& v) override {
        Node n;
        n.type = Node::Type::string;
        n.s = std::move(v);
        return attach(std::move(n));
    }
    bool binary(binary_t&) override { return false; }  // JSON text holds none
    bool start_object(std::size_t) override { return open(Node::Type::object); }
    bool start_array(std::size_t) override { return open(Node::Type::array); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    // The key waits in the top frame until the next attach moves it into a member, so each key
    // pairs with the value that follows it.
    bool key(string_t& k) override {
        stack_.back().key = std::move(k);
        return true;
    }

    // Moves the root out, so it is meaningful once, after a read that succeeded.
    Node take_root() { return std::move(root_); }

  private:
    // A container under construction, together with the key of its next member (used only when the
    // container is an object).
    struct Open {
        Node node;
        std::string key;
    };

    // The container's `end` is not set here; it is stamped when close() attaches the container, so
    // it points just past the closing bracket.
    bool open(Node::Type t) {
        stack_.push_back(Open{});
        stack_.back().node.type = t;
        return true;
    }

    bool close() {
        Node n = std::move(stack_.back().node);
        stack_.pop_back();
        return attach(std::move(n));
    }

    // Stamps the value with `end()`, the offset the reader gives for the value just finished. An
    // object member takes the pending key, which is left moved-from until the next key event.
    bool attach(Node n) {
        n.end = end();
        if (stack_.empty()) {
            root_ = std::move(n);
            return true;
        }
        Open& top = stack_.back();
        if (top.node.type == Node::Type::array) {
            top.node.items.push_back(std::move(n));
        } else {
            top.node.members.emplace_back(std::move(top.key), std::move(n));
        }
        return true;
    }

    std::vector<Open> stack_;
    Node root_;
};

// ---- Mapping the tree to the records ------------------------------------------------------

nlohmann::json as_json(const Node& n) {
    // Builds the value as nlohmann::json for error texts and for unsigned_value. Arrays and
    // objects come back empty, since only their type matters there.
    switch (n.type) {
        case Node::Type::null:
            return nullptr;
        case Node::Type::boolean:
            return n.b;
        case Node::Type::unsigned_int:
            return n.u;
        case Node::Type::negative_int:
            return n.i;
        case Node::Type::floating:
            return n.f;
        case Node::Type::string:
            return n.s;
        case Node::Type::array:
            return nlohmann::json::array();
        case Node::Type::object:
            return nlohmann::json::object();
    }
    // Reached only for a `type` outside the listed enumerators.
    return nullptr;
}

// Thrown inside the mapping only; parse() turns it into the error value.
struct MapFault {
    // The message, without its position.
    std::string what;
    // The byte offset used for the line and column, normally a node's `end`.
    std::size_t at;
};

// The error is placed at the end of the value that had the wrong type.
[[noreturn]] void invalid_type(const Node& n, std::string_view expected) {
    throw MapFault{sorvane_value_text::invalid_type(as_json(n), expected), n.end};
}

std::string read_text(const Node& n) {
    if (n.type != Node::Type::string) invalid_type(n, "a string");
    return n.s;
}

// The elements are checked in order, so the first one that is not a string is reported, at its own
// end.
std::vector<std::string> read_text_list(const Node& n) {
    if (n.type != Node::Type::array) invalid_type(n, "a sequence");
    std::vector<std::string> out;
    out.reserve(n.items.size());
    for (const Node& item : n.items) out.push_back(read_text(item));
    return out;
}

// Range and type checks are left to unsigned_value; its error text becomes the fault, placed at
// the node's end.
std::uint64_t read_unsigned(const Node& n, std::string_view type_name, std::uint64_t max) {
    auto v = sorvane_strict_json::unsigned_value(as_json(n), max, type_name);
    if (!v) throw MapFault{std::move(v.error()), n.end};
    return *v;
}

std::uint64_t read_uint64(const Node& n) {
    return read_unsigned(n, "u64", std::numeric_limits<std::uint64_t>::max());
}

// The maximum is that of size_t, so the cast below can never truncate.
std::size_t read_size(const Node& n) {
    return static_cast<std::size_t>(
        read_unsigned(n, "usize", std::numeric_limits<std::size_t>::max()));
}

// The members of one object, looked up by name; each key occurs once (the tree refused
// repeated keys).
class Fields {
  public:
    // Holds a reference only, so the object node must outlive the Fields. Lookups scan the members
    // in order.
    explicit Fields(const Node& obj) : obj_(obj) {}
    const Node* find(std::string_view key) const {
        for (const auto& [k, v] : obj_.members) {
            if (k == key) return &v;
        }
        return nullptr;
    }
    // A missing field is reported at the end of the enclosing object, that is at its closing
    // brace.
    const Node& need(std::string_view key) const {
        const Node* n = find(key);
        if (n == nullptr) throw MapFault{"missing field `" + std::string(key) + "`", obj_.end};
        return *n;
    }

  private:
    const Node& obj_;
};

// The "kind" tag selects the variant, and each branch reads its required fields in a fixed order,
// so the first missing one in that order is named. A missing tag is reported at the rule's end,
// and an unknown tag at the tag's end. Keys that the chosen kind does not read are ignored.
Kind read_kind(const Fields& f, const Node& rule) {
    const Node* tag = f.find("kind");
    if (tag == nullptr) throw MapFault{"missing field `kind`", rule.end};
    if (tag->type != Node::Type::string) invalid_type(*tag, "variant identifier");
    const std::string& name = tag->s;
    // Optional list fields: when the key is absent, the list is empty.
    auto texts_or_empty = [&](std::string_view key) {
        const Node* n = f.find(key);
        return n == nullptr ? std::vector<std::string>{} : read_text_list(*n);
    };
    if (name == "paths") {
        return Paths{read_text_list(f.need("paths"))};
    }
    if (name == "children_of") {
        ChildrenOf k;
        k.path = read_text(f.need("path"));
        k.min_bytes = read_uint64(f.need("min_bytes"));
        k.skip_prefixes = texts_or_empty("skip_prefixes");
        return k;
    }
    if (name == "bundle_subdirs") {
        BundleSubdirs k;
        k.roots = read_text_list(f.need("roots"));
        k.bundle_ext = read_text(f.need("bundle_ext"));
        k.subdirs = read_text_list(f.need("subdirs"));
        k.max_depth = read_size(f.need("max_depth"));
        return k;
    }
    if (name == "named_dirs") {
        NamedDirs k;
        k.roots = read_text_list(f.need("roots"));
        k.suffix = read_text(f.need("suffix"));
        k.exclude_suffix = texts_or_empty("exclude_suffix");
        k.max_depth = read_size(f.need("max_depth"));
        return k;
    }
    if (name == "old_files") {
        OldFiles k;
        k.path = read_text(f.need("path"));
        k.min_bytes = read_uint64(f.need("min_bytes"));
        k.min_age_days = read_uint64(f.need("min_age_days"));
        k.max_items = read_size(f.need("max_items"));
        k.max_depth = read_size(f.need("max_depth"));
        return k;
    }
    throw MapFault{"unknown variant `" + name +
                       "`, expected one of `paths`, `children_of`, `bundle_subdirs`, "
                       "`named_dirs`, `old_files`",
                   tag->end};
}

// The members are walked in document order, so a wrong-typed field is reported before any missing
// one. For example, a rule with "id": 5 and no "label" fails with an invalid type at the end of 5.
// Unknown keys are ignored, "processes" is optional, and the kind is read last.
Rule read_rule(const Node& n) {
    if (n.type != Node::Type::object) invalid_type(n, "struct Rule");
    Fields f(n);
    Rule r;
    // The rule's own fields first, in the order a reader meets them, then the kind.
    for (const auto& [key, value] : n.members) {
        if (key == "id") {
            r.id = read_text(value);
        } else if (key == "app") {
            r.app = read_text(value);
        } else if (key == "label") {
            r.label = read_text(value);
        } else if (key == "description") {
            r.description = read_text(value);
        } else if (key == "class") {
            // The class text goes through risk_class_from_json; its error text is kept and placed
            // at the value's end.
            auto cls = risk_class_from_json(as_json(value));
            if (!cls) throw MapFault{cls.error(), value.end};
            r.cls = *cls;
        } else if (key == "processes") {
            r.processes = read_text_list(value);
        }
    }
    // Presence is checked only after the type checks of the loop; the first absent key in this
    // order is named.
    for (const char* key : {"id", "app", "label", "description", "class"}) f.need(key);
    r.kind = read_kind(f, n);
    return r;
}

// The root must be an object with a "rules" array; other top-level keys are ignored. Each rule is
// mapped in order, and the first fault stops the whole parse.
Catalog read_catalog(const Node& root) {
    if (root.type != Node::Type::object) invalid_type(root, "struct Catalog");
    const Node& rules = Fields(root).need("rules");
    if (rules.type != Node::Type::array) invalid_type(rules, "a sequence");
    Catalog cat;
    cat.rules.reserve(rules.items.size());
    for (const Node& item : rules.items) cat.rules.push_back(read_rule(item));
    return cat;
}

// "... at line L column C": L counts from 1, C is the column (from 1) of the byte where the
// fault shows, 0 when it shows before the first byte of a line.
std::string with_position(std::string_view text, const std::string& what, std::size_t at) {
    // Offsets past the text are clamped, so the count below stays in bounds.
    if (at > text.size()) at = text.size();
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t k = 0; k < at; ++k) {
        if (text[k] == '\n') {
            ++line;
            line_start = k + 1;
        }
    }
    return std::string(kInvalidPrefix) + what + " at line " + std::to_string(line) + " column " +
           std::to_string(at - line_start);
}

}  // namespace

// Indexes by the variant's index, so this array must list the names in the order of Kind's
// alternatives.
const char* kind_name(const Kind& k) {
    static constexpr const char* kNames[] = {"paths", "children_of", "bundle_subdirs", "named_dirs",
                                             "old_files"};
    return kNames[k.index()];
}

// A view over the embedded bytes, with no copy; it stays valid for the whole program.
std::string_view embedded_text() {
    return {reinterpret_cast<const char*>(detail::kEmbeddedCatalog), detail::kEmbeddedCatalogSize};
}

// Reader faults and mapping faults get the same positioned text. Mapping runs only when the reader
// succeeded.
std::expected<Catalog, std::string> parse(std::string_view text) {
    TreeBuilder builder;
    if (auto fault = sorvane_strict_json::read(text, builder))
        return std::unexpected(with_position(text, fault->what, fault->at));
    Node root = builder.take_root();
    try {
        // Only MapFault is turned into an error value; any other exception passes to the caller.
        return read_catalog(root);
    } catch (const MapFault& fault) {
        return std::unexpected(with_position(text, fault.what, fault.at));
    }
}

const Catalog& builtin() {
    // A function-local static is initialised once and thread-safely; when the initialiser
    // throws, the next call tries again.
    static const Catalog cat = [] {
        auto parsed = parse(embedded_text());
        // Since a failed initialiser is retried, a faulty embedded catalog makes every call throw
        // CatalogError with the positioned message.
        if (!parsed) throw CatalogError(parsed.error());
        return std::move(*parsed);
    }();
    return cat;
}

}  // namespace sorvane_core::catalog
