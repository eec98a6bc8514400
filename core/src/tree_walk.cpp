// The parts of the parallel tree walk that do not depend on its policy (see tree_walk.hpp).
#include "tree_walk.hpp"

#include <oneapi/tbb/info.h>

#include <algorithm>

namespace sorvane_core::detail {

std::atomic<int> HeldHandles::count_{0};

bool HeldHandles::try_take() {
    static const int limit = kHeldPerThread * std::max(1, tbb::info::default_concurrency());
    if (count_.fetch_add(1, std::memory_order_relaxed) < limit) return true;
    count_.fetch_sub(1, std::memory_order_relaxed);
    return false;
}

WalkNode::~WalkNode() {
    std::shared_ptr<const WalkNode> up = std::move(parent);
    // A use count of 1 means no other node or task refers to the parent: take its own parent
    // before it goes, so that it does not release the rest of the chain itself.
    while (up && up.use_count() == 1) {
        std::shared_ptr<const WalkNode> next = std::move(const_cast<WalkNode&>(*up).parent);
        up = std::move(next);
    }
}

std::string walk_path(const WalkNode* parent, std::string_view folder, std::string_view name) {
    std::vector<std::string_view> parts{name, folder};
    for (const WalkNode* n = parent; n != nullptr; n = n->parent.get()) parts.push_back(n->name);
    std::string out;
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
        if (!out.empty() && out.back() != '/') out.push_back('/');
        out.append(*it);
    }
    return out;
}

std::expected<Folder, OsError> open_waiting(const WalkNode& parent, const std::string& name,
                                            bool counted) {
    if (counted) {
        auto dir = Folder::open_in(parent.held, name.c_str(), Links::refuse);
        parent.unpin();
        return dir;
    }
    // The names from the nearest ancestor that still holds its handle down to `name`.
    std::vector<std::string_view> names{name};
    const WalkNode* at = &parent;
    while (!at->pin()) {
        if (at->parent == nullptr) {
            // Not even the start holds one (never the case while its walk runs): the whole path.
            names.push_back(at->name);
            at = nullptr;
            break;
        }
        names.push_back(at->name);
        at = at->parent.get();
    }
    std::string rel;
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        if (!rel.empty() && rel.back() != '/') rel.push_back('/');
        rel.append(*it);
    }
    if (at == nullptr) return Folder::open(rel, Links::refuse);
    auto dir = Folder::open_below(at->held, rel);
    at->unpin();
    return dir;
}

}  // namespace sorvane_core::detail
