/*
 * Tests the per-thread binding of a model store. withModelStore binds a store while a callable
 * runs and returns the callable's result. currentModelStore reads the binding, or null when there
 * is none, and requireModelStore fails when nothing is bound. The tests check that bindings nest,
 * that the outer binding comes back after an inner callable throws, and that another thread sees
 * no binding.
 */
#include "Support/FailureText.h"
#include "Support/TestEnvironment.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsModelContext.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsModelStore.h"

#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

namespace vokaline {
namespace {

using lorvane::testing::failureOf;
using PocketTtsSynthesizer::currentModelStore;
using PocketTtsSynthesizer::requireModelStore;
using PocketTtsSynthesizer::withModelStore;

class PocketTtsModelContextTest : public ::testing::Test {
protected:
    PocketTtsModelStore makeStore() {
        return PocketTtsModelStore(PocketTtsLanguage::english, folder.path(), PocketTtsPrecision::fp16,
                                   PocketTtsModelPlacement::gpu);
    }

    lorvane::testing::TemporaryFolder folder;
};

TEST_F(PocketTtsModelContextTest, NothingIsBoundOutsideABinding) {
    EXPECT_EQ(currentModelStore(), nullptr);
    EXPECT_EQ(failureOf([] { requireModelStore(); }),
              "Processing failed: PocketTtsSynthesizer requires a model store context.");
}

TEST_F(PocketTtsModelContextTest, BindingsNestAndComeBackAfterAnError) {
    PocketTtsModelStore outer = makeStore();
    PocketTtsModelStore inner = makeStore();
    const int answer = withModelStore(outer, [&] {
        EXPECT_EQ(&requireModelStore(), &outer);
        EXPECT_THROW(withModelStore(inner,
                                    [&]() -> int {
                                        EXPECT_EQ(currentModelStore(), &inner);
                                        throw std::runtime_error("model failed");
                                    }),
                     std::runtime_error);
        // The inner callable threw out of withModelStore, yet the outer binding must be back here;
        // without that, the outer callable would see the inner store or null.
        EXPECT_EQ(currentModelStore(), &outer);
        return 42;
    });
    EXPECT_EQ(answer, 42);
    EXPECT_EQ(currentModelStore(), nullptr);
}

TEST_F(PocketTtsModelContextTest, ABindingIsSeenOnlyOnItsOwnThread) {
    PocketTtsModelStore store = makeStore();
    // Starts as a pointer to the store, so the final check passes only if the other thread really
    // wrote null rather than leaving the value untouched.
    PocketTtsModelStore* seenElsewhere = &store;
    withModelStore(store, [&] {
        std::thread other([&] { seenElsewhere = currentModelStore(); });
        // Joined before any check, so the other thread's write to seenElsewhere has finished.
        other.join();
        EXPECT_EQ(currentModelStore(), &store);
    });
    EXPECT_EQ(seenElsewhere, nullptr);
}

}  // namespace
}  // namespace vokaline
