/*
 * Runs a CTC prefix beam search in which each beam's prefix is a node of a CtcPrefixTrie. For each
 * frame, advance lets every beam take a blank or one of the frame's best tokens, and merges
 * hypotheses that land on the same node through slotOf_. It then keeps the beamWidth best totals
 * and restores prefix order before passing the kept nodes to the trie's collect. With a language
 * model, a beam carries the word it is spelling and adds a weighted score when a word-start piece
 * closes it. finish scores the last word and returns token ids.
 */
#include "Platform/UnicodeText.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/CTC/ARPALanguageModel.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/CTC/CtcDecoder.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/CTC/CtcOutputRows.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/CTC/CtcPrefixTrie.h"
#include "Vokaline/Shared/ASRConstants.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <optional>

namespace vokaline {

namespace {

using Node = CtcPrefixTrie::Node;
constexpr float minusInfinity = -std::numeric_limits<float>::infinity();

// NaN sorts as minus infinity, so every order below stays a strict weak order.
float sortKey(float value) { return std::isnan(value) ? minusInfinity : value; }

// A beam whose prefix is a node of the search's trie.
struct TrieBeam {
    Node prefix;
    // pBlank covers alignments ending in a blank and pNonBlank those ending in the prefix's last
    // token; the split decides whether a repeated token extends the prefix.
    float pBlank;
    float pNonBlank;
    // The sum of the weighted word scores and bonuses added so far, not counting the word still
    // being spelled.
    float lmScore;
    std::string wordPieces;
    std::optional<std::string> prevWord;

    float totalAcoustic() const { return logAddExp(pBlank, pNonBlank); }
    float total() const { return totalAcoustic() + lmScore; }
};

// A vocabulary piece as the language model sees it.
struct Piece {
    std::string text;
    bool startsWord = false;  // its first character is "▁"
    std::string rest;         // the text after that character
};

// Indexed by token id; ids the vocabulary lacks keep an empty piece, which neither starts a word
// nor adds text.
std::vector<Piece> piecesOf(const Vocabulary& vocabulary, size_t tokens) {
    std::vector<Piece> pieces(tokens);
    for (size_t id = 0; id < tokens; ++id) {
        const auto found = vocabulary.find(static_cast<int64_t>(id));
        if (found == vocabulary.end()) continue;
        Piece& piece = pieces[id];
        piece.text = found->second;
        const std::string first = platform::characterPrefix(piece.text, 1);
        piece.startsWord = first == ASRConstants::sentencePieceWordBoundary;
        if (piece.startsWord) piece.rest = piece.text.substr(first.size());
    }
    return pieces;
}

// The longest word the model knows, in bytes. A longer word is unknown
// whatever follows, so words are kept only up to one byte beyond it: the
// model scores the cut word exactly as the whole one, and a word that grows
// without end costs no more to carry than a short one.
size_t longestWordOf(const ARPALanguageModel* lm) { return lm ? lm->longestWordBytes() : 0; }

class BeamSearch {
public:
    BeamSearch(const Vocabulary& vocabulary, size_t tokens, const ARPALanguageModel* lm, size_t beamWidth,
               float lmWeight, float wordBonus, int64_t blankId, size_t tokenCandidates)
        : pieces_(piecesOf(vocabulary, tokens)),
          lm_(lm),
          beamWidth_(beamWidth),
          lmWeight_(lmWeight),
          wordBonus_(wordBonus),
          blankId_(blankId),
          tokenCandidates_(tokenCandidates),
          tokens_(tokens),
          wordLimit_(longestWordOf(lm) + 1) {
        // The search starts from one empty beam with probability 1, all of it on the blank side.
        beams_.push_back({CtcPrefixTrie::root, 0.0f, minusInfinity, 0.0f, {}, std::nullopt});
    }

    void advance(const std::vector<float>& frame);
    std::vector<CtcBeam> finish();

private:
    float valueAt(const std::vector<float>& frame, int64_t id) const {
        return id >= 0 && static_cast<size_t>(id) < frame.size() ? frame[static_cast<size_t>(id)] : minusInfinity;
    }
    const std::vector<uint32_t>& candidatesOf(const std::vector<float>& frame);
    // Adds probability mass to the next beam of `prefix`, or makes that beam
    // (then `made` gives its language-model fields); a held beam keeps its own.
    template <class Made>
    void merge(Node prefix, float pBlank, float pNonBlank, Made&& made);
    void extend(const TrieBeam& beam, uint32_t token, float logProb);
    // Orders by prefix, the order in which beams are taken up.
    void sortByPrefix(std::vector<TrieBeam>& beams) const;
    float wordDelta(const std::string& word, const std::optional<std::string>& prevWord) const {
        return lmWeight_ * lm_->score(word, prevWord ? std::optional<std::string_view>(*prevWord) : std::nullopt) +
               wordBonus_;
    }

