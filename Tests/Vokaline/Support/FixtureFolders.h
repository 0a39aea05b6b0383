/*
 * Gives each model family's tests the fixture folder the build configured for it, some narrowed to
 * a named subfolder, and names the two hub repositories that the Kokoro and StyleTTS 2 downloads
 * are fetched from.
 */
#pragma once

// The fixture folders the build makes for the package's tests, shared by the
// tests of each family, and the hub repositories their downloads name.
#include "TestPaths.h"

#include <filesystem>
#include <string>

namespace lorvane::testing {

inline const std::filesystem::path cohereFixtures = VOKALINE_COHERE_MODELS_DIR;
// The Cohere repository layout sits in the Repository subfolder of the Cohere fixtures.
inline const std::filesystem::path cohereRepository = cohereFixtures / "Repository";
inline const std::filesystem::path ctcFixtures = VOKALINE_CTC_MODELS_DIR;
inline const std::filesystem::path diarizerFixtures = VOKALINE_DIARIZER_FIXTURES_DIR;
inline const std::filesystem::path sortformerFixtures = VOKALINE_SORTFORMER_FIXTURES_DIR;
inline const std::filesystem::path kokoroFixtures = VOKALINE_KOKORO_MODELS_DIR;
inline const std::filesystem::path g2pwFixtures = VOKALINE_G2PW_MODEL_DIR;
// The StyleTTS 2 models lie one level below the configured folder, in its styletts2 subfolder.
inline const std::filesystem::path styletts2Fixtures = std::filesystem::path(VOKALINE_STYLETTS2_MODELS_DIR) / "styletts2";
inline const std::filesystem::path scriptedTdtRepositories = std::filesystem::path(VOKALINE_SCRIPTED_TDT_DIR) / "Repositories";
inline const std::filesystem::path nemotronMultilingualFixtures =
    std::filesystem::path(VOKALINE_STREAMING_MODELS_DIR) / "NemotronMultilingual";
// Variants is a subfolder of the multilingual Nemotron fixtures.
inline const std::filesystem::path nemotronMultilingualVariants = nemotronMultilingualFixtures / "Variants";

// Repository ids as the hub names them: owner, then model, joined by a slash.
inline const std::string kokoroRepository = "Orrisant/kokoro-82m-coreml";
inline const std::string styletts2Repository = "Orrisant/StyleTTS-2-coreml";

}  // namespace lorvane::testing
