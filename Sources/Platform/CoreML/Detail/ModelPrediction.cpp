/*
 * Runs one prediction of a loaded model, either from a feature provider with an optional state
 * (predict) or from inputs and backings given by position (predictBound). Each call leases a
 * pooled RunState through Run, which also takes a snapshot of the observer and gives the state
 * back to the pool when the call ends. The steps run in a fixed order: checkState, the observer,
 * backing ranges, feedAndRun (inputs, then state buffers, then the graph), backing checks, and
 * finally writeResults (outputs first, then next states). Failures are reported through fail with
 * an MLModelError code, and other exceptions are wrapped with the feature name.
 */
#include "Platform/CoreML/Detail/ArrayTensorCopy.h"
#include "Platform/CoreML/Detail/ModelImplementation.h"
#include "Platform/CoreML/MLState.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace coreml {

using onnxgraph::ElementType;

// An int64 feature accepts only an int64 value. A multi-array feature needs an array of exactly
// the declared data type, and, unless the graph left the shape unknown, a shape that the
// constraint accepts.
void MLModel::Implementation::checkInput(const FeatureBinding& binding, const MLFeatureValue& value) const {
    const MLFeatureDescription& d = binding.description;
    if (d.type == MLFeatureType::Int64) {
        if (value.type() != MLFeatureType::Int64)
            fail(MLModelError::Code::featureTypeMismatch,
                 "input feature \"" + d.name + "\" is a " + describe(value.type()) + " value, expected int64");
        return;
    }
    const MLMultiArrayConstraint& constraint = *d.multiArrayConstraint;
    const auto& array = value.multiArrayValue();
    if (!array)
        fail(MLModelError::Code::featureTypeMismatch,
             "input feature \"" + d.name + "\" is a " + describe(value.type()) + " value, expected a multi-array");
    if (array->dataType() != constraint.dataType)
        fail(MLModelError::Code::featureTypeMismatch,
             "input feature \"" + d.name + "\" is " + describe(array->dataType()) + " (" +
                 std::to_string(static_cast<int>(array->dataType())) + "), expected " + describe(constraint.dataType));
    if (binding.shapeKnown && !constraint.accepts(array->shape()))
        fail(MLModelError::Code::featureShapeMismatch, "input feature \"" + d.name + "\" has shape " +
                                                           describeShape(array->shape()) + ", expected " +
                                                           expectedShapes(constraint));
}

// An int64 value becomes a rank-0 tensor of the graph's element type. A missing optional array is
// fed a new tensor of the constraint's shape, and a missing required feature fails with its
// expected type and shapes.
void MLModel::Implementation::feedInput(const FeatureBinding& binding, const std::optional<MLFeatureValue>& value,
                                        onnxgraph::Tensor& slot, const std::vector<ByteRange>& backings) const {
    const MLFeatureDescription& d = binding.description;
    if (d.type == MLFeatureType::Int64) {
        if (!value) fail(MLModelError::Code::featureMissing, "input feature \"" + d.name + "\" (int64) is missing");
        const int64_t number = value->int64Value();
        // An empty shape gives the slot exactly one element, the count passed to convertElements.
        slot.resize(binding.graphType, {});
        onnxgraph::convertElements(&number, ElementType::Int64, slot.raw(), binding.graphType, 1);
        return;
    }
    const MLMultiArrayConstraint& constraint = *d.multiArrayConstraint;
    if (!value) {
        if (d.isOptional) {
            onnxgraph::Tensor zeros(binding.graphType, constraint.shape);
            slot = zeros;
            return;
        }
        fail(MLModelError::Code::featureMissing, "input feature \"" + d.name + "\" is missing (expected " +
                                                     describe(constraint.dataType) + " " + expectedShapes(constraint) +
                                                     ")");
    }
    feedArrayToTensor(*value->multiArrayValue(), slot, binding.graphType, backings);
    if (binding.graphScalar && slot.count() == 1) slot = slot.reshaped({});  // a one-element array feeds a scalar
}

