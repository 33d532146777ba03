#include "cli.h"
#include "portable_io.h"

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

int main(int argc, char* argv[]) {
    // Logs and recordings are read as bytes, and the output is written as such: the same bytes
    // on every system.
    quorvel::cw::UseBinaryStandardStreams();
    // Ctrl+C, or a station's service being stopped, ends the input where it is: what was
    // received is still decoded and written. A reader that has seen enough (| head) shows up as
    // a failed write, which ends quietly.
    const std::atomic<bool>& stopRequested = quorvel::cw::WatchStopRequests();
    std::ios::sync_with_stdio(false);
    const std::vector<std::string> arguments = quorvel::cw::ProgramArguments(argc, argv);
    const std::vector<std::string_view> views(arguments.begin(), arguments.end());
    quorvel::Surroundings surroundings;
    surroundings.errorIsTerminal = quorvel::cw::IsTerminal(stderr);
    surroundings.stopRequested = &stopRequested;
    const int status =
        quorvel::RunDecodeCommand(views, std::cin, std::cout, std::cerr, surroundings);
    if (stopRequested.load()) {
        // A read still waiting for input after a stop is not waited for.
        std::cout.flush();
        std::cerr.flush();
        std::_Exit(status);
    }
    return status;
}
