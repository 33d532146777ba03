// Running the command-line decoder in-process, as the tests of its input kinds do.
#pragma once

#include "cli.h"
#include "file_bytes.h"

#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::test {

struct CommandRun {
    int status;
    std::string out;
    std::string err;
};

/// The arguments that ask for `format` ("" for the report), then `file` unless it is empty.
inline std::vector<std::string_view> FormatArguments(std::string_view format,
                                                     std::string_view file = {}) {
    std::vector<std::string_view> arguments;
    for (const std::string_view argument : {format, file}) {
        if (!argument.empty()) {
            arguments.push_back(argument);
        }
    }
    return arguments;
}

/// `quorvel-decode` with these arguments, `input` as its standard input.
inline CommandRun RunCommand(std::vector<std::string_view> arguments, const std::string& input = "",
                             const Surroundings& surroundings = {}) {
    std::istringstream in(input);
    std::ostringstream out;
    std::ostringstream err;
    const int status = RunDecodeCommand(arguments, in, out, err, surroundings);
    return {status, out.str(), err.str()};
}

} // namespace quorvel::test
