#include "cli.h"
#include "portable_io.h"

#include <iostream>
#include <string>
#include <string_view>
#include <vector>

int main(int argc, char* argv[]) {
    // Logs and recordings are read as bytes, and the output is written as such: the same bytes
    // on every system.
    quorvel::cw::UseBinaryStandardStreams();
    std::ios::sync_with_stdio(false);
    const std::vector<std::string> arguments = quorvel::cw::ProgramArguments(argc, argv);
    const std::vector<std::string_view> views(arguments.begin(), arguments.end());
    const quorvel::Terminal terminal{quorvel::cw::IsTerminal(stderr)};
    return quorvel::RunDecodeCommand(views, std::cin, std::cout, std::cerr, terminal);
}
