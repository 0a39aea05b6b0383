#include "Platform/CoreML/Detail/ArrayTensorCopy.h"
#include "Platform/CoreML/Detail/ModelImplementation.h"
#include "Platform/CoreML/MLState.h"

#include <algorithm>
#include <cstring>

namespace coreml {

using onnxgraph::ElementType;

void MLModel::Implementation::bindInput(const FeatureBinding& binding, const MLFeatureProvider& provider,
                                        onnxgraph::Tensor& slot, const std::vector<ByteRange>& backings) const {
    const MLFeatureDescription& d = binding.description;
    std::optional<MLFeatureValue> value = provider.featureValue(d.name);
    if (d.type == MLFeatureType::Int64) {
        if (!value) fail(MLModelError::Code::featureMissing, "input feature \"" + d.name + "\" (int64) is missing");
        if (value->type() != MLFeatureType::Int64)
            fail(MLModelError::Code::featureTypeMismatch,
                 "input feature \"" + d.name + "\" is a " + describe(value->type()) + " value, expected int64");
        const int64_t number = value->int64Value();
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
    const auto& array = value->multiArrayValue();
    if (!array)
        fail(MLModelError::Code::featureTypeMismatch,
             "input feature \"" + d.name + "\" is a " + describe(value->type()) + " value, expected a multi-array");
    if (array->dataType() != constraint.dataType)
        fail(MLModelError::Code::featureTypeMismatch,
             "input feature \"" + d.name + "\" is " + describe(array->dataType()) + " (" +
                 std::to_string(static_cast<int>(array->dataType())) + "), expected " + describe(constraint.dataType));
    if (binding.shapeKnown && !constraint.accepts(array->shape()))
        fail(MLModelError::Code::featureShapeMismatch, "input feature \"" + d.name + "\" has shape " +
                                                           describeShape(array->shape()) + ", expected " +
                                                           expectedShapes(constraint));
    feedArrayToTensor(*array, slot, binding.graphType, backings);
    if (binding.graphScalar && slot.count() == 1) slot = slot.reshaped({});  // a one-element array feeds a scalar
}

void MLModel::Implementation::checkState(const MLState* state) const {
    if (!state) {
        if (states.empty()) return;
        std::string names;
        for (const auto& s : states) names += (names.empty() ? "\"" : ", \"") + s.declaration.name + "\"";
        fail(MLModelError::Code::stateRequired, "the model keeps state (" + names + ") and needs a state to predict");
    }
    const auto& given = state->declarations();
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

std::shared_ptr<MLFeatureProvider> MLModel::Implementation::predict(const MLFeatureProvider& input, MLState* state,
                                                                    const MLPredictionOptions& options) const {
    checkState(state);
    predictionCount.fetch_add(1, std::memory_order_relaxed);
    RunState run;
    std::shared_ptr<const PredictionObserver> watching;
    {
        std::lock_guard lock(mutex);
        if (!idleStates.empty()) {
            run = std::move(idleStates.back());
            idleStates.pop_back();
        }
        watching = observer;
    }
    if (watching) (*watching)(input);
    if (!run.context) run.context = graph->makeContext();
    // No slot keeps caller or state memory once the prediction ends.
    struct GiveBack {
        const Implementation& m;
        RunState& run;
        ~GiveBack() {
            run.context->releaseBorrowed();
            std::lock_guard lock(m.mutex);
            m.idleStates.push_back(std::move(run));
        }
    } giveBack{*this, run};
    onnxgraph::Graph::Context& context = *run.context;
    std::unique_lock<std::mutex> stateLock;
    if (state) stateLock = std::unique_lock(state->mutex_);

    // Inputs and state buffers are read in place when they can be (never
    // when a backing shares their memory), else copied into the context:
    // either way nothing is written before everything is computed.
    std::vector<ByteRange>& backings = run.backingRanges;
    backings.clear();
    for (const auto& [name, backing] : options.outputBackings)
        if (backing) backings.push_back(byteRange(*backing));
    for (const auto& binding : inputs) {
        try {
            bindInput(binding, input, context.input(binding.graphIndex), backings);
        } catch (const MLModelError&) {
            throw;
        } catch (const std::exception& e) {
            fail(MLModelError::Code::predictionFailed,
                 "input feature \"" + binding.description.name + "\" cannot be used: " + e.what());
        }
    }
    for (size_t i = 0; i < states.size(); ++i)
        if (states[i].graphInput >= 0)
            feedArrayToTensor(*state->buffers_[i], context.input(static_cast<size_t>(states[i].graphInput)),
                              states[i].graphType, backings);
    try {
        graph->run(context, static_cast<size_t>(std::max(configuration.threadCount, 1)));
    } catch (const onnxgraph::GraphError& e) {
        const bool shape = e.kind() == onnxgraph::GraphError::Kind::invalidInput;
        fail(shape ? MLModelError::Code::featureShapeMismatch : MLModelError::Code::predictionFailed, e.what());
    } catch (const std::exception& e) {
        fail(MLModelError::Code::predictionFailed, e.what());
    }

    // A rank-0 output is handed out as a one-element array.
    auto outputShape = [&](const FeatureBinding& binding) {
        const onnxgraph::Shape& shape = context.output(binding.graphIndex).shape();
        return shape.empty() ? onnxgraph::Shape{1} : shape;
    };
    for (const auto& [name, backing] : options.outputBackings) {
        const FeatureBinding* binding = nullptr;
        for (const auto& candidate : outputs)
            if (candidate.description.name == name) binding = &candidate;
        if (!binding) fail(MLModelError::Code::outputBackingInvalid, "there is no output \"" + name + "\" to back");
        if (!backing)
            fail(MLModelError::Code::outputBackingInvalid, "the backing for output \"" + name + "\" is empty");
        if (onnxgraph::Shape(backing->shape()) != outputShape(*binding))
            fail(MLModelError::Code::outputBackingInvalid,
                 "the backing for output \"" + name + "\" has shape " + describeShape(backing->shape()) +
                     ", but the output has shape " + describeShape(outputShape(*binding)));
    }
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
        std::vector<std::string> names;
        for (const auto& binding : outputs) names.push_back(binding.description.name);
        run.result = std::make_shared<PredictionResult>(std::move(names));
    }
    PredictionResult& result = *run.result;
    for (size_t i = 0; i < outputs.size(); ++i) {
        const FeatureBinding& binding = outputs[i];
        const std::string& name = binding.description.name;
        auto backing = options.outputBackings.find(name);
        if (backing != options.outputBackings.end())
            result.setBacked(i, backing->second);
        else
            result.ownArray(i, outputShape(binding), binding.description.multiArrayConstraint->dataType,
                            binding.resultStrides);
        try {
            copyTensorToArray(context.output(binding.graphIndex), result.array(i));
        } catch (const std::exception& e) {
            fail(MLModelError::Code::predictionFailed, "output \"" + name + "\" cannot be written: " + e.what());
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
        if (next.raw() == buffer.dataPointer() && next.type() == states[i].graphType && buffer.isContiguous()) continue;
        if (next.borrowsMemory()) {
            run.staging[i].resize(next.byteSize());
            if (next.byteSize()) std::memcpy(run.staging[i].data(), next.raw(), next.byteSize());
            nextValues[i].lend(next.type(), next.shape(), run.staging[i].data());
        } else {
            nextValues[i] = next;
        }
    }
    for (size_t i = 0; i < states.size(); ++i)
        if (nextValues[i].defined()) {
            copyTensorToArray(nextValues[i], *state->buffers_[i]);
            if (nextValues[i].borrowsMemory())
                nextValues[i].forgetBorrowed();
            else
                nextValues[i] = {};
        }
    return PredictionResult::lease(run.result);
}

}  // namespace coreml
