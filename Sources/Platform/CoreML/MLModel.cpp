#include "Platform/CoreML/MLModel.h"

#include "Platform/CoreML/Detail/ArrayTensorCopy.h"
#include "Platform/CoreML/Detail/CompiledBundle.h"
#include "Platform/CoreML/Detail/PredictionResult.h"
#include "Platform/Files/FileContents.h"
#include "Platform/ONNX/Graph.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <nlohmann/json.hpp>
#include <unistd.h>

namespace coreml {

namespace {

using onnxgraph::ElementType;

struct FeatureBinding {
    MLFeatureDescription description;
    size_t graphIndex = 0;
    ElementType graphType = ElementType::Undefined;
    bool shapeKnown = true;
    bool graphScalar = false;  // the graph value has rank 0
};

std::string quoted(const std::filesystem::path& path) { return "\"" + path.string() + "\""; }

// The first `count` bytes of a file (fewer when it is shorter).
std::string readPrefix(const std::filesystem::path& path, size_t count) {
    const int descriptor = platform::openRegularFileForReading(path);
    std::string bytes(count, '\0');
    size_t filled = 0;
    while (filled < count) {
        const ssize_t got = ::read(descriptor, bytes.data() + filled, count - filled);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        filled += static_cast<size_t>(got);
    }
    ::close(descriptor);
    bytes.resize(filled);
    return bytes;
}

MLMultiArrayDataType multiArrayTypeFor(ElementType type) {
    switch (type) {
        case ElementType::Float32: return MLMultiArrayDataType::Float32;
        case ElementType::Float16: return MLMultiArrayDataType::Float16;
        case ElementType::Double: return MLMultiArrayDataType::Double;
        default: return MLMultiArrayDataType::Int32;
    }
}

FeatureBinding describeGraphValue(const onnxgraph::ValueInfo& info, size_t index, bool isInput) {
    FeatureBinding binding;
    binding.graphIndex = index;
    binding.graphType = info.type;
    binding.shapeKnown = info.shapeKnown;
    binding.graphScalar = info.shapeKnown && info.shape.empty();
    binding.description.name = info.name;
    if (isInput && info.type == ElementType::Int64 && info.shapeKnown && info.shape.empty()) {
        binding.description.type = MLFeatureType::Int64;
        return binding;
    }
    MLMultiArrayConstraint constraint;
    constraint.dataType = multiArrayTypeFor(info.type);
    bool flexible = false;
    for (int64_t d : info.shape) {
        constraint.shape.push_back(d < 0 ? 1 : d);
        constraint.shapeConstraint.sizeRangeForDimension.emplace_back(d < 0 ? 1 : d, d);
        flexible = flexible || d < 0;
    }
    if (flexible)
        constraint.shapeConstraint.type = MLMultiArrayShapeConstraint::Type::range;
    else
        constraint.shapeConstraint.sizeRangeForDimension.clear();
    binding.description.multiArrayConstraint = constraint;
    return binding;
}

MLMultiArrayDataType parseDataType(const std::string& text) {
    if (text == "Float32") return MLMultiArrayDataType::Float32;
    if (text == "Float16") return MLMultiArrayDataType::Float16;
    if (text == "Double") return MLMultiArrayDataType::Double;
    if (text == "Int32") return MLMultiArrayDataType::Int32;
    throw std::runtime_error("unknown data type \"" + text + "\"");
}

std::vector<int64_t> parseShape(const nlohmann::json& value) {
    std::vector<int64_t> shape;
    for (const auto& d : value.get<std::vector<int64_t>>()) {
        if (d < 0) throw std::runtime_error("shape dimensions must not be negative");
        shape.push_back(d);
    }
    return shape;
}

// Applies one "inputs"/"outputs" entry of metadata.json to the bindings.
void applyEntry(const nlohmann::json& entry, std::vector<FeatureBinding>& bindings,
                const std::vector<onnxgraph::ValueInfo>& values) {
    const std::string name = entry.at("name").get<std::string>();
    const std::string graphName = entry.contains("graphName") ? entry.at("graphName").get<std::string>() : name;
    FeatureBinding* binding = nullptr;
    for (auto& candidate : bindings)
        if (values[candidate.graphIndex].name == graphName) binding = &candidate;
    if (!binding) throw std::runtime_error("the graph has no value \"" + graphName + "\"");
    binding->description.name = name;
    if (entry.contains("optional")) binding->description.isOptional = entry.at("optional").get<bool>();
    const bool arrayKeys = entry.contains("dataType") || entry.contains("shape") ||
                           entry.contains("enumeratedShapes") || entry.contains("shapeRange");
    if (!arrayKeys) return;
    binding->description.type = MLFeatureType::MultiArray;
    if (!binding->description.multiArrayConstraint) {
        binding->description.multiArrayConstraint = MLMultiArrayConstraint{};
        binding->description.multiArrayConstraint->dataType = multiArrayTypeFor(binding->graphType);
    }
    MLMultiArrayConstraint& constraint = *binding->description.multiArrayConstraint;
    if (entry.contains("dataType")) constraint.dataType = parseDataType(entry.at("dataType").get<std::string>());
    if (entry.contains("shape")) {
        constraint.shape = parseShape(entry.at("shape"));
        constraint.shapeConstraint = MLMultiArrayShapeConstraint{};
    }
    if (entry.contains("enumeratedShapes")) {
        constraint.shapeConstraint = MLMultiArrayShapeConstraint{};
        constraint.shapeConstraint.type = MLMultiArrayShapeConstraint::Type::enumerated;
        for (const auto& shape : entry.at("enumeratedShapes"))
            constraint.shapeConstraint.enumeratedShapes.push_back(parseShape(shape));
        if (constraint.shapeConstraint.enumeratedShapes.empty()) throw std::runtime_error("enumeratedShapes is empty");
        if (!entry.contains("shape")) constraint.shape = constraint.shapeConstraint.enumeratedShapes.front();
    } else if (entry.contains("shapeRange")) {
        constraint.shapeConstraint = MLMultiArrayShapeConstraint{};
        constraint.shapeConstraint.type = MLMultiArrayShapeConstraint::Type::range;
        for (const auto& range : entry.at("shapeRange")) {
            auto bounds = range.get<std::vector<int64_t>>();
            if (bounds.size() != 2 || bounds[0] < 0 || (bounds[1] >= 0 && bounds[1] < bounds[0]))
                throw std::runtime_error("a shapeRange entry must be [min, max]");
            constraint.shapeConstraint.sizeRangeForDimension.emplace_back(bounds[0], bounds[1]);
        }
        if (!entry.contains("shape"))
            for (const auto& range : constraint.shapeConstraint.sizeRangeForDimension)
                constraint.shape.push_back(range.first);
    }
}

std::string expectedShapes(const MLMultiArrayConstraint& constraint) {
    const auto& c = constraint.shapeConstraint;
    if (c.type == MLMultiArrayShapeConstraint::Type::enumerated) {
        std::string text = "one of ";
        for (size_t i = 0; i < c.enumeratedShapes.size(); ++i)
            text += (i ? ", " : "") + describeShape(c.enumeratedShapes[i]);
        return text;
    }
    if (c.type == MLMultiArrayShapeConstraint::Type::range) {
        std::string text = "[";
        for (size_t i = 0; i < c.sizeRangeForDimension.size(); ++i) {
            const auto& [low, high] = c.sizeRangeForDimension[i];
            text += (i ? ", " : "") +
                    (low == high ? std::to_string(low)
                                 : std::to_string(low) + "..." + (high < 0 ? std::string() : std::to_string(high)));
        }
        return text + "]";
    }
    return describeShape(constraint.shape);
}

}  // namespace

struct MLModel::Implementation {
    std::filesystem::path folder;
    std::string name;
    MLModelConfiguration configuration;
    MLModelDescription description;
    std::shared_ptr<const onnxgraph::Graph> graph;
    std::vector<std::filesystem::path> graphFiles;  // what the load read, relative to the folder
    std::vector<FeatureBinding> inputs;
    std::vector<FeatureBinding> outputs;

