/*
 * Runs TdtDecoderV3::decodeWithTimings against scripted CoreML models, where each encoder frame's
 * first channels dictate the joint network's answer. Each Case supplies a fresh script and
 * optional hooks on the window, the decoder state and the TDT config. decode() applies its
 * defaults, then the hooks, then runs one call and returns the hypothesis together with the state
 * as the call left it. expectDecoded compares tokens, global timestamps, durations, the carried
 * last token and time jump, and counts prediction-network runs through the scripted hidden state.
 * The remaining tests cover the token limit and last-chunk tail, early returns, the cached
 * predictor output, language hints with top-K rescoring, input layouts, error payloads,
 * cancellation and TdtDecoderV2's config.
 */
#include "Platform/Concurrency/CancellationError.h"
#include "Vokaline/ASR/Parakeet/ASRError.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/TDT/ScriptedTdtModels.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/TDT/TdtDecoderV3.h"

#include <cmath>

#include <gtest/gtest.h>

using namespace vokaline;
using vokaline::testing::JointAnswer;
using vokaline::testing::ScriptedFrames;
using vokaline::testing::scriptedTdtModel;
using vokaline::testing::windowOf;

namespace {

// Matches ScriptedFrames' default blank. All-blank windows decode to nothing under a default
// ASRConfig, so this is also that config's blank id.
constexpr int blank = 8192;

// Pieces for the script filter and the blocklist.
const Vocabulary vocabulary = {{100, "\u2581hello"}, {101, "\u2581hola"}, {200, "\u2581привет"},
                               {201, "\u2581мир"},   {506, "\u2581the"},  {575, "\u2581and"},
                               {300, "\u2581γεια"},  {7952, "."},         {blank, "<blank>"}};

// What one call must produce and leave behind. predictorRuns includes the priming run that a state
// without a cached predictor output needs before the first frame.
struct Expected {
    std::vector<int> tokens;
    std::vector<int> timestamps;
    std::vector<int> durations;
    std::optional<int> lastToken;
    std::optional<int> timeJump;
    int predictorRuns;
};

// A fresh ScriptedFrames comes from frames() on every decode. The hooks run after decode() sets
// its defaults, so they override those defaults, and empty hooks are skipped.
struct Case {
    std::string name;
    std::function<ScriptedFrames()> frames;
    std::function<void(TdtWindow&)> window = {};  // each optional
    std::function<void(TdtDecoderState&)> state = {};
    std::function<void(TdtConfig&)> config = {};
    Expected expected = {};
};

ScriptedFrames tdtFrames(int count) { return ScriptedFrames(count); }

// Two layers, matching the "Decoder2" model that decode() uses unless told otherwise.
struct Decoded {
    TdtHypothesis hypothesis;
    TdtDecoderState state{2};
};

Decoded decode(const Case& c, const std::string& joint = "Joint1024", const std::string& decoder = "Decoder2") {
    TdtConfig tdt;
    if (c.config) c.config(tdt);
    ASRConfig config;
    config.tdtConfig = tdt;
    TdtDecoderV3 decoderV3(AppLogger("TDT"), config);
    const ScriptedFrames script = c.frames();
    TdtWindow window;
    window.encoderOutput = script.array();
    // array() builds [1, H, T] by default, so index 2 is the frame count. Encoder length and
    // actual frames both start at that count.
    window.encoderSequenceLength = static_cast<int>(window.encoderOutput->shape()[2]);
    window.actualAudioFrames = window.encoderSequenceLength;
    // Not the last chunk, so the decoder records a time jump for the next call. Last-chunk windows
    // leave it unset, as TokenLimitAndTail and the layout test expect.
    window.isLastChunk = false;
    if (c.window) c.window(window);
    Decoded decoded;
    if (c.state) c.state(decoded.state);
    decoded.hypothesis =
        decoderV3.decodeWithTimings(window, *scriptedTdtModel(decoder), *scriptedTdtModel(joint), decoded.state);
    return decoded;
}

void expectDecoded(const Case& c, const Decoded& decoded) {
    const auto& h = decoded.hypothesis;
    const Expected& e = c.expected;
    EXPECT_EQ(h.ySequence, e.tokens) << c.name;
    EXPECT_EQ(h.timestamps, e.timestamps) << c.name;
    EXPECT_EQ(h.tokenDurations, e.durations) << c.name;
    // Confidences are only checked to line up one per token. Their values are checked in
    // LanguageHints.
    EXPECT_EQ(h.tokenConfidences.size(), h.ySequence.size()) << c.name;
    EXPECT_EQ(decoded.state.lastToken, e.lastToken) << c.name;
    EXPECT_EQ(decoded.state.timeJump, e.timeJump) << c.name;
    // The scripted prediction network adds 1 to the hidden state on every run.
    EXPECT_EQ(decoded.state.hiddenState->value(int64_t{0}), e.predictorRuns) << c.name;
    // The state holds 2 × 640 = 1280 values. Index 0 and index 1279 sample the first and the last
    // layer, so both layers must have run the same number of times.
    EXPECT_EQ(decoded.state.hiddenState->value(int64_t{1279}), e.predictorRuns) << c.name;
}

std::vector<int> repeatedTokens(int value, int count) { return std::vector<int>(static_cast<size_t>(count), value); }

}  // namespace

