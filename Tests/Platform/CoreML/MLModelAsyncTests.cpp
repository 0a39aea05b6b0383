/*
 * Checks that the asynchronous load, compile and prediction calls of MLModel give the same values
 * and MLModelError codes as their blocking forms. Each async call returns an object whose get
 * waits for the job and yields its result or its error. The first test also checks that pending
 * predictions hold on to what they use and let it go when done. The second keeps every shared
 * worker busy, so each prediction runs on the thread that waits for it.
 */
#include "ModelFixtures.h"
#include "Platform/CoreML/MLState.h"
#include "Support/BusySharedPool.h"

#include <gtest/gtest.h>

using namespace lorvane::testing;
using coreml::MLDictionaryFeatureProvider;
using coreml::MLFeatureValue;
using coreml::MLModel;
using coreml::MLModelError;

TEST(MLModelAsync, AsynchronousFormsGiveTheBlockingResultsAndErrors) {
    auto loading = MLModel::loadAsync(modelFixture("Counter.mlmodelc"));
    std::shared_ptr<MLModel> model = loading.get();
    // Watches the model without owning it, to see it freed once both jobs are done.
    std::weak_ptr<MLModel> watched = model;
    // The Counter model adds each step to a count kept in this state, so two calls with step 2
    // give 2 and then 4.
    auto state = model->makeState();
    auto input = std::make_shared<MLDictionaryFeatureProvider>(
        std::map<std::string, MLFeatureValue>{{"step", MLFeatureValue(floatArray({1}, {2}))}});

    // The job keeps the model, input and state alive when the caller lets go.
    auto first = model->predictionAsync(input, state);
    // Both predictions share one state, so either may run first.
    auto second = model->predictionAsync(input, state);
    model.reset();
    input.reset();
    std::vector<double> values{first.get()->featureValue("value")->multiArrayValue()->value(0),
                               second.get()->featureValue("value")->multiArrayValue()->value(0)};
    // Which call saw 0 + 2 and which saw 2 + 2 depends on scheduling, so the values are compared
    // as a sorted pair.
    std::sort(values.begin(), values.end());
    EXPECT_EQ(values, (std::vector<double>{2, 4}));
    // After the resets only the jobs held the model, so once both are done it is gone.
    EXPECT_TRUE(watched.expired());

    auto scale = MLModel::load(modelFixture("Scale.mlmodelc"));
    auto x = std::make_shared<MLDictionaryFeatureProvider>(
        std::map<std::string, MLFeatureValue>{{"x", MLFeatureValue(floatArray({1, 640, 1}, {3}))}});
    // Scale gives y = x * 2 + 1, so an x of 3 gives 7.
    EXPECT_EQ(scale->predictionAsync(x).get()->featureValue("y")->multiArrayValue()->value(0), 7.0);

    auto compiled = MLModel::compileModelAsync(modelFixture("Tiny.mlpackage")).get();
    // The compiled folder is named after the package and sits in a folder of its own, which is
    // removed whole.
    EXPECT_EQ(compiled.filename(), "Tiny.mlmodelc");
    std::filesystem::remove_all(compiled.parent_path());

    // modelErrorCode runs each wait and reports the MLModelError code it fails with.
    const struct {
        std::function<void()> wait;
        MLModelError::Code code;
    } failures[] = {
        {[] { MLModel::loadAsync(modelFixture("Missing.mlmodelc")).get(); }, MLModelError::Code::modelNotFound},
        {[] { MLModel::compileModelAsync(modelFixture("Garbage.mlpackage")).get(); }, MLModelError::Code::graphInvalid},
        {[&] {
             // An empty input lacks Scale's "x".
             scale
                 ->predictionAsync(
                     std::make_shared<MLDictionaryFeatureProvider>(std::map<std::string, MLFeatureValue>{}))
                 .get();
         },
         MLModelError::Code::featureMissing},
        {[&] {
             // Counter needs a state, and none is passed.
             auto counter = MLModel::load(modelFixture("Counter.mlmodelc"));
             counter
                 ->predictionAsync(
                     std::make_shared<MLDictionaryFeatureProvider>(std::map<std::string, MLFeatureValue>{}))
                 .get();
         },
         MLModelError::Code::stateRequired},
    };
    for (const auto& failure : failures) EXPECT_EQ(modelErrorCode(failure.wait), failure.code);
}

// With every worker busy, a prediction waited on runs on the waiting thread:
// the same values as the blocking form, states advanced once per call, the
// same errors.
TEST(MLModelAsync, APredictionTheWaiterRunsItselfGivesTheBlockingResultsAndErrors) {
    auto scale = MLModel::load(modelFixture("Scale.mlmodelc"));
    auto counter = MLModel::load(modelFixture("Counter.mlmodelc"));
    auto x = std::make_shared<MLDictionaryFeatureProvider>(
        std::map<std::string, MLFeatureValue>{{"x", MLFeatureValue(floatArray({1, 640, 1}, {3, -1}))}});
    auto step = std::make_shared<MLDictionaryFeatureProvider>(
        std::map<std::string, MLFeatureValue>{{"step", MLFeatureValue(floatArray({1}, {2}))}});
    auto empty = std::make_shared<MLDictionaryFeatureProvider>(std::map<std::string, MLFeatureValue>{});
    const auto blocking = valuesOf(*scale->prediction(*x)->featureValue("y")->multiArrayValue());
    auto state = counter->makeState();

    // While busy lives, no worker is free to take the jobs below.
    BusySharedPool busy;
    EXPECT_EQ(valuesOf(*scale->predictionAsync(x).get()->featureValue("y")->multiArrayValue()), blocking);
    // The state is fresh, so steps of 2 give 2 and then 4, as the blocking form would.
    for (const double expected : {2.0, 4.0})
        EXPECT_EQ(counter->predictionAsync(step, state).get()->featureValue("value")->multiArrayValue()->value(0),
                  expected);
    EXPECT_EQ(modelErrorCode([&] { scale->predictionAsync(empty).get(); }), MLModelError::Code::featureMissing);
    EXPECT_EQ(modelErrorCode([&] { counter->predictionAsync(step).get(); }), MLModelError::Code::stateRequired);
}
