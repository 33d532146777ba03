#include "beacon_log.h"

#include <array>
#include <random>
#include <string_view>

namespace quorvel {

std::u16string GeneratedBeaconLog(std::size_t characters) {
    constexpr std::array<std::string_view, 9> pass{
        "JJ2YPM",       "S1 80 40 64 20", "s2 bc 1f 85 aa", "M2 1A3 0FF",       "m4 005 02C",
        "M6 3C1 0A0 2", "JJ2YPL",         "S1 9C 41 63 2O", "HI HI 73 de QZ7VX"};
    std::mt19937 random(2018);
    std::u16string log;
    log.reserve(characters + 32);
    while (log.size() < characters) {
        const std::string_view line = pass[random() % pass.size()];
        log.append(line.begin(), line.end());
        log += u"\r\n";
    }
    log.resize(characters);
    return log;
}

} // namespace quorvel
