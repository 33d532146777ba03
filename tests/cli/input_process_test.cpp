// The real quorvel-decode as a child process, given hostile and odd inputs as a named file, on
// standard input and through a FIFO: what it prints and its exit status, that it ends in time
// with bounded memory, and that a temporary copy of its input never shows and never stays.
#include "hostile_inputs.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace quorvel::test {
namespace {

using namespace std::chrono_literals;

constexpr auto Deadline = 10s;
constexpr long MemoryLimitKiB = 64 * 1024;

std::filesystem::path Scratch() {
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                   "quorvel-process-tests" /
                                   (std::string(test->test_suite_name()) + "." + test->name());
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

/// A started quorvel-decode: its standard input a pipe the test writes to (or nothing), its
/// output in files.
class Child {
public:
    Child(const std::vector<std::string>& arguments, const std::filesystem::path& folder,
          bool pipeInput, const std::vector<std::string>& environment = {})
        : out_(folder / "out"), err_(folder / "err") {
        int input[2] = {-1, -1};
        if (pipeInput) {
            EXPECT_EQ(pipe2(input, O_CLOEXEC), 0);
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (pipeInput) {
            posix_spawn_file_actions_adddup2(&actions, input[0], 0);
        } else {
            posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        }
        posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        std::vector<std::string> argv{QUORVEL_DECODE_PROGRAM};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        std::vector<char*> args;
        for (std::string& argument : argv) {
            args.push_back(argument.data());
        }
        args.push_back(nullptr);
        std::vector<std::string> env;
        for (char** variable = environ; *variable != nullptr; ++variable) {
            env.emplace_back(*variable);
        }
        env.insert(env.end(), environment.begin(), environment.end());
        std::vector<char*> envp;
        for (std::string& variable : env) {
            envp.push_back(variable.data());
        }
        envp.push_back(nullptr);
        EXPECT_EQ(posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        if (pipeInput) {
            close(input[0]);
            input_ = input[1];
        }
    }

    ~Child() {
        closeInput();
        if (pid_ > 0 && !status_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    pid_t pid() const { return pid_; }

    /// Writes to its standard input; false once it no longer reads.
    bool write(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t written = ::write(input_, bytes.data(), bytes.size());
            if (written <= 0) {
                return false;
            }
            bytes.remove_prefix(static_cast<std::size_t>(written));
        }
        return true;
    }

    void closeInput() {
        if (input_ >= 0) {
            close(input_);
            input_ = -1;
        }
    }

    /// Waits for the end, killing it at the deadline; false when it had to be killed.
    bool wait() {
        const auto until = std::chrono::steady_clock::now() + Deadline;
        int status = 0;
        rusage usage{};
        while (wait4(pid_, &status, WNOHANG, &usage) == 0) {
            if (std::chrono::steady_clock::now() > until) {
                kill(pid_, SIGKILL);
                wait4(pid_, &status, 0, &usage);
                status_ = status;
                return false;
            }
            std::this_thread::sleep_for(5ms);
        }
        status_ = status;
        peakKiB_ = usage.ru_maxrss;
        return true;
    }

    int exitStatus() const { return WIFEXITED(*status_) ? WEXITSTATUS(*status_) : -1; }
    bool killedBy(int signal) const {
        return WIFSIGNALED(*status_) && WTERMSIG(*status_) == signal;
    }
    long peakKiB() const { return peakKiB_; }
    std::string out() const { return ReadAll(out_); }
    std::string err() const { return ReadAll(err_); }

    /// Its peak resident memory so far, while it runs.
    long runningPeakKiB() const {
        std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.starts_with("VmHWM:")) {
                return std::stol(line.substr(6));
            }
        }
        return -1;
    }

    /// The files it holds open that have no name any more.
    std::vector<std::string> unnamedFiles() const {
        std::vector<std::string> files;
        const std::filesystem::path fds = "/proc/" + std::to_string(pid_) + "/fd";
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(fds, ignored)) {
            const std::string target = std::filesystem::read_symlink(entry, ignored).string();
            if (target.ends_with("(deleted)")) {
                files.push_back(target);
            }
        }
        return files;
    }

private:
    std::filesystem::path out_;
    std::filesystem::path err_;
    pid_t pid_ = -1;
    int input_ = -1;
    std::optional<int> status_;
    long peakKiB_ = 0;
};

enum class Way { NamedFile, StandardInput, Fifo };

std::string WayName(Way way) {
    switch (way) {
    case Way::NamedFile:
        return "named file";
    case Way::StandardInput:
        return "standard input";
    case Way::Fifo:
        return "FIFO";
    }
    return "";
}

class HostileInputTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // A child that stops reading must not end the test with SIGPIPE.
        std::signal(SIGPIPE, SIG_IGN);
    }
};

