/*
 * Checks the seeded generator against draws stored in a JSON fixture, comparing each value as an
 * exact integer or float bit pattern. Each case checks the expanded state for a seed, then raw
 * 64-bit draws, bounded draws and floats above a lower bound. Bounded and float sequences each
 * restart from the seed. A second test checks that copying a generator forks an independent stream
 * and that the generator works with standard distributions.
 */
#include "Support/TestEnvironment.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/SeededRNG.h"
#include "TestPaths.h"

#include <bit>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <random>

#include <gtest/gtest.h>

namespace vokaline {
namespace {

// Draws written by an independent reference script, step by step from the generator's definition.
const nlohmann::json& referenceDraws() {
    static const nlohmann::json json = nlohmann::json::parse(
        lorvane::testing::readFile(std::filesystem::path(VOKALINE_POCKET_TTS_FIXTURES_DIR) / "SeededRNG.json"));
    return json;
}

TEST(SeededRNG, MatchesTheReferenceBitForBit) {
    const nlohmann::json& cases = referenceDraws().at("cases");
    ASSERT_GE(cases.size(), 4u);
    EXPECT_GT(referenceDraws().at("rejections").get<int>(), 0);  // some bound made the draw redraw
    for (const nlohmann::json& testCase : cases) {
        const auto seed = testCase.at("seed").get<std::uint64_t>();
        // State and raw draws come from one generator in sequence. The raw draws start right after
        // seeding.
        SeededRNG generator(seed);
        EXPECT_EQ(std::vector<std::uint64_t>(generator.state().begin(), generator.state().end()),
                  testCase.at("state").get<std::vector<std::uint64_t>>())
            << seed;
        for (const auto& expected : testCase.at("next")) EXPECT_EQ(generator.next(), expected.get<std::uint64_t>());

        for (const nlohmann::json& bounded : testCase.at("bounded")) {
            // A fresh generator per bound and per float range keeps each sequence independent of
            // the draws before it.
            SeededRNG fresh(seed);
            const auto bound = bounded.at("bound").get<std::uint32_t>();
            for (const auto& expected : bounded.at("draws"))
                EXPECT_EQ(fresh.nextBounded(bound), expected.get<std::uint32_t>()) << seed << " " << bound;
        }
        for (const nlohmann::json& floats : testCase.at("floats")) {
            SeededRNG fresh(seed);
            // The lower bound is stored as bits so it reaches the test exactly. Results are
            // compared as bits too, so rounding differences fail.
            const float lo = std::bit_cast<float>(floats.at("lo_bits").get<std::uint32_t>());
            for (const auto& expected : floats.at("bits")) {
                const float value = fresh.nextFloat(lo);
                EXPECT_EQ(std::bit_cast<std::uint32_t>(value), expected.get<std::uint32_t>()) << seed << " " << lo;
                EXPECT_TRUE(value >= lo && value <= 1.0f);
            }
        }
    }
    // Pins the first state word for seed 0 without relying on the JSON.
    EXPECT_EQ(SeededRNG(0).state()[0], 0xE220A8397B1DCDAFull);
}

TEST(SeededRNG, ACopyForksTheStream) {
    SeededRNG original(7);
    original.next();
    // The copy takes the current state, so its next draw equals the original's next draw.
    SeededRNG fork = original;
    const std::uint64_t fromFork = fork.next();
    EXPECT_EQ(original.next(), fromFork);
    fork.next();
    // After the fork draws once more, the two states differ, which shows they share no state.
    EXPECT_NE(original.state(), fork.state());
    // A standard random bit generator as well.
    std::uniform_int_distribution<int> die(1, 6);
    // A standard distribution accepts the generator as a random bit generator.
    const int roll = die(original);
    EXPECT_TRUE(roll >= 1 && roll <= 6);
}

}  // namespace
}  // namespace vokaline