// A null state passes only for models that declare no states. Otherwise the given buffers must
// match the declared ones position by position, in name, data type and shape.
void MLModel::Implementation::checkState(const MLState* state) const {
    if (!state) {
        if (states.empty()) return;
        std::string names;
        for (const auto& s : states) names += (names.empty() ? "\"" : ", \"") + s.declaration.name + "\"";
        fail(MLModelError::Code::stateRequired, "the model keeps state (" + names + ") and needs a state to predict");
    }
    const auto& given = state->declarations();
    // The loop runs to the longer of the two lists, so both an extra buffer and a missing one are
    // reported. For example, if the model declares "k", "v" and the state has only "k", the loop
    // fails at i = 1 with "lacks buffer v".
    for (size_t i = 0; i < std::max(given.size(), states.size()); ++i) {
        if (i >= states.size())
            fail(MLModelError::Code::stateMismatch,
                 "the state has buffer \"" + given[i].name + "\", which the model does not declare");
        const MLStateBufferDeclaration& declared = states[i].declaration;
        if (i >= given.size())
            fail(MLModelError::Code::stateMismatch, "the state lacks buffer \"" + declared.name + "\"");
        if (given[i].name != declared.name)
            fail(MLModelError::Code::stateMismatch,
                 "the state has buffer \"" + given[i].name + "\" where the model declares \"" + declared.name + "\"");
        if (given[i].dataType != declared.dataType)
            fail(MLModelError::Code::stateMismatch, "state buffer \"" + declared.name + "\" is " +
                                                        describe(given[i].dataType) + ", the model declares " +
                                                        describe(declared.dataType));
        if (given[i].shape != declared.shape)
            fail(MLModelError::Code::stateMismatch, "state buffer \"" + declared.name + "\" has shape " +
                                                        describeShape(given[i].shape) + ", the model declares " +
                                                        describeShape(declared.shape));
    }
}

// Scoped lease of a RunState from the model's idleStates pool. When several predictions run at
// once and the pool is empty, each gets a fresh RunState, and all of them join the pool
// afterwards.
class MLModel::Implementation::Run {
public:
    explicit Run(const Implementation& model) : model_(model) {
        model.predictionCount.fetch_add(1, std::memory_order_relaxed);
        {
            std::lock_guard lock(model.mutex);
            if (!model.idleStates.empty()) {
                // The most recently returned state is reused. With none idle, state_ stays
                // default, and its context is created on first use in state().
                state_ = std::move(model.idleStates.back());
                model.idleStates.pop_back();
            }
            // The observer is copied under the same lock, so replacing the model's observer during
            // a run does not affect this run, and the shared_ptr keeps this one alive until the
            // run ends.
            observer_ = model.observer;
        }
    }
    // No slot keeps caller or state memory once the prediction ends.
    ~Run() {
        if (state_.context) state_.context->releaseBorrowed();
        // Dropping the backing pointers keeps the pooled state from holding caller arrays alive
        // between predictions.
        state_.backingByOutput.clear();
        std::lock_guard lock(model_.mutex);
        // This runs on the throwing paths too, so a failed prediction still returns its state to
        // the pool.
        model_.idleStates.push_back(std::move(state_));
    }
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    const PredictionObserver* observer() const { return observer_.get(); }
    RunState& state() {
        if (!state_.context) state_.context = model_.graph->makeContext();
        return state_;
    }

private:
    const Implementation& model_;
    RunState state_;
    std::shared_ptr<const PredictionObserver> observer_;
};

// Inputs are fed in binding order through inputValue(i). MLModelError passes through unchanged,
// and any other exception becomes predictionFailed naming the feature.
void MLModel::Implementation::feedAndRun(RunState& run, MLState* state,
                                         const std::function<std::optional<MLFeatureValue>(size_t)>& inputValue) const {
    // Inputs and state buffers are read in place when they can be (never
    // when a backing shares their memory), else copied into the context:
    // either way nothing is written before everything is computed.
    onnxgraph::Graph::Context& context = *run.context;
    for (size_t i = 0; i < inputs.size(); ++i) {
        const FeatureBinding& binding = inputs[i];
        try {
            feedInput(binding, inputValue(i), context.input(binding.graphIndex), run.backingRanges);
        } catch (const MLModelError&) {
            throw;
        } catch (const std::exception& e) {
            fail(MLModelError::Code::predictionFailed,
                 "input feature \"" + binding.description.name + "\" cannot be used: " + e.what());
        }
    }
    // state is dereferenced whenever states is non-empty; checkState has already rejected a null
    // state for such models, and predictBound passes nullptr only after checkState(nullptr).
    for (size_t i = 0; i < states.size(); ++i)
        if (states[i].graphInput >= 0)
            feedArrayToTensor(*state->buffers_[i], context.input(static_cast<size_t>(states[i].graphInput)),
                              states[i].graphType, run.backingRanges);
    try {
        // A threadCount of 0 or below runs on one thread.
        graph->run(context, static_cast<size_t>(std::max(configuration.threadCount, 1)));
    } catch (const onnxgraph::GraphError& e) {
        // The graph's invalidInput errors are reported as shape mismatches, and all other graph
        // errors as predictionFailed.
        const bool shape = e.kind() == onnxgraph::GraphError::Kind::invalidInput;
        fail(shape ? MLModelError::Code::featureShapeMismatch : MLModelError::Code::predictionFailed, e.what());
    } catch (const std::exception& e) {
        fail(MLModelError::Code::predictionFailed, e.what());
    }
}