    std::vector<Piece> pieces_;
    const ARPALanguageModel* lm_;
    size_t beamWidth_;
    float lmWeight_;
    float wordBonus_;
    int64_t blankId_;
    size_t tokenCandidates_;
    size_t tokens_;
    size_t wordLimit_;  // bytes of a word kept

    CtcPrefixTrie trie_;
    std::vector<TrieBeam> beams_;  // in prefix order
    std::vector<TrieBeam> next_;
    std::vector<uint32_t> slotOf_;  // node → index in next_ + 1 (0: none yet)
    std::vector<uint32_t> candidates_;
};

// Holds ids 0 to tokens−1 except the blank, best first, cut to tokenCandidates: with values −1,
// −0.5, −0.5, −2 for ids 0 to 3, blank 3 and two candidates, the result is 1, 2.
const std::vector<uint32_t>& BeamSearch::candidatesOf(const std::vector<float>& frame) {
    candidates_.clear();
    for (uint32_t id = 0; id < tokens_; ++id)
        if (id != blankId_) candidates_.push_back(id);
    const size_t used = std::min(tokenCandidates_, candidates_.size());
    // Highest value first, equal values in ascending id order: the stable sort's order.
    std::partial_sort(candidates_.begin(), candidates_.begin() + static_cast<ptrdiff_t>(used), candidates_.end(),
                      [&](uint32_t a, uint32_t b) {
                          const float va = sortKey(valueAt(frame, a));
                          const float vb = sortKey(valueAt(frame, b));
                          return va > vb || (va == vb && a < b);
                      });
    candidates_.resize(used);
    return candidates_;
}

template <class Made>
void BeamSearch::merge(Node prefix, float pBlank, float pNonBlank, Made&& made) {
    // The trie may have gained nodes through child() since the last call, so the map is widened to
    // cover them with empty slots.
    if (slotOf_.size() < trie_.size()) slotOf_.resize(trie_.size(), 0);
    uint32_t& slot = slotOf_[prefix];
    if (slot != 0) {
        TrieBeam& held = next_[slot - 1];
        // Paths reaching the same prefix add their probabilities: log 0.2 and log 0.3 merge into
        // log 0.5.
        held.pBlank = logAddExp(held.pBlank, pBlank);
        held.pNonBlank = logAddExp(held.pNonBlank, pNonBlank);
        return;
    }
    TrieBeam beam = made();
    beam.prefix = prefix;
    beam.pBlank = pBlank;
    beam.pNonBlank = pNonBlank;
    next_.push_back(std::move(beam));
    slot = static_cast<uint32_t>(next_.size());
}

void BeamSearch::extend(const TrieBeam& beam, uint32_t token, float logProb) {
    // Built only when the child has no beam yet this frame. It starts from the parent's
    // language-model state, and merge fills in the node and the probabilities.
    const auto extended = [&] {
        TrieBeam made{0, 0.0f, 0.0f, beam.lmScore, beam.wordPieces, beam.prevWord};
        if (!lm_) return made;
        const Piece& piece = pieces_[token];
        if (!piece.startsWord) {
            // A continuing piece extends the word, capped at wordLimit_ bytes: with a limit of 11
            // and 9 bytes held, a 5-byte piece adds its first 2.
            made.wordPieces.append(piece.text, 0, wordLimit_ - std::min(wordLimit_, made.wordPieces.size()));
        } else {
            // A word-start piece closes the word spelled so far, scoring it after the previous
            // word; an empty word, as at the first piece, is not scored.
            if (!beam.wordPieces.empty()) {
                made.lmScore += wordDelta(beam.wordPieces, beam.prevWord);
                made.prevWord = beam.wordPieces;
            }
            made.wordPieces.assign(piece.rest, 0, wordLimit_);
        }
        return made;
    };
    const bool repeat = beam.prefix != CtcPrefixTrie::root && trie_.token(beam.prefix) == token;
    if (repeat) {
        // Without a blank between them, a repeated token collapses into the same prefix, so its
        // non-blank mass stays there. Only after a blank does the token begin a new character, one
        // node deeper.
        merge(beam.prefix, minusInfinity, beam.pNonBlank + logProb, [&] { return beam; });
        merge(trie_.child(beam.prefix, token), minusInfinity, beam.pBlank + logProb, extended);
    } else {
        // A different token extends the prefix from both kinds of alignment.
        merge(trie_.child(beam.prefix, token), minusInfinity, beam.totalAcoustic() + logProb, extended);
    }
}

void BeamSearch::sortByPrefix(std::vector<TrieBeam>& beams) const {
    std::sort(beams.begin(), beams.end(),
              [&](const TrieBeam& a, const TrieBeam& b) { return trie_.compare(a.prefix, b.prefix) < 0; });
}

void BeamSearch::advance(const std::vector<float>& frame) {
    const float blank = valueAt(frame, blankId_);
    const std::vector<uint32_t>& candidates = candidatesOf(frame);
    next_.clear();
    for (const TrieBeam& beam : beams_) {
        // A blank keeps the prefix and moves all of the beam's mass to the blank side.
        merge(beam.prefix, beam.totalAcoustic() + blank, minusInfinity, [&] { return beam; });
        for (const uint32_t token : candidates) extend(beam, token, valueAt(frame, token));
    }
    // Clears only the slots used this frame, so slotOf_ is all zeros again before the next round
    // of merges.
    for (const TrieBeam& beam : next_) slotOf_[beam.prefix] = 0;

    // Keep the best beamWidth by total; equal totals keep prefix order.
    const size_t kept = std::min(beamWidth_, next_.size());
    std::partial_sort(next_.begin(), next_.begin() + static_cast<ptrdiff_t>(kept), next_.end(),
                      [&](const TrieBeam& a, const TrieBeam& b) {
                          const float ta = sortKey(a.total());
                          const float tb = sortKey(b.total());
                          return ta > tb || (ta == tb && trie_.compare(a.prefix, b.prefix) < 0);
                      });
    next_.resize(kept);
    // beams_ must stay in prefix order, the order in which the next frame takes them up. That
    // order decides which beam first makes a merged node and so whose language-model fields it
    // keeps.
    sortByPrefix(next_);
    std::swap(beams_, next_);

    std::vector<Node*> live;
    for (TrieBeam& beam : beams_) live.push_back(&beam.prefix);
    trie_.collect(live);
}

std::vector<CtcBeam> BeamSearch::finish() {
    std::vector<CtcBeam> beams;
    for (TrieBeam& beam : beams_) {
        // The word still being spelled at the end is scored as though a word-start piece had
        // closed it.
        if (lm_ && !beam.wordPieces.empty()) beam.lmScore += wordDelta(beam.wordPieces, beam.prevWord);
        // The word fields are moved out of beams_, leaving them empty; finish comes after the last
        // advance.
        beams.push_back({trie_.tokens(beam.prefix), beam.pBlank, beam.pNonBlank, beam.lmScore,
                         std::move(beam.wordPieces), std::move(beam.prevWord)});
    }
    return beams;
}

}  // namespace

std::vector<CtcBeam> ctcBeamSearchBeams(const std::vector<std::vector<float>>& logProbs, const Vocabulary& vocabulary,
                                        const ARPALanguageModel* lm, int64_t beamWidth, float lmWeight, float wordBonus,
                                        int64_t blankId, int64_t tokenCandidates) {
    if (logProbs.empty() || logProbs.front().empty()) return {};
    // The first frame's length sets the token count. Negative widths and candidate counts clamp to
    // 0, and a width of 0 leaves no beam after the first frame.
    BeamSearch search(vocabulary, logProbs.front().size(), lm, static_cast<size_t>(std::max<int64_t>(beamWidth, 0)),
                      lmWeight, wordBonus, blankId, static_cast<size_t>(std::max<int64_t>(tokenCandidates, 0)));
    for (const auto& frame : logProbs) search.advance(frame);
    return search.finish();
}

std::string ctcBeamSearch(const std::vector<std::vector<float>>& logProbs, const Vocabulary& vocabulary,
                          const ARPALanguageModel* lm, int64_t beamWidth, float lmWeight, float wordBonus,
                          int64_t blankId, int64_t tokenCandidates) {
    const std::vector<CtcBeam> beams =
        ctcBeamSearchBeams(logProbs, vocabulary, lm, beamWidth, lmWeight, wordBonus, blankId, tokenCandidates);
    // The first of the highest totals: a later beam wins only with a strictly higher one.
    const CtcBeam* best = nullptr;
    for (const CtcBeam& beam : beams)
        if (!best || sortKey(beam.total()) > sortKey(best->total())) best = &beam;
    // No beams, as with a width of 0, gives empty text.
    return best ? decodeCtcTokenIds(best->prefix, vocabulary) : "";
}

std::string ctcBeamSearch(const coreml::MLMultiArray& logProbs, const Vocabulary& vocabulary,
                          const ARPALanguageModel* lm, int64_t beamWidth, float lmWeight, float wordBonus,
                          int64_t blankId, int64_t tokenCandidates) {
    auto rows = CtcOutputRows::of(logProbs);
    if (!rows) return "";
    // Each row is copied into its own vector of tokens floats, so the vector form does the search.
    std::vector<std::vector<float>> frames(static_cast<size_t>(rows->frames()));
    for (int64_t t = 0; t < rows->frames(); ++t) {
        const float* row = rows->row(t);
        frames[static_cast<size_t>(t)].assign(row, row + rows->tokens());
    }
    return ctcBeamSearch(frames, vocabulary, lm, beamWidth, lmWeight, wordBonus, blankId, tokenCandidates);
}

}  // namespace vokaline
