/*
 * Puts the public model interface in front of an Implementation that holds the description,
 * configuration, states, counter, observer and the predict routine. The blocking loads build that
 * Implementation with open or openGraphFile. Each async form starts a shared-pool job that runs
 * the blocking form on copied arguments. compileModel reopens a package once per function to
 * gather the files it needs, then writes them as a compiled bundle. Every prediction overload ends
 * in implementation_->predict, with a null state pointer or the caller's state.
 */
#include "Platform/CoreML/MLModel.h"

#include "Platform/CoreML/Detail/CompiledBundle.h"
#include "Platform/CoreML/Detail/ModelImplementation.h"
#include "Platform/CoreML/MLState.h"

#include <algorithm>

namespace coreml {

MLModel::MLModel(std::unique_ptr<Implementation> implementation) : implementation_(std::move(implementation)) {}
MLModel::~MLModel() = default;

const MLModelDescription& MLModel::modelDescription() const { return implementation_->description; }
const MLModelConfiguration& MLModel::configuration() const { return implementation_->configuration; }
const std::filesystem::path& MLModel::folder() const { return implementation_->folder; }

// The constructor is private, so make_shared cannot reach it and the shared_ptr is built from new;
// load always returning a shared_ptr is what lets predictionAsync call shared_from_this.
std::shared_ptr<MLModel> MLModel::load(const std::filesystem::path& folder, const MLModelConfiguration& configuration) {
    return std::shared_ptr<MLModel>(new MLModel(Implementation::open(folder, configuration, true)));
}

platform::PoolFuture<std::shared_ptr<MLModel>> MLModel::loadAsync(const std::filesystem::path& folder,
                                                                  const MLModelConfiguration& configuration) {
    // The path and configuration are captured by value, so the job does not depend on the caller's
    // references after loadAsync returns.
    return platform::PoolFuture<std::shared_ptr<MLModel>>::start(
        [folder, configuration] { return load(folder, configuration); });
}

std::shared_ptr<MLModel> MLModel::loadGraphFile(const std::filesystem::path& graphFile,
                                                const MLGraphFeatureNames& featureNames,
                                                const MLModelConfiguration& configuration) {
    return std::shared_ptr<MLModel>(new MLModel(Implementation::openGraphFile(graphFile, featureNames, configuration)));
}

platform::PoolFuture<std::shared_ptr<MLModel>> MLModel::loadGraphFileAsync(const std::filesystem::path& graphFile,
                                                                           const MLGraphFeatureNames& featureNames,
                                                                           const MLModelConfiguration& configuration) {
    return platform::PoolFuture<std::shared_ptr<MLModel>>::start(
        [graphFile, featureNames, configuration] { return loadGraphFile(graphFile, featureNames, configuration); });
}

std::filesystem::path MLModel::compileModel(const std::filesystem::path& package) {
    // Every function of a multifunction package is checked, not only the
    // default one; the weight files beside their graphs go with them.
    const auto checked = Implementation::open(package, {}, false);
    // The list starts from the default function's graph files; data files are appended only when
    // absent, so two functions that read the same weights file add it once.
    std::vector<std::filesystem::path> files = checked->graphFiles;
    auto addDataFiles = [&](const Implementation& opened) {
        for (const auto& file : opened.dataFiles)
            if (std::find(files.begin(), files.end(), file) == files.end()) files.push_back(file);
    };
    addDataFiles(*checked);
    // Each named function is reopened under its own functionName, which both checks it (a bad one
    // throws before anything is written) and collects its data files.
    for (const std::string& function : checked->functionNames) {
        MLModelConfiguration configuration;
        configuration.functionName = function;
        addDataFiles(*Implementation::open(package, configuration, false));
    }
    // The error_code form makes a failed existence check count as absent instead of throwing.
    std::error_code error;
    if (std::filesystem::exists(package / metadataFileName, error)) files.emplace_back(metadataFileName);
    // A path given with a trailing separator has an empty filename, so the parent's is used:
    // "Foo.mlpackage/" gives "Foo.mlpackage", whose stem names the bundle "Foo".
    const std::filesystem::path name =
        package.filename().empty() ? package.parent_path().filename() : package.filename();
    return writeCompiledBundle(package, name.stem().string(), files);
}

platform::PoolFuture<std::filesystem::path> MLModel::compileModelAsync(const std::filesystem::path& package) {
    return platform::PoolFuture<std::filesystem::path>::start([package] { return compileModel(package); });
}

// The state gets one buffer declaration per state of the implementation, in the implementation's
// order.
std::shared_ptr<MLState> MLModel::makeState() const {
    std::vector<MLStateBufferDeclaration> declarations;
    for (const auto& state : implementation_->states) declarations.push_back(state.declaration);
    return std::make_shared<MLState>(std::move(declarations));
}

std::vector<std::shared_ptr<MLFeatureProvider>> MLModel::predictions(const MLBatchProvider& batch,
                                                                     const MLPredictionOptions& options) const {
    std::vector<std::shared_ptr<MLFeatureProvider>> results;
    // The count is clamped at zero before the cast, so a provider reporting a negative count
    // reserves nothing and the loop then runs no times.
    results.reserve(static_cast<size_t>(std::max<int64_t>(batch.count(), 0)));
    for (int64_t index = 0; index < batch.count(); ++index)
        results.push_back(prediction(batch.features(index), options));
    return results;
}

// The counter lives in the Implementation, which is why the reset can be const.
uint64_t MLModel::predictionCount() const { return implementation_->predictionCount.load(); }

void MLModel::resetPredictionCount() const { implementation_->predictionCount.store(0); }

// The observer is wrapped before the lock is taken, so the locked part is only a pointer swap; an
// empty function stores null, which ends observation.
void MLModel::observePredictions(PredictionObserver observer) const {
    auto shared = observer ? std::make_shared<const PredictionObserver>(std::move(observer)) : nullptr;
    std::lock_guard lock(implementation_->mutex);
    implementation_->observer = std::move(shared);
}

std::shared_ptr<MLFeatureProvider> MLModel::prediction(const MLFeatureProvider& input) const {
    return implementation_->predict(input, nullptr, MLPredictionOptions{});
}

std::shared_ptr<MLFeatureProvider> MLModel::prediction(const MLFeatureProvider& input,
                                                       const MLPredictionOptions& options) const {
    return implementation_->predict(input, nullptr, options);
}

std::shared_ptr<MLFeatureProvider> MLModel::prediction(const MLFeatureProvider& input, MLState& state,
                                                       const MLPredictionOptions& options) const {
    return implementation_->predict(input, &state, options);
}

platform::PoolFuture<std::shared_ptr<MLFeatureProvider>> MLModel::predictionAsync(
    std::shared_ptr<const MLFeatureProvider> input, MLPredictionOptions options) const {
    // shared_from_this keeps the model alive until the job ends, and the input and options are
    // moved into the job, so none depends on the caller's stack.
    return platform::PoolFuture<std::shared_ptr<MLFeatureProvider>>::start(
        [model = shared_from_this(), input = std::move(input), options = std::move(options)] {
            return model->prediction(*input, options);
        });
}

platform::PoolFuture<std::shared_ptr<MLFeatureProvider>> MLModel::predictionAsync(
    std::shared_ptr<const MLFeatureProvider> input, std::shared_ptr<MLState> state, MLPredictionOptions options) const {
    return platform::PoolFuture<std::shared_ptr<MLFeatureProvider>>::start(
        [model = shared_from_this(), input = std::move(input), state = std::move(state), options = std::move(options)] {
            return model->prediction(*input, *state, options);
        });
}

}  // namespace coreml