// known gives a last token but no cached output, so the decoder primes the network once before
// reading frames.
TEST(TdtDecoding, ScriptedWindows) {
    const auto known = [](TdtDecoderState& s) { s.lastToken = 7; };
    const std::vector<Case> cases = {
        {"fresh state starts at the adjustment",
         [] {
             // Starting at frame 4 passes over frame 2's token 99. Token 100 moves to frame 5, and
             // blanks step to frame 10, giving a time jump of 10 - 10 = 0. The two runs are the
             // priming run plus one emission.
             return tdtFrames(10).set(2, {99, 0.9f, 1}).set(4, {100, 0.8f, 1});
         },
         [](TdtWindow& w) { w.contextFrameAdjustment = 4; },
         {},
         {},
         {{100}, {4}, {1}, 100, 0, 2}},
        {"a time jump of 0 without adjustment starts at 25",
         [] {
             // Frame 24's token 99 is never read. Class 2 moves 101 from frame 25 to frame 27,
             // blanks reach frame 30, and the jump is 0.
             return tdtFrames(30).set(24, {99, 0.9f, 1}).set(25, {101, 0.9f, 2});
         },
         {},
         [](TdtDecoderState& s) {
             s.lastToken = 7;
             s.timeJump = 0;
         },
         {},
         {{101}, {25}, {2}, 101, 0, 2}},
        {"time jump 3 with adjustment -5 starts at 0",
         [] {
             // 3 + (-5) = -2, and the expected start is frame 0, where token 101 waits.
             return tdtFrames(6).set(0, {101, 0.9f, 1});
         },
         [](TdtWindow& w) { w.contextFrameAdjustment = -5; },
         [](TdtDecoderState& s) {
             s.lastToken = 7;
             s.timeJump = 3;
         },
         {},
         {{101}, {0}, {1}, 101, 0, 2}},
        {"the override wins over the state",
         [] {
             // Frame 2 lies before both the override and the state's jump, so its token 99 never
             // appears.
             return tdtFrames(10).set(2, {99, 0.9f, 1}).set(7, {101, 0.9f, 1});
         },
         [](TdtWindow& w) { w.initialTimeIndexOverride = 7; },
         [](TdtDecoderState& s) {
             s.lastToken = 7;
             s.timeJump = 3;
         },
         {},
         {{101}, {7}, {1}, 101, 0, 2}},
        {"frames from the actual length on are not read",
         [] {
             // The run stops at frame 12. The expected jump of 0 measures that stop against the 12
             // actual frames, not the 20 in the array. Only the priming run happens.
             return tdtFrames(20).set(15, {100, 0.9f, 1});
         },
         [](TdtWindow& w) { w.actualAudioFrames = 12; },
         known,
         {},
         {{}, {}, {}, 7, 0, 1}},
        {"blanks of class 0 advance one frame each",
         [] {
             // Ten class-0 blanks still end at frame 10 with no emission and a jump of 0.
             ScriptedFrames f(10);
             for (int i = 0; i < 10; ++i) f.set(i, {blank, 0.9f, 0});
             return f;
         },
         {},
         [](TdtDecoderState& s) { s.lastToken = 5; },
         {},
         {{}, {}, {}, 5, 0, 1}},
        {"a token jumping past the last frame is dropped",
         [] {
             // Frame 9 plus a duration of 2 is 11, past the 10 frames, so the token is neither
             // recorded nor fed. One run (priming), no last token, jump 11 - 10 = 1.
             return tdtFrames(10).set(9, {100, 0.9f, 2});
         },
         {},
         {},
         {},
         {{}, {}, {}, std::nullopt, 1, 1}},
        {"two tokens on one frame",
         [] {
             // Once 100 is fed, slot B answers on the same frame. Three runs: priming plus two
             // emissions.
             return tdtFrames(6).set(3, {100, 0.8f, 0}, JointAnswer{101, 0.7f, 0});
         },
         {},
         {},
         {},
         {{100, 101}, {3, 3}, {0, 1}, 101, 0, 3}},
        {"one symbol per step forces a frame per emission, never past the end",
         [] {
             // Eight tokens reach maxTokensPerChunk. Timestamps advance one per emission until
             // frame 5 and then stay there. The jump is 5 - 6 = -1, and runs are 1 + 8 = 9.
             ScriptedFrames f(6);
             for (int i = 0; i < 6; ++i) f.set(i, {100, 0.9f, 0});
             return f;
         },
         {},
         {},
         [](TdtConfig& t) {
             t.maxSymbolsPerStep = 1;
             t.maxTokensPerChunk = 8;
         },
         {repeatedTokens(100, 8), {0, 1, 2, 3, 4, 5, 5, 5}, repeatedTokens(0, 8), 100, -1, 9}},
        {"tokens before the floor are fed but not recorded",
         [] {
             // Global frames are 90 + 5 = 95 and 90 + 12 = 102. Only 102 is past the floor of 100,
             // so only it is recorded, with a global timestamp. Both tokens are fed, giving 1 + 2
             // = 3 runs.
             return tdtFrames(20).set(5, {100, 0.9f, 1}).set(12, {101, 0.6f, 1});
         },
         [](TdtWindow& w) {
             w.globalFrameOffset = 90;
             w.emitTokensAfterGlobalFrame = 100;
         },
         {},
         {},
         {{101}, {102}, {1}, 101, 0, 3}},
        {"a held-back token still becomes the last token",
         [] {
             // Global frame 95 is held back, yet the prediction network runs on it and it becomes
             // the state's last token.
             return tdtFrames(20).set(5, {100, 0.9f, 1});
         },
         [](TdtWindow& w) {
             w.globalFrameOffset = 90;
             w.emitTokensAfterGlobalFrame = 100;
         },
         {},
         {},
         {{}, {}, {}, 100, 0, 2}},
        {"a call ending on punctuation drops the cached output",
         [] {
             // The cached-output side of punctuation is checked in
             // CachedOutputCarriesOverOnlyWithoutPunctuation. Here only the emission and the run
             // count are checked.
             return tdtFrames(5).set(2, {7952, 0.9f, 1});
         },
         {},
         {},
         {},
         {{7952}, {2}, {1}, 7952, 0, 2}},
    };
    // Each case gets its own decoder and state, so no case's results leak into the next.
    for (const Case& c : cases) expectDecoded(c, decode(c));
}

