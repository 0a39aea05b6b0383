#include "Support/FreshProcess.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace lorvane::testing {

namespace {

// The current test's failures so far, written to standard error, where the
// parent's check shows them (the child's own result printer stays quiet).
void reportFailures() {
    const ::testing::TestResult* result = ::testing::UnitTest::GetInstance()->current_test_info()->result();
    for (int i = 0; i < result->total_part_count(); ++i) {
        const ::testing::TestPartResult& part = result->GetTestPartResult(i);
        if (part.failed())
            std::fprintf(stderr, "%s:%d: %s\n", part.file_name() ? part.file_name() : "?", part.line_number(),
                         part.message());
    }
}

}  // namespace

void runInFreshProcess(const std::function<void()>& body) {
    // "threadsafe" starts the binary afresh (filtered to this test) rather than forking this process.
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            body();
            reportFailures();
            std::fflush(nullptr);
            std::exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "")
        << "in a fresh process";
    GTEST_FLAG_SET(death_test_style, style);
}

}  // namespace lorvane::testing
