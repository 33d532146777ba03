#include "cli.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string_view>
#include <vector>

#include <cstdio>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

namespace {

std::atomic<bool> stopRequested{false};

extern "C" void RequestStop(int) {
    stopRequested.store(true);
}

} // namespace

int main(int argc, char* argv[]) {
#ifdef _WIN32
    // A log is read as bytes, like a file: text mode would end it at the first Ctrl-Z.
    _setmode(_fileno(stdin), _O_BINARY);
#endif
    // Ctrl+C, or a station's service being stopped, ends the input where it is: what was
    // received is still decoded and written.
    std::signal(SIGINT, RequestStop);
    std::signal(SIGTERM, RequestStop);
#ifdef SIGPIPE
    // A reader that has seen enough (| head) shows up as a failed write, which ends quietly.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    std::ios::sync_with_stdio(false);
    const std::vector<std::string_view> arguments(argv + 1, argv + argc);
    quorvel::Surroundings surroundings;
    surroundings.errorIsTerminal = isatty(fileno(stderr)) != 0;
    surroundings.stopRequested = &stopRequested;
    const int status =
        quorvel::RunDecodeCommand(arguments, std::cin, std::cout, std::cerr, surroundings);
    if (stopRequested.load()) {
        // A read still waiting for input after a stop is not waited for.
        std::cout.flush();
        std::cerr.flush();
        std::_Exit(status);
    }
    return status;
}