TEST(TdtDecoding, TokenLimitAndTail) {
    // Two tokens per frame (the second advances), then 151st token: the main pass ends, the tail still runs.
    Case limit{"token limit",
               [] {
                   // Slot B equals slot A, so both answers are 100 with probability 0.5. By the
                   // expectations, 150 tokens fill frames 0–74, two per frame, and the 151st comes
                   // from frame 75 in the tail.
                   ScriptedFrames f(80);
                   for (int i = 0; i <= 75; ++i) f.set(i, {100, 0.5f, 0});
                   return f;
               },
               [](TdtWindow& w) { w.isLastChunk = true; }};
    const Decoded decoded = decode(limit);
    ASSERT_EQ(decoded.hypothesis.ySequence.size(), 151u);
    EXPECT_EQ(decoded.hypothesis.timestamps[149], 74);
    EXPECT_EQ(decoded.hypothesis.timestamps.back(), 75);
    // Last chunk: no jump is carried forward.
    EXPECT_EQ(decoded.state.timeJump, std::nullopt);
    // The score is the sum of the emitted probabilities: 151 × 0.5 = 75.5.
    EXPECT_NEAR(decoded.hypothesis.score, 151 * 0.5f, 1e-3);

    // A tail from the last frame: blanks at L - 1, a token at L - 2 reached on every third step.
    const auto tail = [](int blankLimit, int maxSymbols) {
        // Every recorded timestamp is 59, the global offset 50 plus the start frame 9, although
        // the token is scripted on frame 8. Limit 2 yields no token and limit 3 yields three. Four
        // symbols per step yields one, and zero yields none.
        Case c{"tail",
               [] {
                   return tdtFrames(10).set(8, {101, 0.4f, 1});
               },
               [](TdtWindow& w) {
                   w.isLastChunk = true;
                   w.initialTimeIndexOverride = 9;
                   w.globalFrameOffset = 50;
               },
               {},
               [=](TdtConfig& t) {
                   t.consecutiveBlankLimit = blankLimit;
                   t.maxSymbolsPerStep = maxSymbols;
               }};
        return decode(c).hypothesis.timestamps;
    };
    EXPECT_EQ(tail(2, 10), std::vector<int>{});
    EXPECT_EQ(tail(3, 10), (std::vector<int>{59, 59, 59}));
    EXPECT_EQ(tail(5, 4), std::vector<int>{59});
    EXPECT_EQ(tail(5, 0), std::vector<int>{});
}

