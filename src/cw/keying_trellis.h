// The sequence detector between the tuned baseband and the characters: the likeliest run of
// marks and gaps with their lengths, and how much less likely each close alternative is.
// Internal to the Morse decoder library.
#pragma once

#include <array>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace quorvel::cw::detail {

/// One mark or gap of a decided character; times are baseband block indices.
struct TrellisElement {
    enum class Kind : unsigned char { Dot, Dash, ElementGap };
    Kind kind;
    std::int64_t start;
    std::int64_t end;
    std::complex<double> sum; ///< of the blocks under a mark, for its level
    double middle;            ///< the block boundary at (or just before) its middle
    double reference;         ///< the tuning oscillator's phase there, radians
    /// For a mark, the log-likelihood of a tone over noise alone for each way its phase may
    /// run (see KeyingTrellis::Coherence), with its own amplitude.
    std::array<float, 3> likelihoods{};

    bool mark() const { return kind != Kind::ElementGap; }
    std::int64_t blocks() const { return end - start; }
};

/// A change to a decided character and what it costs: the natural log of how much less likely
/// the best reading with that change is than the best reading.
struct TrellisEdit {
    enum class Kind : unsigned char {
        Flip,  ///< the mark is the other of dot and dash
        Split, ///< the dash is two dots with an element gap between
        Merge, ///< the gap and the marks either side are one dash
        Break, ///< the element gap is a character gap
        Drop,  ///< the dot is noise: the gaps either side are one, a character gap
        /// A mark the decision missed, taken for part of the gap after the character or
        /// before it: a dot or a dash after its last mark, or before its first.
        AppendDot,
        AppendDash,
        PrependDot,
        PrependDash,
    };
    Kind kind;
    std::size_t element;
    double cost;
};

/// One character as decided: its elements (starting and ending with a mark) and the edits
/// worth trying.
struct TrellisGroup {
    std::vector<TrellisElement> elements;
    std::vector<TrellisEdit> edits;
    /// What it costs to have no character at all there (its marks noise): low for a
    /// character the signal barely shows.
    double absence = 0;
};

/// A Viterbi detector over keying segments (dot, dash, element gap, character or longer gap),
/// each with a prior on its length in dots that tolerates hand keying, and each mark scored by
/// the likelihood of a tone of about the expected level over its whole length, its phase as
/// far as earlier marks foretell it: noise is integrated over elements rather than
/// thresholded sample by sample.
///
/// Decisions have a bounded delay: once the likeliest path has been in a gap longer than an
/// element gap for a while and no mark is likelier to be under way, the characters up to that
/// gap are committed and the trellis starts again from there.
class KeyingTrellis {
public:
    /// What is known of the tone's own phase (before tuning) at a block boundary: phase,
    /// rate and acceleration with their covariance (a Kalman filter's), and how fast the
    /// phase and the acceleration wander besides.
    struct Phase {
        bool known = false;
        double time = 0;               ///< a block boundary
        std::array<double, 3> state{}; ///< radians, a block, a block squared
        std::array<std::array<double, 3>, 3> covariance{};
        double phaseWander = 0;        ///< variance gained a block
        double accelerationWander = 0; ///< variance of the acceleration gained a block
        /// The phase expected at block boundary `time`, and its variance.
        double at(double time) const;
        double varianceAt(double time) const;
    };
    /// The ways a mark's phase may run, in this order: on from the earlier marks, as `phase`
    /// foretells it; steady through the mark but new; wandering within it (a keyed oscillator's
    /// chirp, a tone that moves faster than the tuning follows), so that only the energy of
    /// its parts adds up. A mark's likelihood is the mixture of the three with these weights
    /// (summing to 1), which the decoder learns from the marks it decides.
    using Coherence = std::array<double, 3>;
    struct Settings {
        double dotBlocks = 30;      ///< a dot, in baseband blocks
        double amplitude = 0;       ///< |block| during key-down
        double amplitudeSpread = 0; ///< how far it may be off, nepers
        double levelSpread = 0;     ///< how well the marks so far know it, nepers
        double fadeSpread = 0;      ///< how far it may move within a dash, nepers
        double noise = 1;           ///< E|noise|^2 of one block
        Phase phase;
        Coherence coherence{1.0 / 3, 1.0 / 3, 1.0 / 3};
    };

    KeyingTrellis();

    /// Starts afresh at block `block` (the next one pushed) with nothing known of what is
    /// under way there.
    void start(std::int64_t block, const Settings& settings);
    /// Used from the next restart on (after the next committed character).
    void setSettings(const Settings& settings);

    /// The next baseband block, and the tuning oscillator's phase at its end. True when
    /// characters were committed: take them.
    bool push(std::complex<double> block, double reference);
    /// The blocks from `first` on (as many as were pushed since), tuned again: the trellis
    /// goes over them afresh from its last committed point. True when characters were
    /// committed: take them. Blocks before that point cannot change what it committed.
    template <typename Block> bool replace(std::int64_t first, std::span<const Block> blocks) {
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            const auto at = static_cast<std::size_t>(first) + i;
            blocks_[at & (KeptBlocks - 1)] = blocks[i].sum;
            references_[at & (KeptBlocks - 1)] = blocks[i].reference;
        }
        if (!pendingRestart_) {
            restart(origin_, !originOpen_);
        }
        return !groups_.empty();
    }
    /// The audio ends: the likeliest path so far is committed.
    void flush();
    /// While held, nothing is committed: the blocks may yet be replaced.
    void hold(bool held) { held_ = held; }
    std::vector<TrellisGroup> takeGroups();

    /// Whether the likeliest path has no mark since the last committed character.
    bool idle() const;

