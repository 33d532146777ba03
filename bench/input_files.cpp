/*
 * Keeps generated inputs in one temporary folder: folder() creates it lazily with mkdtemp, get()
 * writes a file only when it is absent, and the destructor removes the folder and its contents.
 */
#include "input_files.h"

#include <cstdlib>
#include <system_error>

namespace quorvel {

InputFiles::~InputFiles() {
    if (!folder_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
}

std::string InputFiles::get(const std::string& name,
                            const std::function<void(const std::filesystem::path&)>& write) {
    const std::filesystem::path path = folder() / name;
    if (!std::filesystem::exists(path)) {
        write(path);
    }
    return path.string();
}

std::filesystem::path InputFiles::folder() {
    if (folder_.empty()) {
        std::string pattern = (std::filesystem::temp_directory_path() / "quorvel-bench-XXXXXX");
        // If mkdtemp fails, folder_ stays empty, so later calls retry and get() returns paths
        // relative to the working directory.
        folder_ = mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
    }
    return folder_;
}

} // namespace quorvel