TEST(TdtDecoding, EarlyReturnsLeaveTheStateAlone) {
    // The state carries a jump of -2. Length 1 returns early on its own. With 8 frames,
    // adjustments 10 and 11 give starts of 8 and 9, at or past the end.
    for (const auto& [length, adjustment] : std::vector<std::pair<int, int>>{{1, 0}, {8, 10}, {8, 11}}) {
        Case c{"early",
               [] {
                   return tdtFrames(8).set(0, {100, 0.9f, 1});
               },
               [=](TdtWindow& w) {
                   w.encoderSequenceLength = length;
                   w.contextFrameAdjustment = adjustment;
               },
               [](TdtDecoderState& s) {
                   s.lastToken = 3;
                   s.timeJump = -2;
                   // 6 cannot come from a reset (0) or from runs counted up from zero, so an
                   // untouched state is recognizable.
                   s.hiddenState->fill(6);
               }};
        const Decoded decoded = decode(c);
        EXPECT_TRUE(decoded.hypothesis.ySequence.empty());
        EXPECT_EQ(decoded.hypothesis.lastToken, std::nullopt);
        EXPECT_EQ(decoded.state.lastToken, 3);
        EXPECT_EQ(decoded.state.timeJump, -2);
        EXPECT_EQ(decoded.state.hiddenState->value(int64_t{0}), 6.0);
    }
}

TEST(TdtDecoding, CachedOutputCarriesOverOnlyWithoutPunctuation) {
    for (const int last : {100, 7952}) {
        const auto cached =
            ANEMemoryUtils::createAlignedArray({1, 640, 1}, coreml::MLMultiArrayDataType::Float32, true);
        // The distinct first value 7 marks the array, though the test compares pointers.
        cached->setValue(int64_t{0}, 7);
        Case c{"cached",
               [=] {
                   return tdtFrames(5).set(2, {last, 0.9f, 1});
               },
               {},
               [=](TdtDecoderState& s) {
                   s.lastToken = 7;
                   // A last token with a cached output means no priming run. The hidden value of 1
                   // therefore counts only the emission's run.
                   s.predictorOutput = cached;
               }};
        const Decoded decoded = decode(c);
        EXPECT_EQ(decoded.hypothesis.ySequence, std::vector<int>{last});
        // After 100 the state keeps the very same array object. After 7952 the cached output is
        // cleared.
        EXPECT_EQ(decoded.state.predictorOutput, last == 100 ? cached : nullptr) << last;
        EXPECT_EQ(decoded.state.hiddenState->value(int64_t{0}), 1.0);  // only the emission ran the network
    }
}

