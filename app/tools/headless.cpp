// sorvane-headless: the same AppState, CommandDispatcher and task runtime as the application,
// without a window.
//
//   sorvane-headless [--plutil PATH] [--pgrep PATH] [--opener PATH]
//                    [--update-endpoint URL] [--update-pubkey BASE64] [--update-ca FILE]
//                    [--update-executable PATH] [--update-timeout SECONDS]
//                    [--update-deadline SECONDS]
//
// The options are for tests only (the application has none of them; test_options.hpp says what
// each replaces).
//
// Reads standard input line by line; each non-blank line is one JSON object
// {"cmd": "<name>", "args": {...}} ("args" may be left out; read as the window's bridge reads a
// message, sorvane_host/message.hpp). For every such line it writes exactly one line, in input
// order, once the command has finished (task commands are awaited):
// {"ok":<reply value>} or {"err":"<text>"}. Events emitted while a command runs are written
// before its reply as {"event":"<name>","payload":<value>}. Exits 0 at the end of the input.
//
// Standard output carries only this protocol: the driver keeps a private copy of it and points
// descriptor 1 at standard error, so programs that commands start cannot write into it.
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <initializer_list>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "config.hpp"
#include "dispatcher.hpp"
#include "sorvane_host/call.hpp"
#include "sorvane_host/message.hpp"
#include "sorvane_host/process.hpp"
#include "sorvane_host/runtime.hpp"
#include "test_options.hpp"

namespace {

using nlohmann::json;

// The protocol stream. Lines are written whole under one lock, from any thread.
class Output {
  public:
    explicit Output(std::FILE* f) : f_(f) {}
    void line(std::string_view text) { line({text}); }
    // One line written in parts: a reply of tens of megabytes is not copied to be framed.
    void line(std::initializer_list<std::string_view> parts) {
        std::lock_guard lock(mutex_);
        for (const std::string_view part : parts) std::fwrite(part.data(), 1, part.size(), f_);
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
    HeadlessApp(Output& out, std::filesystem::path executable)
        : out_(out), executable_(std::move(executable)) {}
    std::string package_version() const override {
        return std::string(sorvane_app::config::kVersion);
    }
    void emit(std::string_view event, std::string payload_json) override {
        out_.line("{\"event\":" + json(std::string(event)).dump() + ",\"payload\":" + payload_json +
                  "}");
    }
    // Starts the executable (the path taken as the running one) anew with this process's
    // arguments and ends at once, as the application does.
    void restart() override {
        out_.flush();
        sorvane_host::process::restart(executable_);
    }

  private:
    Output& out_;
    std::filesystem::path executable_;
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

int usage(bool asked) {
    return sorvane_tools::usage(
        std::string("sorvane-headless ") + sorvane_tools::kTestOptionsUsage +
            "\nLê um comando JSON por linha da entrada padrão e escreve uma resposta por linha.",
        asked);
}

}  // namespace

int main(int argc, char** argv) {
    sorvane_app::ShellOptions options;
    for (int i = 1; i < argc; ++i) {
        switch (sorvane_tools::read_test_option(argc, argv, i, options)) {
            case sorvane_tools::OptionRead::taken:
                continue;
            case sorvane_tools::OptionRead::help:
                return usage(true);
            case sorvane_tools::OptionRead::version:
                return sorvane_tools::version("sorvane-headless");
            case sorvane_tools::OptionRead::unknown:
            case sorvane_tools::OptionRead::bad:
                return usage(false);
        }
    }

    const int protocol_fd = dup(STDOUT_FILENO);
    std::FILE* protocol = protocol_fd >= 0 ? fdopen(protocol_fd, "w") : nullptr;
    if (protocol == nullptr || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        std::perror("sorvane-headless");
        return 1;
    }
    Output out(protocol);
    HeadlessApp app(out, options.update.executable);
    ReplySlot slot;
    {
        sorvane_host::Runtime runtime;
        sorvane_app::CommandDispatcher dispatcher(std::make_shared<sorvane_app::AppState>(),
                                                  options);
        std::string line;
        while (std::getline(std::cin, line)) {
            if (blank(line)) continue;
            sorvane_host::Message request = sorvane_host::read_message(line);
            if (!request.value) {
                out.line(err_line("entrada inválida: a linha não é um objeto JSON"));
                continue;
            }
            if (!request.cmd) {
                out.line(err_line("entrada inválida: falta o texto \"cmd\""));
                continue;
            }
            {
                sorvane_host::Call call;
                // The name first, then each argument as the command reads it, as in the window.
                sorvane_host::take_call(request, call);
                call.respond = sorvane_host::Responder(slot.deliver());
                call.app = &app;
                call.runtime = &runtime;
                if (!dispatcher(call))
                    call.respond.err(sorvane_host::command_not_found(call.command));
            }
            runtime.wait_idle();
            sorvane_host::Reply reply = slot.take();
            if (reply) {
                out.line({"{\"ok\":", *reply, "}"});
            } else {
                out.line(err_line(reply.error()));
            }
        }
    }
    std::fclose(protocol);
    return 0;
}
