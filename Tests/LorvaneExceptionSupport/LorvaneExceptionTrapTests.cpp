/*
 * Tests LorvaneExceptionTrap::perform. It runs a block and returns true if the block ends
 * normally. If the block throws platform::PlatformException, it returns false and, when given a
 * slot, fills it with a TrappedExceptionError. Any other exception passes through, and the slot is
 * left untouched. The error has a fixed domain and code -1. Its description is the reason, or the
 * name when there is no reason. Its user info holds the description, the name and, only when
 * present, the reason.
 */
#include "LorvaneExceptionSupport/LorvaneExceptionTrap.h"
#include "Platform/PlatformException.h"

#include <stdexcept>

#include <gtest/gtest.h>

namespace lorvane {
namespace {

using UserInfo = TrappedExceptionError::UserInfo;

TEST(LorvaneExceptionTrap, ABlockThatEndsNormallyLeavesTheSlotAlone) {
    int runs = 0;
    // Pre-filled so the test can show a normal run neither clears nor overwrites an earlier error.
    std::optional<TrappedExceptionError> slot = TrappedExceptionError("earlier", 7, {});
    EXPECT_TRUE(LorvaneExceptionTrap::perform([&] { ++runs; }, &slot));
    EXPECT_EQ(runs, 1);
    ASSERT_TRUE(slot.has_value());
    EXPECT_EQ(slot->domain(), "earlier");
    EXPECT_EQ(slot->code(), 7);
}

TEST(LorvaneExceptionTrap, ARaisedPlatformExceptionBecomesAnError) {
    struct Case {
        const char* label;
        platform::PlatformException exception;
        std::string description;
        UserInfo userInfo;
    };
    const Case cases[] = {
        {"with a reason",
         platform::PlatformException("NSInvalidArgumentException", "bad header"),
         "bad header",
         {{"NSLocalizedDescription", "bad header"},
          {"LorvaneExceptionName", "NSInvalidArgumentException"},
          {"LorvaneExceptionReason", "bad header"}}},
        {"without a reason",
         platform::PlatformException("NSInternalInconsistencyException"),
         "NSInternalInconsistencyException",
         {{"NSLocalizedDescription", "NSInternalInconsistencyException"},
          {"LorvaneExceptionName", "NSInternalInconsistencyException"}}},
    };
    for (const Case& c : cases) {
        bool reachedTheRaise = false;
        // Set only if control continued after the throw; it must stay false.
        bool ranPastTheRaise = false;
        std::optional<TrappedExceptionError> slot;
        const bool result = LorvaneExceptionTrap::perform(
            [&] {
                reachedTheRaise = true;
                throw c.exception;
                ranPastTheRaise = true;
            },
            &slot);
        EXPECT_FALSE(result) << c.label;
        EXPECT_TRUE(reachedTheRaise) << c.label;
        EXPECT_FALSE(ranPastTheRaise) << c.label;
        ASSERT_TRUE(slot.has_value()) << c.label;
        EXPECT_EQ(slot->domain(), "LorvaneObjCException") << c.label;
        EXPECT_EQ(slot->code(), -1) << c.label;
        EXPECT_EQ(std::string(slot->what()), c.description) << c.label;
        EXPECT_EQ(slot->userInfo(), c.userInfo) << c.label;
    }
}

TEST(LorvaneExceptionTrap, WithoutASlotItOnlyReportsFalse) {
    // The slot is optional; without one, perform only reports false.
    EXPECT_FALSE(LorvaneExceptionTrap::perform([] { throw platform::PlatformException("Name", "reason"); }));
}

TEST(LorvaneExceptionTrap, OtherExceptionsPassThroughUnchanged) {
    std::optional<TrappedExceptionError> slot;
    try {
        LorvaneExceptionTrap::perform([] { throw std::runtime_error("ordinary failure"); }, &slot);
        FAIL() << "the exception was swallowed";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "ordinary failure");
    }
    // An exception of another type leaves the slot empty.
    EXPECT_FALSE(slot.has_value());
}

}  // namespace
}  // namespace lorvane
