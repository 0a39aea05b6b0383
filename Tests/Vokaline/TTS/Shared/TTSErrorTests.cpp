/*
 * Checks that each TTSError factory sets its kind and the text that what() returns, and that
 * describe gives the same text once the error is wrapped in an exception_ptr. An empty detail
 * still keeps the prefix, and payload returns the detail the factory received.
 */
#include "Vokaline/Hub/Download/DownloadTypes.h"
#include "Vokaline/TTS/Shared/TTSError.h"

#include <gtest/gtest.h>

using namespace vokaline;

TEST(TTSError, DescribesEachCaseWithItsText) {
    const std::vector<std::tuple<TTSError, TTSError::Kind, std::string>> cases = {
        {TTSError::downloadFailed("timeout"), TTSError::Kind::downloadFailed, "Download failed: timeout"},
        {TTSError::corruptedModel("Albert"), TTSError::Kind::corruptedModel, "Model Albert is corrupted"},
        {TTSError::modelNotFound("x"), TTSError::Kind::modelNotFound, "Model x not found"},
        {TTSError::processingFailed(""), TTSError::Kind::processingFailed, "Processing failed: "},
    };
    for (const auto& [error, kind, description] : cases) {
        EXPECT_EQ(error.kind(), kind);
        EXPECT_EQ(error.what(), description);
        EXPECT_EQ(describe(std::make_exception_ptr(error)), description);
    }
    EXPECT_EQ(TTSError::modelNotFound("x").payload(), "x");
}
