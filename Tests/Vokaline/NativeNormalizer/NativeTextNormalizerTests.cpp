/*
 * Loads the stub normalizing library into the process and checks that a default-constructed
 * TextNormalizer forwards word, sentence and span normalization to it, frees each string it gets
 * back and keeps its rules. It also checks that a null answer falls back to the input and that
 * invalid bytes in an answer become U+FFFD. The stub's call log and release count, reset before
 * each test by StubLibrary::loaded(), show what reached the library.
 */
#include "Vokaline/ITN/TextNormalizer.h"
#include "Vokaline/Support/ASRResultTestSupport.h"
#include "TestPaths.h"

#include <dlfcn.h>

#include <gtest/gtest.h>

using namespace vokaline;
using vokaline::testing::plainResult;

namespace {

// The stand-in library, loaded once into the process's global scope.
struct StubLibrary {
    const char* (*callLog)() = nullptr;
    int (*releaseCount)() = nullptr;
    void (*reset)() = nullptr;

    // RTLD_GLOBAL puts the library's symbols in the process's global scope, where the normalizers
    // below, made with no path to it, have to find them.
    static StubLibrary& loaded() {
        static StubLibrary library = [] {
            void* handle = dlopen(VOKALINE_STUB_NORMALIZER_PATH, RTLD_NOW | RTLD_GLOBAL);
            // If the initializer throws, the static stays uninitialized and the next call tries to
            // load again.
            if (handle == nullptr) throw std::runtime_error(dlerror());
            StubLibrary stub;
            stub.callLog = reinterpret_cast<const char* (*)()>(dlsym(handle, "stub_call_log"));
            stub.releaseCount = reinterpret_cast<int (*)()>(dlsym(handle, "stub_release_count"));
            stub.reset = reinterpret_cast<void (*)()>(dlsym(handle, "stub_reset"));
            return stub;
        }();
        library.reset();
        return library;
    }
};

}  // namespace

TEST(NativeTextNormalizer, CallsReachTheLibrary) {
    StubLibrary& stub = StubLibrary::loaded();
    const TextNormalizer normalizer;
    ASSERT_TRUE(normalizer.isNativeAvailable());
    EXPECT_EQ(normalizer.version(), "stub 1.0");

    EXPECT_EQ(normalizer.normalize("  two  words "), "N(  two  words )");
    EXPECT_EQ(normalizer.normalizeSentence("fifty  percent off"), "S(fifty percent off)");
    // The log below shows the first sentence arriving with its double space collapsed, while the
    // one starting with a space arrives as given.
    EXPECT_EQ(normalizer.normalizeSentence(" fifty  dollars off"), "S( fifty  dollars off)");
    EXPECT_EQ(normalizer.normalizeSentence("a  DOT b", 3), "M3(a DOT b)");
    EXPECT_EQ(std::string(stub.callLog()),
              "normalize:  two  words \nsentence:fifty percent off\nsentence: fifty  dollars off\nspan:a DOT b\n");
    // One release per native answer: four calls, four strings freed.
    EXPECT_EQ(stub.releaseCount(), 4);

    normalizer.addRule("one", "1");
    normalizer.addRule("two", "2");
    EXPECT_EQ(normalizer.ruleCount(), 2);
    EXPECT_TRUE(normalizer.removeRule("one"));
    EXPECT_FALSE(normalizer.removeRule("one"));
    normalizer.clearRules();
    EXPECT_EQ(normalizer.ruleCount(), 0);
}

TEST(NativeTextNormalizer, NullAndInvalidAnswers) {
    StubLibrary& stub = StubLibrary::loaded();
    const TextNormalizer normalizer;
    // A null answer returns the input and frees nothing; the invalid answer is freed once and its
    // bad bytes come back as U+FFFD.
    EXPECT_EQ(normalizer.normalize("null"), "null");
    EXPECT_EQ(normalizer.normalizeSentence("null"), "null");
    EXPECT_EQ(stub.releaseCount(), 0);
    EXPECT_EQ(normalizer.normalize("invalid"), "bad\uFFFD\uFFFD!");
    EXPECT_EQ(stub.releaseCount(), 1);
}

TEST(NativeTextNormalizer, ResultKeepsMetricsOnlyWhenUnchanged) {
    StubLibrary::loaded();
    const TextNormalizer normalizer;
    ASRResult result = plainResult("null", 0.7f, 3, 1);
    result.performanceMetrics = ASRPerformanceMetrics{};
    result.tokenTimings = std::vector<TokenTiming>{{" a", 1, 0, 0.08, 0.7f}};
    result.ctcAppliedTerms = std::vector<std::string>{"x"};
    EXPECT_EQ(normalizer.normalize(result), result);

    // A changed text goes through the sentence entry point and drops the performance metrics,
    // while timings, applied terms and confidence are carried over.
    result.text = "ten percent";
    const ASRResult changed = normalizer.normalize(result);
    EXPECT_EQ(changed.text, "S(ten percent)");
    EXPECT_FALSE(changed.performanceMetrics);
    EXPECT_EQ(changed.tokenTimings, result.tokenTimings);
    EXPECT_EQ(changed.ctcAppliedTerms, result.ctcAppliedTerms);
    EXPECT_EQ(changed.confidence, 0.7f);
}