TEST(TdtDecoding, LanguageHints) {
    struct LanguageCase {
        std::optional<Language> language;
        int picked;
        std::vector<int> expected;
        std::string joint = "Joint1024";
    };
    // The top-K list is {picked, 575, 101, 200} with logits 5, 4, 3, 2. Under Spanish, 506 and 575
    // are both passed over, and 101 is the best remaining Latin piece. Russian takes the first
    // Cyrillic candidate, 200. With no language, or with a joint that has no top-K outputs, the
    // pick stands.
    const std::vector<LanguageCase> cases = {
        {Language::english, 506, {506}},
        {Language::spanish, 506, {101}},  // blocklisted: the best Latin candidate
        {Language::spanish, 200, {101}},  // not Latin: the script filter
        {Language::russian, 100, {200}},  // Latin piece, Cyrillic wanted
        {Language::russian, 506, {200}},  // no blocklist for Cyrillic, only the script filter
        {Language::russian, 201, {201}},  // already Cyrillic
        {Language::greek, 100, {300}},
        {std::nullopt, 506, {506}},
        {Language::spanish, 506, {506}, "Joint1024NoTopK"},
    };
    for (const LanguageCase& lc : cases) {
        Case c{"language",
               [&] {
                   return tdtFrames(4)
                       .set(1, {lc.picked, 0.9f, 1})
                       .topK(1, {lc.picked, 575, 101, 200}, {5.0f, 4.0f, 3.0f, 2.0f});
               },
               [&](TdtWindow& w) {
                   w.language = lc.language;
                   w.vocabulary = &vocabulary;
               }};
        // Greek swaps the third candidate for 300, so a Greek piece is on the list.
        if (lc.language == Language::greek)
            c.frames = [&] {
                return tdtFrames(4).set(1, {lc.picked, 0.9f, 1}).topK(1, {lc.picked, 575, 300, 200}, {5, 4, 3, 2});
            };
        const Decoded decoded = decode(c, lc.joint);
        EXPECT_EQ(decoded.hypothesis.ySequence, lc.expected)
            << (lc.language ? rawValue(*lc.language) : "none") << " " << lc.picked << " " << lc.joint;
    }
    // The blocklist's score is the softmax over the whole list: e^-2 / (1 + e^-1 + e^-2 + e^-3).
    Case spanish{"score",
                 [] {
                     return tdtFrames(4).set(1, {506, 0.9f, 1}).topK(1, {506, 575, 101, 200}, {5.0f, 4.0f, 3.0f, 2.0f});
                 },
                 [](TdtWindow& w) {
                     w.language = Language::spanish;
                     w.vocabulary = &vocabulary;
                 }};
    // 101 has logit 3. e^3 / (e^5 + e^4 + e^3 + e^2) reduces to the formula below after dividing
    // by e^5, and it replaces the scripted 0.9.
    EXPECT_NEAR(decode(spanish).hypothesis.tokenConfidences.at(0),
                std::exp(-2.0) / (1 + std::exp(-1.0) + std::exp(-2.0) + std::exp(-3.0)), 1e-6);

    Case idsOnly{"ids only",
                 [] {
                     return tdtFrames(4).set(1, {100, 0.9f, 1});
                 },
                 [](TdtWindow& w) { w.language = Language::spanish; }};
    // A language hint with a joint that returns ids but no logits must throw, even with no
    // vocabulary set.
    try {
        decode(idsOnly, "Joint1024IdsOnly");
        ADD_FAILURE();
    } catch (const ASRError& error) {
        EXPECT_EQ(error.payload(), "Joint decision top-K outputs must be present as a pair (top_k_ids + top_k_logits)");
    }
}

