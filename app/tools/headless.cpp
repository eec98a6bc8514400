// sorvane-headless: the same AppState, CommandDispatcher and task runtime as the application,
// without a window.
//
//   sorvane-headless [--plutil PATH] [--pgrep PATH] [--opener PATH]
//
// Reads standard input line by line; each non-blank line is one JSON object
// {"cmd": "<name>", "args": {...}} ("args" may be left out). For every such line it writes
// exactly one line, in input order, once the command has finished (task commands are awaited):
// {"ok":<reply value>} or {"err":"<text>"}. Events emitted while a command runs are written
// before its reply as {"event":"<name>","payload":<value>}. Exits 0 at the end of the input.
//
// Standard output carries only this protocol: the driver keeps a private copy of it and points
// descriptor 1 at standard error, so programs that commands start cannot write into it.
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "config.hpp"
#include "dispatcher.hpp"
#include "sorvane_host/call.hpp"
#include "sorvane_host/runtime.hpp"

namespace {

using nlohmann::json;

// The protocol stream. Lines are written whole under one lock, from any thread.
class Output {
  public:
    explicit Output(std::FILE* f) : f_(f) {}
    void line(const std::string& text) {
        std::lock_guard lock(mutex_);
        std::fwrite(text.data(), 1, text.size(), f_);
        std::fputc('\n', f_);
        std::fflush(f_);
    }

    void flush() {
        std::lock_guard lock(mutex_);
        std::fflush(f_);
    }

  private:
    std::mutex mutex_;
    std::FILE* f_;
};

class HeadlessApp final : public sorvane_host::AppHandle {
  public:
    explicit HeadlessApp(Output& out) : out_(out) {}
    std::string package_version() const override {
        return std::string(sorvane_app::config::kVersion);
    }
    void emit(std::string_view event, std::string payload_json) override {
        out_.line("{\"event\":" + json(std::string(event)).dump() + ",\"payload\":" + payload_json +
                  "}");
    }
    // There is no window to bring back: the driver ends as the application would, at once
    // (workers may still be running, so no static destructors).
    void restart() override {
        out_.flush();
        std::_Exit(0);
    }

  private:
    Output& out_;
};

// The one reply of the command being run; filled from whichever thread answers.
class ReplySlot {
  public:
    sorvane_host::Responder::Deliver deliver() {
        return [this](sorvane_host::Reply r) {
            std::lock_guard lock(mutex_);
            reply_ = std::move(r);
            cv_.notify_all();
        };
    }
    sorvane_host::Reply take() {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return reply_.has_value(); });
        sorvane_host::Reply r = std::move(*reply_);
        reply_.reset();
        return r;
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::optional<sorvane_host::Reply> reply_;
};

std::string err_line(const std::string& text) {
    return "{\"err\":" + json(text).dump() + "}";
}

bool blank(std::string_view s) {
    return s.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

int usage() {
    std::fprintf(stderr,
                 "uso: sorvane-headless [--plutil CAMINHO] [--pgrep CAMINHO] "
                 "[--opener CAMINHO]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    sorvane_app::ShellOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (i + 1 >= argc) return usage();
        if (a == "--plutil") {
            options.plutil = argv[++i];
        } else if (a == "--pgrep") {
            options.pgrep = argv[++i];
        } else if (a == "--opener") {
            options.opener = argv[++i];
        } else {
            return usage();
        }
    }

    const int protocol_fd = dup(STDOUT_FILENO);
    std::FILE* protocol = protocol_fd >= 0 ? fdopen(protocol_fd, "w") : nullptr;
    if (protocol == nullptr || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        std::perror("sorvane-headless");
        return 1;
    }
    Output out(protocol);
    HeadlessApp app(out);
    ReplySlot slot;
    {
        sorvane_host::Runtime runtime;
        sorvane_app::CommandDispatcher dispatcher(std::make_shared<sorvane_app::AppState>(),
                                                  options);
        std::string line;
        while (std::getline(std::cin, line)) {
            if (blank(line)) continue;
            json request;
            try {
                request = json::parse(line);
            } catch (const json::exception&) {
                out.line(err_line("entrada inválida: a linha não é um objeto JSON"));
                continue;
            }
            if (!request.is_object()) {
                out.line(err_line("entrada inválida: a linha não é um objeto JSON"));
                continue;
            }
            auto cmd = request.find("cmd");
            if (cmd == request.end() || !cmd->is_string()) {
                out.line(err_line("entrada inválida: falta o texto \"cmd\""));
                continue;
            }
            {
                sorvane_host::Call call;
                call.command = cmd->get<std::string>();
                if (auto a = request.find("args"); a != request.end()) call.args = *a;
                call.respond = sorvane_host::Responder(slot.deliver());
                call.app = &app;
                call.runtime = &runtime;
                if (!dispatcher(call))
                    call.respond.err(sorvane_host::command_not_found(call.command));
            }
            runtime.wait_idle();
            sorvane_host::Reply reply = slot.take();
            out.line(reply ? "{\"ok\":" + *reply + "}" : err_line(reply.error()));
        }
    }
    std::fclose(protocol);
    return 0;
}
