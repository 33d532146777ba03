// The real quorvel-decode as a child process, given hostile and odd inputs as a named file, on
// standard input and through a FIFO: what it prints and its exit status, that it ends in time
// with bounded memory, and that a temporary copy of its input never shows and never stays.
#include "file_bytes.h"
#include "hostile_inputs.h"

#include <gtest/gtest.h>

#include <sndfile.h>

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

#if defined(__SANITIZE_ADDRESS__)
constexpr bool Sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool Sanitized = true;
#else
constexpr bool Sanitized = false;
#endif
#else
constexpr bool Sanitized = false;
#endif

/// How long a run may take: 10 s, or far more where the sanitizers slow the decoder down many
/// times (what is caught there is a run that never ends).
constexpr auto Deadline = Sanitized ? 120s : 10s;
constexpr long MemoryLimitKiB = 64 * 1024;
/// Not measured under the sanitizers: their shadow memory would count.
constexpr bool MemoryMeasured = !Sanitized;

/// A folder of the running test's own, not shared with another run of the tests at the same
/// time, removed when the test ends; in it, an empty folder to give the program for its
/// temporary files.
class Scratch {
public:
    Scratch()
        : folder_(std::filesystem::temp_directory_path() /
                  ("quorvel-process-tests-" + std::to_string(getpid()))) {
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(temporary());
    }
    ~Scratch() {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    const std::filesystem::path& path() const { return folder_; }
    std::filesystem::path temporary() const { return folder_ / "tmp"; }
    /// The environment that sends the program's temporary files there.
    std::string temporaryEnvironment() const { return "TMPDIR=" + temporary().string(); }

private:
    std::filesystem::path folder_;
};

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
    std::string out() const { return FileBytes(out_); }
    std::string err() const { return FileBytes(err_); }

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

/// The lines of --text without the time lines among them.
std::vector<std::string> BeaconLines(const std::string& text) {
    std::vector<std::string> lines = TextLines(text);
    std::erase_if(lines, [](const std::string& line) { return line.starts_with("# "); });
    return lines;
}

class HostileInputTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // A child that stops reading must not end the test with SIGPIPE.
        std::signal(SIGPIPE, SIG_IGN);
    }
};

