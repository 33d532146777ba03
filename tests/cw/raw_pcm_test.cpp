#include "raw_pcm.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel::cw {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// 0x7FFF, 0x8000, 0x0001, 0xFFFF: a sample may be split between blocks anywhere.
TEST(RawPcmSamples, ReadsSigned16BitLittleEndianAcrossBlocks) {
    const std::string bytes("\xFF\x7F\x00\x80\x01\x00\xFF\xFF", 8);
    const std::vector<float> expected{32767 / 32768.0f, -1.0f, 1 / 32768.0f, -1 / 32768.0f};
    for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
        RawPcmSamples samples;
        std::vector<float> got;
        for (const std::string_view block :
             {std::string_view(bytes).substr(0, cut), std::string_view(bytes).substr(cut)}) {
            const std::span<const float> converted = samples.convert(block);
            got.insert(got.end(), converted.begin(), converted.end());
        }
        EXPECT_EQ(got, expected) << "cut after " << cut;
    }
}

// The audio received so far ends when its last block arrived, whatever came before: a stream
// that stalls (a squelch, a slow network) is timed from the audio after the line.
TEST(ArrivalClock, TimesAudioByWhatArrivedAfterIt) {
    const sys_seconds noon = sys_days{2026y / 12 / 13} + 12h;
    system_clock::time_point now = noon;
    ArrivalClock clock(8000, [&now] { return now; });
    clock.received(8000 * 10); // ten seconds at noon
    EXPECT_EQ(clock.at(10), ReceptionTime::Utc(noon));
    EXPECT_EQ(clock.at(7.5), ReceptionTime::Utc(noon - 3s)); // 2.5 s back, rounded down
    now = noon + 60s;                                        // nothing came for 55 s
    clock.received(8000 * 5);
    EXPECT_EQ(clock.at(14), ReceptionTime::Utc(noon + 59s));
    EXPECT_EQ(clock.clock()(15), ReceptionTime::Utc(noon + 60s));
}

} // namespace
} // namespace quorvel::cw
