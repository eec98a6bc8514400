// Restarting the application on Linux: the running executable (/proc/self/exe) is started again
// in place of this process, with the arguments it was started with.
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sorvane_host/app.hpp"

namespace sorvane_host {

void Application::restart() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    for (std::size_t start = 0; start < raw.size();) {
        const auto end = raw.find('\0', start);
        args.push_back(
            raw.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    if (args.empty()) args.emplace_back("/proc/self/exe");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv("/proc/self/exe", argv.data());
    // execv returned: the restart failed and this process keeps running.
}

}  // namespace sorvane_host