namespace {

// A rank-0 output is handed out as a one-element array.
onnxgraph::Shape resultShape(const FeatureBinding& binding, const onnxgraph::Graph::Context& context) {
    const onnxgraph::Shape& shape = context.output(binding.graphIndex).shape();
    // For example, an output of shape {} is described as {1}, while {2, 3} is returned unchanged.
    return shape.empty() ? onnxgraph::Shape{1} : shape;
}

}  // namespace

// A backing must be non-null and have exactly the output's shape, after the rank-0 to {1} mapping.
// Its data type is not compared here.
void MLModel::Implementation::checkBacking(const FeatureBinding& binding, const std::shared_ptr<MLMultiArray>& backing,
                                           const onnxgraph::Graph::Context& context) const {
    const std::string& name = binding.description.name;
    if (!backing) fail(MLModelError::Code::outputBackingInvalid, "the backing for output \"" + name + "\" is empty");
    if (onnxgraph::Shape(backing->shape()) != resultShape(binding, context))
        fail(MLModelError::Code::outputBackingInvalid,
             "the backing for output \"" + name + "\" has shape " + describeShape(backing->shape()) +
                 ", but the output has shape " + describeShape(resultShape(binding, context)));
}

void MLModel::Implementation::writeResults(RunState& run, MLState* state) const {
    const onnxgraph::Graph::Context& context = *run.context;
    // Every next-state count is checked before any output or buffer is written, so a mismatch
    // fails with the state untouched. Only counts are compared: a next value of shape [2, 3]
    // passes for a buffer of shape [6].
    for (size_t i = 0; i < states.size(); ++i)
        if (states[i].graphNextOutput >= 0) {
            const onnxgraph::Tensor& next = context.output(static_cast<size_t>(states[i].graphNextOutput));
            if (next.count() != state->buffers_[i]->count())
                fail(MLModelError::Code::predictionFailed, "the next value of state \"" + states[i].declaration.name +
                                                               "\" has shape " +
                                                               onnxgraph::describeShape(next.shape()) + ", the state " +
                                                               describeShape(states[i].declaration.shape));
        }

    // Outputs first: results and backings share no memory with anything lent.
    if (!run.result || !run.result->available(run.result)) {
        // A new result is made when the run has none, or when the previous one is still leased or
        // referenced elsewhere, so a caller holding an earlier result never sees it overwritten.
        std::vector<std::string> names;
        for (const auto& binding : outputs) names.push_back(binding.description.name);
        run.result = std::make_shared<PredictionResult>(std::move(names));
    }
    PredictionResult& result = *run.result;
    for (size_t i = 0; i < outputs.size(); ++i) {
        const FeatureBinding& binding = outputs[i];
        // A backed output is written into the caller's array. Otherwise ownArray supplies the
        // result's own array, reusing the previous one when its type, shape and layout still
        // match.
        if (const auto& backing = run.backingByOutput[i])
            result.setBacked(i, backing);
        else
            result.ownArray(i, resultShape(binding, context), binding.description.multiArrayConstraint->dataType,
                            binding.resultStrides);
        try {
            copyTensorToArray(context.output(binding.graphIndex), result.array(i));
        } catch (const std::exception& e) {
            fail(MLModelError::Code::predictionFailed,
                 "output \"" + binding.description.name + "\" cannot be written: " + e.what());
        }
    }

    // Then the next states. One still in its own buffer (passed through) is
    // left there; one living in lent memory (another state's buffer, an
    // input) is set aside before any buffer is written.
    run.staging.resize(states.size());
    std::vector<onnxgraph::Tensor>& nextValues = run.nextValues;
    nextValues.resize(states.size());
    for (size_t i = 0; i < states.size(); ++i) {
        nextValues[i].forgetBorrowed();  // a failed prediction may have left one
        if (nextValues[i].defined()) nextValues[i] = {};
        if (states[i].graphNextOutput < 0) continue;
        const onnxgraph::Tensor& next = context.output(static_cast<size_t>(states[i].graphNextOutput));
        const MLMultiArray& buffer = *state->buffers_[i];
        // The next value already sits in this state's buffer with the same type and contiguous
        // layout, so copying it would only copy it onto itself.
        if (next.raw() == buffer.dataPointer() && next.type() == states[i].graphType && buffer.isContiguous()) continue;
        // Borrowed memory may be another state's buffer, so it is copied aside first. When states
        // a and b swap (a__next is b, b__next is a), writing a's buffer first would otherwise
        // change the source of b's next value.
        if (next.borrowsMemory()) {
            run.staging[i].resize(next.byteSize());
            if (next.byteSize()) std::memcpy(run.staging[i].data(), next.raw(), next.byteSize());
            nextValues[i].lend(next.type(), next.shape(), run.staging[i].data());
        } else {
            nextValues[i] = next;
        }
    }
    // Only after every next value is set aside are the buffers written. Each entry is then
    // released, so the pooled state keeps no reference to graph outputs.
    for (size_t i = 0; i < states.size(); ++i)
        if (nextValues[i].defined()) {
            copyTensorToArray(nextValues[i], *state->buffers_[i]);
            if (nextValues[i].borrowsMemory())
                nextValues[i].forgetBorrowed();
            else
                nextValues[i] = {};
        }
}