TEST(TdtDecoding, LayoutsVersionsAndFailures) {
    // The same script in the time-major layout and with the transposed prediction output.
    const ScriptedFrames script = tdtFrames(8).set(2, {100, 0.9f, 1}).set(5, {101, 0.8f, 2});
    ASRConfig config;
    TdtDecoderV3 decoder(AppLogger("TDT"), config);
    // All four layout and decoder-output combinations must give identical tokens and timestamps.
    for (const bool timeMajor : {false, true})
        for (const char* model : {"Decoder2", "Decoder2Transposed"}) {
            TdtDecoderState state(2);
            TdtWindow window = windowOf(script.array(timeMajor), 8, 8);
            const auto h =
                decoder.decodeWithTimings(window, *scriptedTdtModel(model), *scriptedTdtModel("Joint1024"), state);
            EXPECT_EQ(h.ySequence, (std::vector<int>{100, 101})) << timeMajor << model;
            EXPECT_EQ(h.timestamps, (std::vector<int>{2, 5}));
            // windowOf leaves isLastChunk at its default, and the unset jump matches the
            // last-chunk result in TokenLimitAndTail.
            EXPECT_EQ(state.timeJump, std::nullopt);
        }

    // One layer, hidden size 512, blank 1024.
    ASRConfig small;
    // The hidden size and blank id must agree with ScriptedFrames(6, 512, 1024), Joint512 and the
    // one-layer Decoder1 state.
    small.encoderHiddenSize = 512;
    small.tdtConfig.blankId = 1024;
    TdtDecoderState oneLayer(1);
    TdtWindow window = windowOf(ScriptedFrames(6, 512, 1024).set(3, {77, 0.9f, 1}).array(), 6, 6);
    EXPECT_EQ(TdtDecoderV3(AppLogger("TDT"), small)
                  .decodeWithTimings(window, *scriptedTdtModel("Decoder1"), *scriptedTdtModel("Joint512"), oneLayer)
                  .ySequence,
              std::vector<int>{77});

    // A failure part-way; after reset() the state decodes again.
    TdtDecoderState state(2);
    // Frame 1's token is decoded before frame 3's class 7, which has no duration bin, so the error
    // arrives part-way.
    TdtWindow broken = windowOf(tdtFrames(8).set(1, {100, 0.9f, 1}).set(3, {101, 0.9f, 7}).array(), 8, 8);
    try {
        decoder.decodeWithTimings(broken, *scriptedTdtModel("Decoder2"), *scriptedTdtModel("Joint1024"), state);
        ADD_FAILURE();
    } catch (const ASRError& error) {
        EXPECT_EQ(error.payload(), "Duration bin index out of range: 7");
    }
    state.reset();
    TdtWindow valid = windowOf(script.array(), 8, 8);
    EXPECT_EQ(decoder.decodeWithTimings(valid, *scriptedTdtModel("Decoder2"), *scriptedTdtModel("Joint1024"), state)
                  .ySequence.size(),
              2u);
    try {
        TdtDecoderState fresh(2);
        // A fresh state is used, so only the decoder model's missing output can cause the error.
        decoder.decodeWithTimings(valid, *scriptedTdtModel("Decoder2NoOutput"), *scriptedTdtModel("Joint1024"), fresh);
        ADD_FAILURE();
    } catch (const ASRError& error) {
        EXPECT_EQ(error.payload(), "Invalid decoder output");
    }

    std::stop_source stop;
    // The stop is requested before the call, so decoding must throw CancellationError.
    stop.request_stop();
    TdtDecoderState stopped(2);
    EXPECT_THROW(decoder.decodeWithTimings(valid, *scriptedTdtModel("Decoder2"), *scriptedTdtModel("Joint1024"),
                                           stopped, stop.get_token()),
                 platform::CancellationError);

    ASRConfig v3;
    v3.tdtConfig.maxSymbolsPerStep = 3;
    // The default blank id is 8192, as the all-blank windows above show. TdtDecoderV2 returns 1024
    // and keeps maxSymbolsPerStep 3.
    EXPECT_EQ(TdtDecoderV2(v3).config().tdtConfig.blankId, 1024);
    EXPECT_EQ(TdtDecoderV2(v3).config().tdtConfig.maxSymbolsPerStep, 3);
    ASRConfig zero(16000, TdtConfig{}, 1024, 4, true, 480000, true, false);
    zero.parallelChunkConcurrency = 0;
    // With the default TdtConfig, a concurrency of 0 comes back as 1.
    EXPECT_EQ(TdtDecoderV2(zero).config().parallelChunkConcurrency, 1);
    zero.tdtConfig.blankId = 1024;
    // Once the blank id is already 1024, the config comes back as given, concurrency 0 included.
    EXPECT_EQ(TdtDecoderV2(zero).config().parallelChunkConcurrency, 0);  // kept as given
}
