// The desktop application's entry: the start-up with the application's own options (it has no
// test options).
#include "startup.hpp"

int main() {
    return sorvane_app::run_window_app(sorvane_app::ShellOptions{});
}
