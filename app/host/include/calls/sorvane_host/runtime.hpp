// The task runtime: numbered tasks on worker threads, and a pool for blocking work. Command
// bodies that take long run as tasks; their blocking work runs on the pool.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace sorvane_host {

class Runtime {
  public:
    Runtime();
    ~Runtime();  // waits for running tasks
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Runs `fn` as a new task. A task that throws is reported through `on_failure` (when
    // given) with the task-failure text.
    void spawn(std::function<void()> fn, std::function<void(std::string)> on_failure = {});

    // Runs `fn` on the pool for blocking work and waits for it (call it from a task). Gives
    // its value, or the failure text "task {n} panicked with message \"{what}\"" (a thrown
    // std::exception, its message quoted as sorvane_value_text::quote does), "task {n}
    // panicked" (anything else thrown) or "task {n} was cancelled".
    template <class F>
    auto run_blocking(F fn) -> std::expected<std::invoke_result_t<F>, std::string>;

    // Waits until no task is running (the headless driver awaits each command this way).
    void wait_idle();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    // Runs `job` on the blocking pool, waits, and gives the failure text if it threw.
    std::optional<std::string> run_blocking_erased(std::function<void()> job);
};

template <class F>
auto Runtime::run_blocking(F fn) -> std::expected<std::invoke_result_t<F>, std::string> {
    using T = std::invoke_result_t<F>;
    if constexpr (std::is_void_v<T>) {
        if (auto failed = run_blocking_erased([&] { fn(); })) return std::unexpected(*failed);
        return {};
    } else {
        std::optional<T> out;
        if (auto failed = run_blocking_erased([&] { out.emplace(fn()); }))
            return std::unexpected(*failed);
        return std::move(*out);
    }
}

}  // namespace sorvane_host