/// Runs the input through quorvel-decode --text one way and checks what came of it.
void CheckRun(const HostileInput& input, Way way, const std::filesystem::path& folder) {
    SCOPED_TRACE(input.name + ", " + WayName(way));
    const std::string bytes = FileBytes(input.path);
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
    ASSERT_TRUE(ended) << "still running after " << Deadline.count() << " s";
    if (MemoryMeasured) {
        EXPECT_LE(child.peakKiB(), MemoryLimitKiB);
    }

    const std::string shownName = way == Way::StandardInput ? "standard input" : name.string();
    const std::vector<std::string> lines = BeaconLines(child.out());
    if (input.reason.empty()) {
        EXPECT_EQ(child.exitStatus(), 0);
        EXPECT_EQ(child.err(), "");
        EXPECT_EQ(lines, input.lines);
        return;
    }
    EXPECT_EQ(child.exitStatus(), 2);
    // One message, the last line (a decoding library may have warned before it).
    const std::vector<std::string> err = TextLines(child.err());
    ASSERT_FALSE(err.empty());
    EXPECT_TRUE(err.back().starts_with("quorvel-decode: " + shownName + ": " + input.reason))
        << child.err();
    EXPECT_EQ(
        std::count_if(err.begin(), err.end(),
                      [](const std::string& line) { return line.starts_with("quorvel-decode:"); }),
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

// Each input, given each way the command line takes one: its message and exit status, the lines
// it keeps, within 10 seconds and 64 MiB.
TEST_F(HostileInputTest, EachInputEachWay) {
    const Scratch scratch;
    const std::filesystem::path& folder = scratch.path();
    for (const HostileInput& input : MakeHostileInputs(folder)) {
        for (const Way way : {Way::NamedFile, Way::StandardInput, Way::Fifo}) {
            CheckRun(input, way, folder);
        }
    }
}

/// Waits until `done` holds, for up to the deadline.
template <typename Condition> bool WaitFor(Condition done) {
    const auto until = std::chrono::steady_clock::now() + Deadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

/// A 16-bit WAV header from a program that could not seek back to write the sizes.
std::string UnknownLengthWavHeader(const std::string& wav) {
    std::string header = wav.substr(0, 44);
    header.replace(4, 4, "\xFF\xFF\xFF\xFF");
    header.replace(40, 4, "\xFF\xFF\xFF\xFF");
    return header;
}

// A WAV stream that runs on, as from a receiver, is decoded as it arrives: no copy of it, no
// growing memory.
TEST_F(HostileInputTest, EndlessStreamIsDecodedAsItArrives) {
    const Scratch scratch;
    const std::filesystem::path& folder = scratch.path();
    const std::filesystem::path wav = folder / "pass.wav";
    ASSERT_EQ(WriteSound(wav, BeaconWithPause(8000), 8000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16),
              "");
    const std::string bytes = FileBytes(wav);
    Child child({"--text"}, folder, true, {scratch.temporaryEnvironment()});
    ASSERT_TRUE(child.write(UnknownLengthWavHeader(bytes)));
    constexpr int Passes = 12;
    for (int pass = 0; pass < Passes; ++pass) {
        ASSERT_TRUE(child.write(std::string_view(bytes).substr(44)));
        EXPECT_EQ(child.unnamedFiles(), std::vector<std::string>{});
        if (MemoryMeasured) {
            EXPECT_LE(child.runningPeakKiB(), MemoryLimitKiB);
        }
    }
    EXPECT_TRUE(std::filesystem::is_empty(scratch.temporary()));
    child.closeInput();
    ASSERT_TRUE(child.wait());
    EXPECT_EQ(child.exitStatus(), 0) << child.err();
    EXPECT_EQ(BeaconLines(child.out()).size(), 3u * Passes) << child.out();
}

/// How the decoder's run on standard input ends.
enum class Ending { InputEnds, Interrupt, Terminate, Kill };

class TemporaryCopyTest : public HostileInputTest, public testing::WithParamInterface<Ending> {};

// An MP3 file is read to its end before it is decoded: on standard input, what goes beyond
// what is kept in memory (here, behind a large ID3 tag) is kept in a temporary file. It never
// has a name, holds no more than has arrived, and is gone however the run ends.
TEST_P(TemporaryCopyTest, NeverShowsAndNeverStays) {
    const Scratch scratch;
    const std::filesystem::path& folder = scratch.path();
    const std::filesystem::path mp3 = folder / "pass.mp3";
    ASSERT_EQ(WriteSound(mp3, BeaconWithPause(22050), 22050, 1,
                         SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III),
              "");
    // An ID3v2 tag of 2 MiB: its size in four 7-bit bytes.
    constexpr std::uint32_t TagBytes = 2 << 20;
    std::string bytes = "ID3\x03";
    bytes += '\0';
    bytes += '\0';
    for (int shift = 21; shift >= 0; shift -= 7) {
        bytes += static_cast<char>(TagBytes >> shift & 0x7F);
    }
    bytes += std::string(TagBytes, '\0') + FileBytes(mp3);

    Child child({"--text"}, folder, true, {scratch.temporaryEnvironment()});
    const std::size_t sent = bytes.size() - 1000;
    ASSERT_TRUE(child.write(std::string_view(bytes).substr(0, sent)));
    std::vector<std::string> copies;
    ASSERT_TRUE(WaitFor([&] { return !(copies = child.unnamedFiles()).empty(); }))
        << "no temporary copy";
    EXPECT_TRUE(std::filesystem::is_empty(scratch.temporary()));
    for (const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(child.pid()) + "/fd")) {
        std::error_code ignored;
        if (std::filesystem::read_symlink(entry, ignored).string().ends_with("(deleted)")) {
            EXPECT_LE(std::filesystem::file_size(entry, ignored), sent);
        }
    }
    switch (GetParam()) {
    case Ending::InputEnds:
        ASSERT_TRUE(child.write(std::string_view(bytes).substr(sent)));
        child.closeInput();
        ASSERT_TRUE(child.wait());
        EXPECT_EQ(child.exitStatus(), 0) << child.err();
        break;
    case Ending::Interrupt:
    case Ending::Terminate:
    case Ending::Kill: {
        const int signal = GetParam() == Ending::Interrupt   ? SIGINT
                           : GetParam() == Ending::Terminate ? SIGTERM
                                                             : SIGKILL;
        kill(child.pid(), signal);
        child.closeInput();
        ASSERT_TRUE(child.wait());
        break;
    }
    }
    EXPECT_TRUE(std::filesystem::is_empty(scratch.temporary()));
}

INSTANTIATE_TEST_SUITE_P(Endings, TemporaryCopyTest,
                         testing::Values(Ending::InputEnds, Ending::Interrupt, Ending::Terminate,
                                         Ending::Kill));

} // namespace
} // namespace quorvel::test
