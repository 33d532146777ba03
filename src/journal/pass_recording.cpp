/*
 * Records a pass to a FLAC file whose audio starts at the first whole second captured. push drops
 * the samples before that second, makes the file through begin on first use, then writes each
 * block; any failure sets failed_, and every later push returns false without recording. finish
 * closes the writer and also sets failed_, so nothing is recorded after it.
 */
#include "pass_recording.h"

#include "log_lines.h"
#include "recording.h"

#include <algorithm>
#include <cmath>
#include <system_error>

namespace quorvel {
namespace {

using namespace std::chrono;

/// "pass_2026-12-13T10-22-05": the time as a file name may hold it on every system.
std::string BaseName(sys_seconds start) {
    std::string time = TimeText(ReceptionTime::Utc(start));
    time.pop_back(); // the "Z": ground-station recordings are named in UTC without it
    std::replace(time.begin(), time.end(), ':', '-');
    return "pass_" + time;
}

} // namespace

PassRecording::PassRecording(std::filesystem::path folder, double sampleRate)
    : folder_(std::move(folder)), sampleRate_(sampleRate) {}

bool PassRecording::push(std::span<const float> samples, system_clock::time_point firstSample,
                         std::string& error) {
    if (failed_ || samples.empty()) {
        return !failed_;
    }
    if (!writer_) {
        // ceil rounds up to the next whole second; a first sample lying exactly on a second is
        // kept.
        const auto start = ceil<seconds>(firstSample);
        // Example: at 48000 Hz with the first sample at 10:22:04.75, start is 10:22:05 and 0.25 ×
        // 48000 = 12000 samples are dropped.
        const auto skipped = static_cast<std::size_t>(
            std::llround(duration<double>(start - firstSample).count() * sampleRate_));
        // A block that ends before that second is dropped whole; the next push computes its own
        // start from its own time.
        if (skipped >= samples.size()) {
            return true;
        }
        samples = samples.subspan(skipped);
        if (!begin(start, error)) {
            failed_ = true;
            return false;
        }
    }
    if (!writer_->write(samples, error)) {
        error = cw::PathText(path_) + ": " + error;
        failed_ = true;
        return false;
    }
    return true;
}

bool PassRecording::begin(sys_seconds start, std::string& error) {
    std::error_code code;
    std::filesystem::create_directories(folder_, code);
    if (code) {
        error = cw::PathText(folder_) + ": " + code.message();
        return false;
    }
    const std::string base = BaseName(start);
    std::filesystem::path path = folder_ / (base + ".flac");
    // Tries "_2", "_3" and so on until a name is free; an error in the check counts as free.
    for (int n = 2; std::filesystem::exists(path, code); ++n) {
        path = folder_ / (base + "_" + std::to_string(n) + ".flac");
    }
    writer_ =
        cw::RecordingWriter::Create(path, sampleRate_, TimeText(ReceptionTime::Utc(start)), error);
    if (!writer_) {
        error = cw::PathText(path) + ": " + error;
        return false;
    }
    path_ = path;
    return true;
}

bool PassRecording::finish(std::string& error) {
    if (!writer_) {
        return true;
    }
    const bool closed = writer_->close(error);
    if (!closed) {
        error = cw::PathText(path_) + ": " + error;
    }
    writer_.reset();
    failed_ = true;
    return closed;
}

} // namespace quorvel