// The state's mutex is held from feeding through writeResults, so predictions sharing one state
// run one at a time. Backing ranges are gathered before feeding so that inputs overlapping a
// backing are copied rather than read in place.
std::shared_ptr<MLFeatureProvider> MLModel::Implementation::predict(const MLFeatureProvider& input, MLState* state,
                                                                    const MLPredictionOptions& options) const {
    checkState(state);
    Run prediction(*this);
    if (const PredictionObserver* watching = prediction.observer()) (*watching)(input);
    RunState& run = prediction.state();
    std::unique_lock<std::mutex> stateLock;
    if (state) stateLock = std::unique_lock(state->mutex_);

    run.backingRanges.clear();
    // Null backings add no range here. checkBacking rejects them later, after the graph has run.
    for (const auto& [name, backing] : options.outputBackings)
        if (backing) run.backingRanges.push_back(byteRange(*backing));
    feedAndRun(run, state, [&](size_t i) {
        std::optional<MLFeatureValue> value = input.featureValue(inputs[i].description.name);
        if (value) checkInput(inputs[i], *value);
        return value;
    });

    run.backingByOutput.assign(outputs.size(), nullptr);
    for (const auto& [name, backing] : options.outputBackings) {
        // A backing named for no output fails the prediction.
        const size_t index = bindingIndex(outputs, name);
        if (index == outputs.size())
            fail(MLModelError::Code::outputBackingInvalid, "there is no output \"" + name + "\" to back");
        checkBacking(outputs[index], backing, *run.context);
        run.backingByOutput[index] = backing;
    }
    writeResults(run, state);
    // The caller gets a lease. Dropping it releases the backings held in the result and lets this
    // RunState reuse the result.
    return PredictionResult::lease(run.result);
}

// Positional form for stateless models: inputValues and backings are indexed by input and output
// position. Inputs do not go through checkInput here; they go straight to feedInput.
void MLModel::Implementation::predictBound(std::span<const std::optional<MLFeatureValue>> inputValues,
                                           std::span<const std::shared_ptr<MLMultiArray>> backings,
                                           std::vector<std::shared_ptr<MLMultiArray>>& results) const {
    checkState(nullptr);
    Run prediction(*this);
    if (const PredictionObserver* watching = prediction.observer()) {
        std::map<std::string, MLFeatureValue> given;
        // The observer sees only the inputs that were given, keyed by feature name.
        for (size_t i = 0; i < inputs.size(); ++i)
            if (inputValues[i]) given.emplace(inputs[i].description.name, *inputValues[i]);
        (*watching)(MLDictionaryFeatureProvider(std::move(given)));
    }
    RunState& run = prediction.state();
    run.backingRanges.clear();
    for (const auto& backing : backings)
        if (backing) run.backingRanges.push_back(byteRange(*backing));
    feedAndRun(run, nullptr, [&](size_t i) { return inputValues[i]; });

    // backingByOutput is indexed by output position, so backings is expected to hold one entry per
    // output, null where an output is unbacked.
    run.backingByOutput.assign(backings.begin(), backings.end());
    for (size_t i = 0; i < outputs.size(); ++i)
        if (backings[i]) checkBacking(outputs[i], backings[i], *run.context);
    writeResults(run, nullptr);
    results.resize(outputs.size());
    for (size_t i = 0; i < outputs.size(); ++i) results[i] = run.result->sharedArray(i);
    // Results are already handed out through sharedArray, so the pooled result can drop its
    // references to caller backings.
    run.result->dropBackings();
}

}  // namespace coreml