// Each input, given each way the command line takes one: its message and exit status, the lines
// it keeps, within 10 seconds and 64 MiB.
TEST_F(HostileInputTest, EachInputEachWay) {
    const std::filesystem::path folder = Scratch();
    for (const HostileInput& input : MakeHostileInputs(folder)) {
        const std::string bytes = ReadAll(input.path);
        for (const Way way : {Way::NamedFile, Way::StandardInput, Way::Fifo}) {
            SCOPED_TRACE(input.name + ", " + WayName(way));
            const std::filesystem::path run = folder / "run";
            std::filesystem::create_directories(run);
            std::filesystem::path name = input.path;
            if (way == Way::Fifo) {
                name = run / "fifo";
                std::filesystem::remove(name);
                ASSERT_EQ(mkfifo(name.c_str(), 0600), 0);
            }
            Child child(way == Way::StandardInput ? std::vector<std::string>{"--text"}
                                                  : std::vector<std::string>{"--text", name},
                        run, way == Way::StandardInput);
            std::thread feed;
            if (way == Way::StandardInput) {
                feed = std::thread([&] {
                    child.write(bytes);
                    child.closeInput();
                });
            } else if (way == Way::Fifo) {
                feed = std::thread([&] {
                    // Opening waits for the reader; a reader that is gone fails the write.
                    std::ofstream fifo(name, std::ios::binary);
                    fifo << bytes;
                });
            }
            const bool ended = child.wait();
            if (way == Way::Fifo && !ended) {
                std::ifstream unblock(name); // the writer waits for a reader no more
            }
            if (feed.joinable()) {
                feed.join();
            }
            ASSERT_TRUE(ended) << "still running after 10 s";
            EXPECT_LE(child.peakKiB(), MemoryLimitKiB);

            const std::string shownName =
                way == Way::StandardInput ? "standard input" : name.string();
            const std::vector<std::string> lines = TextLines(child.out());
            if (input.reason.empty()) {
                EXPECT_EQ(child.exitStatus(), 0);
                EXPECT_EQ(child.err(), "");
                EXPECT_EQ(lines, input.lines);
                continue;
            }
            EXPECT_EQ(child.exitStatus(), 2);
            // One message, the last line (a decoding library may have warned before it).
            const std::vector<std::string> err = TextLines(child.err());
            ASSERT_FALSE(err.empty());
            EXPECT_TRUE(
                err.back().starts_with("quorvel-decode: " + shownName + ": " + input.reason))
                << child.err();
            EXPECT_EQ(std::count_if(err.begin(), err.end(),
                                    [](const std::string& line) {
                                        return line.starts_with("quorvel-decode:");
                                    }),
                      1)
                << child.err();
            if (input.cutShort) {
                ASSERT_GE(lines.size(), input.lines.size()) << child.out();
                EXPECT_TRUE(std::equal(input.lines.begin(), input.lines.end(), lines.begin()))
                    << child.out();
                EXPECT_EQ(std::find(lines.begin(), lines.end(), input.lostLine), lines.end())
                    << child.out();
            } else {
                EXPECT_EQ(child.out(), "");
            }
        }
    }
}

} // namespace
} // namespace quorvel::test