    // What one prediction works in; kept between predictions, one per
    // prediction running at once.
    struct RunState {
        std::unique_ptr<onnxgraph::Graph::Context> context;
        std::shared_ptr<PredictionResult> result;  // the last one handed out
    };
    mutable std::mutex mutex;
    mutable std::vector<RunState> idleStates;
    mutable std::atomic<uint64_t> predictionCount{0};

    [[noreturn]] void fail(MLModelError::Code code, const std::string& message) const {
        throw MLModelError(code, "Model " + name + ": " + message);
    }

    // Reads and plans the model in `folder`; "coremldata.bin" is checked when
    // present and required unless `headerRequired` is false (a package).
    static std::unique_ptr<Implementation> open(const std::filesystem::path& folder,
                                                const MLModelConfiguration& configuration, bool headerRequired);
    void checkHeader(const std::filesystem::path& compiled, const std::string& where) const;

    void bindInput(const FeatureBinding& binding, const MLFeatureProvider& provider, onnxgraph::Tensor& slot) const;
};

void MLModel::Implementation::bindInput(const FeatureBinding& binding, const MLFeatureProvider& provider,
                                        onnxgraph::Tensor& slot) const {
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
    copyArrayToTensor(*array, slot, binding.graphType);
    if (binding.graphScalar && slot.count() == 1) slot = slot.reshaped({});  // a one-element array feeds a scalar
}

void MLModel::Implementation::checkHeader(const std::filesystem::path& compiled, const std::string& where) const {
    std::string header;
    try {
        header = readPrefix(compiled, 8);
    } catch (const std::exception&) {
        fail(MLModelError::Code::compiledDataInvalid,
             std::string("\"") + compiledDataFileName + "\" cannot be read" + where);
    }
    if (header.size() < 8 || header.compare(0, 4, compiledDataMagic) != 0)
        fail(MLModelError::Code::compiledDataInvalid,
             std::string("\"") + compiledDataFileName + "\" is not a compiled model header" + where);
    const auto* b = reinterpret_cast<const unsigned char*>(header.data() + 4);
    const uint32_t version = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
    if (version != compiledDataFormatVersion)
        fail(MLModelError::Code::compiledDataInvalid,
             std::string("\"") + compiledDataFileName + "\" has format version " + std::to_string(version) +
                 ", expected " + std::to_string(compiledDataFormatVersion) + where);
}

MLModel::MLModel(std::unique_ptr<Implementation> implementation) : implementation_(std::move(implementation)) {}
MLModel::~MLModel() = default;

const MLModelDescription& MLModel::modelDescription() const { return implementation_->description; }
const MLModelConfiguration& MLModel::configuration() const { return implementation_->configuration; }
const std::filesystem::path& MLModel::folder() const { return implementation_->folder; }

std::shared_ptr<MLModel> MLModel::load(const std::filesystem::path& folder, const MLModelConfiguration& configuration) {
    return std::shared_ptr<MLModel>(new MLModel(Implementation::open(folder, configuration, true)));
}

std::filesystem::path MLModel::compileModel(const std::filesystem::path& package) {
    const auto checked = Implementation::open(package, {}, false);
    std::vector<std::filesystem::path> files = checked->graphFiles;
    std::error_code error;
    if (std::filesystem::exists(package / metadataFileName, error)) files.emplace_back(metadataFileName);
    const std::filesystem::path name =
        package.filename().empty() ? package.parent_path().filename() : package.filename();
    return writeCompiledBundle(package, name.stem().string(), files);
}

std::unique_ptr<MLModel::Implementation> MLModel::Implementation::open(const std::filesystem::path& folder,
                                                                       const MLModelConfiguration& configuration,
                                                                       bool headerRequired) {
    auto m = std::make_unique<Implementation>();
    m->folder = folder;
    m->name = quoted(folder.filename().empty() ? folder.parent_path().filename() : folder.filename());
    m->configuration = configuration;
    const std::string where = " (" + folder.string() + ")";
    std::error_code error;
    if (!std::filesystem::exists(folder, error))
        m->fail(MLModelError::Code::modelNotFound, "no model folder at " + quoted(folder));
    if (!std::filesystem::is_directory(folder, error))
        m->fail(MLModelError::Code::notAFolder, quoted(folder) + " is not a folder");

    const auto compiled = folder / compiledDataFileName;
    if (headerRequired && !std::filesystem::is_regular_file(compiled, error))
        m->fail(MLModelError::Code::compiledDataMissing,
                std::string("\"") + compiledDataFileName + "\" is missing" + where);
    if (std::filesystem::exists(std::filesystem::symlink_status(compiled, error))) m->checkHeader(compiled, where);

    const auto graphPath = folder / graphFileName;
    if (!std::filesystem::is_regular_file(graphPath, error))
        m->fail(MLModelError::Code::graphMissing, std::string("\"") + graphFileName + "\" is missing" + where);
    try {
        m->graph = onnxgraph::Graph::loadFile(graphPath);
        m->graphFiles.emplace_back(graphFileName);
    } catch (const onnxgraph::GraphError& e) {
        const bool unsupported = e.kind() == onnxgraph::GraphError::Kind::unsupportedOperator ||
                                 e.kind() == onnxgraph::GraphError::Kind::unsupportedType;
        m->fail(unsupported ? MLModelError::Code::unsupportedOperator : MLModelError::Code::graphInvalid,
                std::string("\"") + graphFileName + "\": " + e.what() + where);
    } catch (const std::exception& e) {
        m->fail(MLModelError::Code::graphInvalid, std::string("\"") + graphFileName + "\": " + e.what() + where);
    }

    for (size_t i = 0; i < m->graph->inputs().size(); ++i)
        m->inputs.push_back(describeGraphValue(m->graph->inputs()[i], i, true));
    for (size_t i = 0; i < m->graph->outputs().size(); ++i)
        m->outputs.push_back(describeGraphValue(m->graph->outputs()[i], i, false));

    const auto metadataPath = folder / metadataFileName;
    if (std::filesystem::exists(metadataPath, error)) {
        try {
            const auto json = nlohmann::json::parse(platform::readFileContents(metadataPath, 16 << 20));
            if (!json.is_object()) throw std::runtime_error("the top level is not an object");
            if (json.contains("inputs"))
                for (const auto& entry : json.at("inputs")) applyEntry(entry, m->inputs, m->graph->inputs());
            if (json.contains("outputs"))
                for (const auto& entry : json.at("outputs")) applyEntry(entry, m->outputs, m->graph->outputs());
            if (json.contains("metadata"))
                for (const auto& [key, value] : json.at("metadata").items())
                    m->description.metadata[key] = value.get<std::string>();
        } catch (const std::exception& e) {
            m->fail(MLModelError::Code::metadataInvalid,
                    std::string("\"") + metadataFileName + "\": " + e.what() + where);
        }
    }
    auto publish = [&](const std::vector<FeatureBinding>& bindings, std::map<std::string, MLFeatureDescription>& byName,
                       std::vector<std::string>& names) {
        for (const auto& binding : bindings) {
            if (!byName.emplace(binding.description.name, binding.description).second)
                m->fail(MLModelError::Code::metadataInvalid,
                        "two features are named \"" + binding.description.name + "\"" + where);
            names.push_back(binding.description.name);
        }
    };
    publish(m->inputs, m->description.inputDescriptionsByName, m->description.inputNames);
    publish(m->outputs, m->description.outputDescriptionsByName, m->description.outputNames);
    return m;
}

std::vector<std::shared_ptr<MLFeatureProvider>> MLModel::predictions(const MLBatchProvider& batch,
                                                                     const MLPredictionOptions& options) const {
    std::vector<std::shared_ptr<MLFeatureProvider>> results;
    results.reserve(static_cast<size_t>(std::max<int64_t>(batch.count(), 0)));
    for (int64_t index = 0; index < batch.count(); ++index)
        results.push_back(prediction(batch.features(index), options));
    return results;
}

uint64_t MLModel::predictionCount() const { return implementation_->predictionCount.load(); }

void MLModel::resetPredictionCount() const { implementation_->predictionCount.store(0); }

std::shared_ptr<MLFeatureProvider> MLModel::prediction(const MLFeatureProvider& input) const {
    return prediction(input, MLPredictionOptions{});
}

std::shared_ptr<MLFeatureProvider> MLModel::prediction(const MLFeatureProvider& input,
                                                       const MLPredictionOptions& options) const {
    const Implementation& m = *implementation_;
    m.predictionCount.fetch_add(1, std::memory_order_relaxed);
    Implementation::RunState state;
    {
        std::lock_guard lock(m.mutex);
        if (!m.idleStates.empty()) {
            state = std::move(m.idleStates.back());
            m.idleStates.pop_back();
        }
    }
    if (!state.context) state.context = m.graph->makeContext();
    struct GiveBack {
        const Implementation& m;
        Implementation::RunState& state;
        ~GiveBack() {
            std::lock_guard lock(m.mutex);
            m.idleStates.push_back(std::move(state));
        }
    } giveBack{m, state};
    const std::unique_ptr<onnxgraph::Graph::Context>& context = state.context;

    // Every input is copied into the context before anything is written, so
    // a backing may be one of the inputs.
    for (const auto& binding : m.inputs) {
        try {
            m.bindInput(binding, input, context->input(binding.graphIndex));
        } catch (const MLModelError&) {
            throw;
        } catch (const std::exception& e) {
            m.fail(MLModelError::Code::predictionFailed,
                   "input feature \"" + binding.description.name + "\" cannot be used: " + e.what());
        }
    }
    try {
        m.graph->run(*context, static_cast<size_t>(std::max(m.configuration.threadCount, 1)));
    } catch (const onnxgraph::GraphError& e) {
        const bool shape = e.kind() == onnxgraph::GraphError::Kind::invalidInput;
        m.fail(shape ? MLModelError::Code::featureShapeMismatch : MLModelError::Code::predictionFailed, e.what());
    } catch (const std::exception& e) {
        m.fail(MLModelError::Code::predictionFailed, e.what());
    }

    // A rank-0 output is handed out as a one-element array.
    auto outputShape = [&](const FeatureBinding& binding) {
        const onnxgraph::Shape& shape = context->output(binding.graphIndex).shape();
        return shape.empty() ? onnxgraph::Shape{1} : shape;
    };
    for (const auto& [name, backing] : options.outputBackings) {
        const FeatureBinding* binding = nullptr;
        for (const auto& candidate : m.outputs)
            if (candidate.description.name == name) binding = &candidate;
        if (!binding) m.fail(MLModelError::Code::outputBackingInvalid, "there is no output \"" + name + "\" to back");
        if (!backing)
            m.fail(MLModelError::Code::outputBackingInvalid, "the backing for output \"" + name + "\" is empty");
        if (onnxgraph::Shape(backing->shape()) != outputShape(*binding))
            m.fail(MLModelError::Code::outputBackingInvalid,
                   "the backing for output \"" + name + "\" has shape " + describeShape(backing->shape()) +
                       ", but the output has shape " + describeShape(outputShape(*binding)));
    }
    // The previous result is filled again unless the caller still holds it.
    if (!state.result || state.result.use_count() > 1) {
        std::vector<std::string> names;
        for (const auto& binding : m.outputs) names.push_back(binding.description.name);
        state.result = std::make_shared<PredictionResult>(std::move(names));
    }
    PredictionResult& result = *state.result;
    for (size_t i = 0; i < m.outputs.size(); ++i) {
        const FeatureBinding& binding = m.outputs[i];
        const onnxgraph::Tensor& tensor = context->output(binding.graphIndex);
        const std::string& name = binding.description.name;
        auto backing = options.outputBackings.find(name);
        if (backing != options.outputBackings.end())
            result.setBacked(i, backing->second);
        else
            result.ownArray(i, outputShape(binding), binding.description.multiArrayConstraint->dataType);
        try {
            copyTensorToArray(tensor, result.array(i));
        } catch (const std::exception& e) {
            m.fail(MLModelError::Code::predictionFailed, "output \"" + name + "\" cannot be written: " + e.what());
        }
    }
    return state.result;
}

}  // namespace coreml
