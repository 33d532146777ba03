/// @brief Input files a benchmark generates for itself, in a private folder of its own.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace quorvel {

/// @brief Generated input files, made when first asked for and removed when the benchmark ends,
/// so that no run reuses what an older build wrote.
class InputFiles {
public:
    InputFiles() = default;
    ~InputFiles();
    InputFiles(const InputFiles&) = delete;
    InputFiles& operator=(const InputFiles&) = delete;

    /// @brief The path of the file `name`, written by `write` the first time it is asked for.
    std::string get(const std::string& name,
                    const std::function<void(const std::filesystem::path&)>& write);

    /// @brief The private folder itself (made on first use), for tools that write files of
    /// their own.
    std::filesystem::path folder();

private:
    std::string folder_;
};

} // namespace quorvel
