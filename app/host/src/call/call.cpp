// A call's answer: one reply per call, whichever thread gives it first; and the refusal of a
// name no handler recognised.
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "sorvane_host/call.hpp"

namespace sorvane_host {
namespace {
// The refusal a call receives when its handler let go of it without answering.
constexpr const char* kNoReply = "o comando terminou sem resposta";
}  // namespace

std::string command_not_found(std::string_view name) {
    std::string out = "Command ";
    out += name;
    out += " not found";
    return out;
}

// Shared so that the deliver function and the replied flag stay valid while a reply is being
// delivered, even if the Responder is moved meanwhile. `done` is guarded by `mutex`; `deliver`
// is called outside the lock.
struct Responder::Shared {
    std::mutex mutex;
    bool done = false;
    Deliver deliver;
};

Responder::Responder(Deliver deliver) : shared_(std::make_shared<Shared>()) {
    shared_->deliver = std::move(deliver);
}

Responder::Responder(Responder&&) noexcept = default;

Responder& Responder::operator=(Responder&& other) noexcept {
    if (this != &other) {
        // The call this responder held is let go: it still gets its one answer.
        if (shared_ && !replied()) err(kNoReply);
        shared_ = std::move(other.shared_);
    }
    return *this;
}

Responder::~Responder() {
    try {
        if (shared_ && !replied()) err(kNoReply);
    } catch (...) {
        // A deliver function that throws must not end the process from a destructor.
    }
}

void Responder::reply(Reply r) {
    if (!shared_) return;
    Deliver deliver;
    {
        std::lock_guard lock(shared_->mutex);
        if (shared_->done) return;
        shared_->done = true;
        deliver = std::move(shared_->deliver);
    }
    if (deliver) deliver(std::move(r));
}

bool Responder::replied() const {
    if (!shared_) return false;
    std::lock_guard lock(shared_->mutex);
    return shared_->done;
}

}  // namespace sorvane_host
