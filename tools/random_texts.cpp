/*
 * Builds random texts from the caller's generator: beacon texts from the callsign and frame-layout
 * tables, and QSO texts from the word lists below. RandomBeaconText picks one of the two units and
 * cycles through its telemetry kinds, each line a tag followed by random hexadecimal fields.
 * RandomQso draws two calls and two names once and builds six overs from them. The four small
 * helpers make every draw.
 */
#include "random_texts.h"

#include "field_layout.h"
#include "frame_tables.h"

#include <array>
#include <string_view>

namespace quorvel::cw {

namespace {

/// What each unit sends, in its order: its callsign, then its kinds of telemetry line.
struct Unit {
    std::size_t callsign; ///< index into Callsigns
    std::vector<FrameType> kinds;
};

// Unit 0 cycles M2, M4, M6 and unit 1 cycles S1, S2; the array is built once, on the first call.
const std::array<Unit, 2>& Units() {
    static const std::array<Unit, 2> units{{
        {0, {FrameType::M2, FrameType::M4, FrameType::M6}},
        {1, {FrameType::S1, FrameType::S2}},
    }};
    return units;
}

/// The beacon sends its callsign again after this many telemetry lines.
constexpr int LinesPerCallsign = 12;

// A uniform index in [0, count - 1]; count must be at least 1.
std::size_t Below(std::mt19937_64& random, std::size_t count) {
    return std::uniform_int_distribution<std::size_t>(0, count - 1)(random);
}

// Works on std::array and string_view alike; on Hex it yields one char.
template <typename List> const auto& AnyOf(std::mt19937_64& random, const List& list) {
    return list[Below(random, std::size(list))];
}

bool Chance(std::mt19937_64& random, double probability) {
    return std::bernoulli_distribution(probability)(random);
}

std::string CallsignText(std::size_t index) {
    const Callsign& callsign = Callsigns[index];
    // The header text starts with the callsign, in ASCII.
    return std::string(callsign.headerText.substr(0, callsign.text.size()));
}

// The frame type's tag, then for each field of its layout a space and as many random hex digits as
// the field is wide: field widths 2 and 4 give the tag followed by something like " 3F A0C1".
std::string TelemetryLine(std::mt19937_64& random, FrameType kind) {
    constexpr std::string_view Hex = "0123456789ABCDEF";
    std::string line(FrameTypeTag(kind));
    const KindLayout& layout = LayoutOf(kind);
    for (int f = 0; f < layout.fieldCount; ++f) {
        line += ' ';
        for (int d = 0; d < layout.field(f).width; ++d) {
            line += AnyOf(random, Hex);
        }
    }
    return line;
}

// What QSOs are made of.
constexpr std::array<std::string_view, 40> Prefixes{
    "DL", "DK", "DJ", "G",  "M",  "2E", "F",  "ON", "PA", "PD", "OK", "OM", "SP", "HA",
    "YO", "LZ", "S5", "9A", "I",  "IK", "EA", "CT", "OH", "SM", "LA", "OZ", "ES", "YL",
    "LY", "UR", "UA", "JA", "JH", "K",  "W",  "N",  "VE", "VK", "ZL", "PY"};
constexpr std::array<std::string_view, 20> Names{
    "HANS", "JOHN", "PETER", "MIKE", "YURI", "TOM", "KEN", "ANNA", "MARIA", "JEAN",
    "PAUL", "OLE",  "JAN",   "ERIK", "KAZU", "BOB", "LEO", "IVAN", "TONI",  "SVEN"};
constexpr std::array<std::string_view, 18> Places{
    "MUNICH", "LONDON", "PARIS",  "NR BERLIN", "TOKYO", "OSAKA",  "PRAGUE",  "WARSAW", "LYON",
    "OSLO",   "RIGA",   "MILANO", "MADRID",    "OULU",  "DENVER", "TORONTO", "PERTH",  "GRAZ"};
constexpr std::array<std::string_view, 9> Rigs{"IC7300", "FT991A", "K3",     "TS590",   "FT817",
                                               "IC705",  "KX3",    "FTDX10", "HOMEMADE"};
constexpr std::array<std::string_view, 7> Antennas{"DIPOLE", "GP",       "YAGI",    "EFHW",
                                                   "LW",     "3EL YAGI", "VERTICAL"};
constexpr std::array<std::string_view, 5> Weather{"SUNNY", "CLOUDY", "RAIN", "SNOW", "FOGGY"};
constexpr std::array<std::string_view, 9> Reports{"599", "579", "589", "559", "569",
                                                  "549", "449", "5NN", "57N"};
constexpr std::array<std::string_view, 4> Powers{"5", "50", "100", "400"};
constexpr std::array<std::string_view, 3> Greetings{"GM", "GA", "GE"};

// A prefix, one digit and one to three letters: "DL", 5 and "ABC" give DL5ABC.
std::string RandomCall(std::mt19937_64& random) {
    std::string call(AnyOf(random, Prefixes));
    call += static_cast<char>('0' + Below(random, 10));
    const std::size_t letters = 1 + Below(random, 3);
    for (std::size_t i = 0; i < letters; ++i) {
        call += static_cast<char>('A' + Below(random, 26));
    }
    return call;
}

/// "X X" or "X X X": what is sent twice or three times so that it is copied.
std::string Repeated(std::string_view text, int times) {
    // A times of 1 or less returns the text once.
    std::string out(text);
    for (int i = 1; i < times; ++i) {
        out += ' ';
        out += text;
    }
    return out;
}

} // namespace

std::string RandomBeaconText(std::mt19937_64& random, int lines) {
    const Unit& unit = AnyOf(random, Units());
    const std::string callsign = CallsignText(unit.callsign);
    // The first kind is random, then the kinds go in order and wrap: unit 0 starting at M6 sends
    // M6, M2, M4, M6 and so on.
    std::size_t next = Below(random, unit.kinds.size());
    std::string text = callsign + '\n';
    for (int i = 0; i < lines; ++i) {
        if (i > 0 && i % LinesPerCallsign == 0) {
            text += callsign + '\n';
        }
        text += TelemetryLine(random, unit.kinds[next]) + '\n';
        next = (next + 1) % unit.kinds.size();
    }
    return text;
}

std::vector<Over> RandomQso(std::mt19937_64& random) {
    // Both calls and both names are drawn once and used in every over; the two stations may draw
    // the same name.
    const std::string calls[2] = {RandomCall(random), RandomCall(random)};
    const std::string_view names[2] = {AnyOf(random, Names), AnyOf(random, Names)};
    // With calls DL5ABC and G3X, de(1), addressed to station 1, gives "G3X DE DL5ABC".
    const auto de = [&](int to) { return calls[to] + " DE " + calls[1 - to]; };
    // Uses the sender's own name, but draws a fresh report and place on each call; the rig part
    // comes in 60 % of exchanges and the weather in 50 %, at 0-29 C. The text starts with a space.
    const auto exchange = [&](int from) {
        std::string text = " UR RST " + Repeated(AnyOf(random, Reports), 2) + " = NAME " +
                           Repeated(names[from], 2) + " = QTH " +
                           Repeated(AnyOf(random, Places), 2);
        if (Chance(random, 0.6)) {
            text += " = RIG " + std::string(AnyOf(random, Rigs)) + " PWR " +
                    std::string(AnyOf(random, Powers)) + "W ANT " +
                    std::string(AnyOf(random, Antennas));
        }
        if (Chance(random, 0.5)) {
            text += " = WX " + std::string(AnyOf(random, Weather)) + " TEMP " +
                    std::to_string(Below(random, 30)) + "C";
        }
        return text;
    };
    std::vector<Over> overs;
    // Station 0 calls CQ two or three times and station 1 answers; the overs then alternate, six
    // in all, with both stations signing SK at the end.
    overs.push_back({0, Repeated("CQ", 2 + static_cast<int>(Below(random, 2))) + " DE " +
                            Repeated(calls[0], 2) + (Chance(random, 0.5) ? " PSE K" : " K")});
    overs.push_back({1, calls[0] + " DE " + Repeated(calls[1], 2) + " K"});
    overs.push_back({0, de(1) + " " + std::string(AnyOf(random, Greetings)) + " TNX FER CALL" +
                            exchange(0) + " = HW? " + de(1) + " KN"});
    overs.push_back({1, de(0) + " R R FB " + std::string(names[0]) + " TNX FER RPRT" + exchange(1) +
                            " = " + de(0) + " KN"});
    overs.push_back({0, de(1) + " R TNX FER NICE QSO " + std::string(names[1]) + " HPE CUL 73 " +
                            de(1) + " SK"});
    overs.push_back({1, "TNX " + std::string(names[0]) + " 73 GL TU " + de(0) + " SK EE"});
    return overs;
}

} // namespace quorvel::cw
