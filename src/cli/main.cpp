#include "cli.h"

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

int main(int argc, char* argv[]) {
#ifdef _WIN32
    // A log is read as bytes, like a file: text mode would end it at the first Ctrl-Z.
    _setmode(_fileno(stdin), _O_BINARY);
#endif
    std::ios::sync_with_stdio(false);
    const std::vector<std::string_view> arguments(argv + 1, argv + argc);
    const quorvel::Terminal terminal{isatty(fileno(stderr)) != 0};
    return quorvel::RunDecodeCommand(arguments, std::cin, std::cout, std::cerr, terminal);
}
