#include "ModelFixtures.h"
#include "Platform/Files/FileContents.h"
#include "Support/FreshProcess.h"
#include "Support/SanitizerBuild.h"

#include <cstdio>
#include <cstdlib>

using namespace coreml;
using namespace lorvane::testing;

// The block's graph file is almost all weights (about 92 MiB). Loading reads
// each weight from the file straight into its tensor, so neither the peak nor
// what stays comes near two copies. Measured in a fresh process: memory that
// earlier tests freed would otherwise hold the weights without growing.
TEST(GraphMemory, LoadingHoldsOneCopyOfTheWeights) {
    if (lorvane::testing::sanitizerBuild) GTEST_SKIP() << "a sanitizer keeps freed memory resident";
    runInFreshProcess([] {
        const auto folder = modelFixture("ConformerBlock.mlmodelc");
        const auto fileBytes = static_cast<double>(std::filesystem::file_size(folder / graphFileName));
        const double before = residentBytes("VmRSS");
        FILE* clear = std::fopen("/proc/self/clear_refs", "w");
        ASSERT_NE(clear, nullptr);
        std::fputs("5", clear);  // restarts the peak
        std::fclose(clear);
        auto model = MLModel::load(folder, {});
        const double peak = residentBytes("VmHWM") - before;
        const double held = residentBytes("VmRSS") - before;
        EXPECT_LT(peak, 1.3 * fileBytes) << peak / fileBytes << " times the file at the peak";
        EXPECT_LT(held, 1.15 * fileBytes) << held / fileBytes << " times the file after loading";
        EXPECT_GT(held, 0.8 * fileBytes) << "the weights are not resident: the measure is off";
    });
}