private:
    static constexpr double Unreachable = -1e300;
    /// Blocks kept to start again from a committed point; more than MaxDots at 8 WPM.
    static constexpr std::size_t KeptBlocks = 1 << 13;

    void restart(std::int64_t block, bool afterMark);
    void configure();
    void setAmplitude();
    /// Adds a block to the step under way; a whole step goes to step().
    void accumulate(std::complex<double> block);
    void step(std::complex<double> sum);
    void addHint();
    /// The oscillator's phase at a block boundary (the end of the block before it).
    double referenceAt(std::int64_t boundary) const;
    std::int64_t first_ = 0; ///< the first block pushed since start
    /// What a mark over boundaries [from, to) is made of, for each way its phase may run:
    /// the arguments of ln I0 (one for the whole mark, one a part when it wanders) and the
    /// rest of its log-likelihood.
    struct MarkTerms {
        static constexpr std::size_t MaxParts = 24;
        double foretold = 0;
        double held = 0;
        double steadyRest = 0; ///< for foretold and held, which share the amplitude
        std::array<double, MaxParts> parts{};
        std::size_t partCount = 0;
        double wanderingRest = 0;
        double hintNorm = 0; ///< ln I0 of the foretold phase's concentration
    };
    MarkTerms markTerms(int from, int to) const;
    /// The log-likelihood of each way, and their mixture; an upper bound of the mixture that
    /// skips ln I0 (ln I0(x) <= x).
    std::array<double, 3> markLikelihoods(const MarkTerms& terms) const;
    double markMixture(const MarkTerms& terms) const;
    static double MarkBound(const MarkTerms& terms);
    /// The level a mark whose own is `fitted` over `blocks` blocks is scored at, and what
    /// that costs (nats).
    std::pair<double, double> priorLevel(double fitted, double blocks) const;
    /// A looser bound than MarkBound, without the terms.
    double quickBound(int from, int to) const;
    /// The score of a mark over boundaries [from, to), an upper bound (the score when it is
    /// cached, else quickBound), the score cached, and its place in the cache.
    double markScore(int from, int to) const { return markMixture(markTerms(from, to)); }
    double markBound(int from, int to) const;
    double mark(int from, int to) const;
    float& markSlot(int from, int to) const;
    std::size_t markWidth() const { return static_cast<std::size_t>(markMax_ - markMin_ + 1); }
    double gapBefore(int at) const;
    double markEnd(int at) const;
    /// Whether a mark under way at `now` scores above `beaten`.
    bool markUnderWay(int now, double beaten) const;
    double openElementGap(int now) const;
    void commit(int end);

    Settings settings_;
    Settings next_;

    // Blocks kept to start again from a committed point.
    std::vector<std::complex<double>> blocks_;
    std::vector<double> references_;
    std::int64_t pushed_ = 0; ///< absolute index of the next block

    // Geometry of the present trellis, in steps of `blocksPerStep_` blocks.
    std::int64_t origin_ = 0;
    bool originOpen_ = true; ///< anything may be under way at the origin
    int blocksPerStep_ = 1;
    double dotSteps_ = 10;
    int markMin_ = 0, dotMax_ = 0, dashMin_ = 0, markMax_ = 0;
    int gapMin_ = 0, gapMax_ = 0;
    int longMin_ = 0, longFlat_ = 0;
    int commitSteps_ = 0;
    int maxSteps_ = 0;
    std::vector<double> dotPrior_, dashPrior_, gapPrior_, longPrior_;
    double lowAmplitude_ = 0, highAmplitude_ = 0;
    double logAmplitude_ = 0;   ///< the expected level's log
    double levelPrecision_ = 1; ///< one over the variance it is known to
    double fadeWithin_ = 1;     ///< a part's level within this factor of its mark's
    double fadeWeight_ = 0;     ///< the cost of a part's level off its mark's, per neper squared
    int partSteps_ = 1;         ///< steps of each part of a wandering mark
    std::array<double, 3> logCoherence_{};

    // Per boundary i (i steps after the origin).
    std::vector<std::complex<double>> prefix_;
    std::vector<double> magnitudes_; ///< the sum of the steps' magnitudes up to each boundary
    std::vector<double> dot_, dash_, gap_, long_;
    std::vector<int> dotFrom_, dashFrom_, gapFrom_, longFrom_;
    std::vector<double> tailBest_; ///< best mark end at least longFlat_ steps back
    std::vector<int> tailFrom_;
    mutable std::vector<float> markCache_; ///< mark scores by end and length; NaN: not yet
    /// The phase expected at each boundary, as concentration times phasor, and ln I0 of the
    /// concentration.
    std::vector<std::complex<double>> hint_;
    std::vector<double> hintNorm_;
    std::complex<double> partial_{0, 0};
    int inStep_ = 0;
    int bestEnd_ = 0;

    bool held_ = false;
    bool pendingRestart_ = false;
    std::int64_t restartAt_ = 0;
    bool restartAfterMark_ = false;
    std::vector<TrellisGroup> groups_;
};

} // namespace quorvel::cw::detail
