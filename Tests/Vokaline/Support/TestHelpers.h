#pragma once

// Small helpers that tests of several families share.
#include "Platform/CoreML/MLMultiArray.h"
#include "Support/TestEnvironment.h"

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace lorvane::testing {

// Whether every element of `array` is zero.
inline bool allZero(const coreml::MLMultiArray& array) {
    for (int64_t i = 0; i < array.count(); ++i)
        if (array.value(i) != 0) return false;
    return true;
}

// `text` written `times` times over.
inline std::string repeatedText(const std::string& text, int times) {
    std::string result;
    for (int i = 0; i < times; ++i) result += text;
    return result;
}

// A file of `size` bytes that takes no room on disk.
inline void makeSparseFile(const std::filesystem::path& file, off_t size) {
    const int descriptor = ::open(file.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    ASSERT_GE(descriptor, 0);
    ASSERT_EQ(::ftruncate(descriptor, size), 0);
    ::close(descriptor);
}

// The folder the grapheme-to-phoneme models are installed into in the test's home.
inline std::filesystem::path kokoroModelFolder() { return testHome() / ".cache" / "vokaline" / "Models" / "kokoro"; }

}  // namespace lorvane::testing
