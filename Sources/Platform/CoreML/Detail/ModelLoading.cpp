/*
 * Opens a model from a folder or from a bare graph file into an Implementation. For a folder it
 * checks the layout and the compiled-data header, then reads the metadata JSON to choose the
 * graph: the single default graph, or one named function of a multifunction folder. Both paths
 * then call loadGraph, describeFeatures and publishFeatures in that order. describeFeatures needs
 * the graph and any bound states, and publishFeatures needs the finished bindings. Each failure
 * becomes an MLModelError whose code names the step, with the path appended; weightShareOf keeps
 * one weight share per folder while any of its functions stays loaded.
 */
#include "Platform/CoreML/Detail/ModelImplementation.h"
#include "Platform/Files/FileContents.h"
#include "Platform/ONNX/WeightShare.h"

#include <cerrno>
#include <iterator>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <unistd.h>

namespace coreml {

namespace fs = std::filesystem;

namespace {

std::string quoted(const fs::path& path) { return "\"" + path.string() + "\""; }

// The program file of a folder compiled for another platform's model runtime.
constexpr char foreignProgramFileName[] = "model.mil";

// The first `count` bytes of a file (fewer when it is shorter).
std::string readPrefix(const fs::path& path, size_t count) {
    // Any error from opening the file reaches the caller; checkHeader turns it into
    // compiledDataInvalid.
    const int descriptor = platform::openRegularFileForReading(path);
    std::string bytes(count, '\0');
    size_t filled = 0;
    while (filled < count) {
        const ssize_t got = ::read(descriptor, bytes.data() + filled, count - filled);
        // A read cut short by a signal is retried; any other error, or end of file, stops with the
        // bytes read so far.
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        filled += static_cast<size_t>(got);
    }
    ::close(descriptor);
    // A short file gives a shorter string, which checkHeader rejects when it is under 8 bytes.
    bytes.resize(filled);
    return bytes;
}

// A function's graph file: a plain relative path that stays inside the folder.
fs::path functionGraphPath(const nlohmann::json& function, const std::string& name) {
    // Each function entry must be an object holding "graph"; a non-string value makes get throw,
    // and callers report that as invalid metadata.
    if (!function.is_object() || !function.contains("graph"))
        throw std::runtime_error("function \"" + name + "\" names no \"graph\"");
    const fs::path path(function.at("graph").get<std::string>());
    // Absolute and empty paths fail, as does any "." or ".." part, so both "./g.onnx" and
    // "a/../g.onnx" are refused, though they would resolve inside the folder.
    bool inside = path.is_relative() && !path.empty();
    for (const auto& part : path) inside = inside && part != ".." && part != ".";
    if (!inside)
        throw std::runtime_error("function \"" + name + "\" has graph " + quoted(path) + " outside the folder");
    return path;
}

// The weight share of a multifunction folder's loaded functions: one for as
// long as any of them is loaded.
std::shared_ptr<onnxgraph::WeightShare> weightShareOf(const fs::path& folder) {
    static std::mutex mutex;
    static std::map<fs::path, std::weak_ptr<onnxgraph::WeightShare>> shares;
    std::error_code error;
    // Canonicalising lets "m/x" and "./m/x" share one entry; when that fails the absolute path is
    // used instead.
    fs::path key = fs::weakly_canonical(folder, error);
    if (error) key = fs::absolute(folder, error);
    std::lock_guard lock(mutex);
    // Entries whose functions have all been unloaded are dropped on each call, so the map holds
    // only folders still in use.
    for (auto entry = shares.begin(); entry != shares.end();)
        entry = entry->second.expired() ? shares.erase(entry) : std::next(entry);
    auto& kept = shares[key];
    auto share = kept.lock();
    // When the earlier share has expired, or none existed, a new one is made and remembered weakly
    // for the next function loaded.
    if (!share) kept = share = std::make_shared<onnxgraph::WeightShare>();
    return share;
}

}  // namespace

// Reports whether a folder looks like a model in either layout: a graph file, another platform's
// program file, or metadata whose "functions" is non-empty and each of whose graph files exists.
// noexcept holds because every exception, including bad JSON or an unsafe graph path, is caught
// and turned into false.
bool MLModel::holdsProgram(const fs::path& folder) noexcept {
    try {
        std::error_code error;
        if (fs::is_regular_file(folder / graphFileName, error)) return true;
        if (fs::is_regular_file(folder / foreignProgramFileName, error)) return true;
        const auto metadataPath = folder / metadataFileName;
        if (!fs::is_regular_file(metadataPath, error)) return false;
        // The size bound 16 << 20 is the same one open passes when it reads the metadata.
        const auto json = nlohmann::json::parse(platform::readFileContents(metadataPath, 16 << 20));
        if (!json.is_object() || !json.contains("functions")) return false;
        const auto& functions = json.at("functions");
        if (!functions.is_object() || functions.empty()) return false;
        for (const auto& [name, function] : functions.items())
            if (!fs::is_regular_file(folder / functionGraphPath(function, name), error)) return false;
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void MLModel::Implementation::checkHeader(const fs::path& compiled, const std::string& where) const {
    std::string header;
    try {
        header = readPrefix(compiled, 8);
    } catch (const std::exception&) {
        fail(MLModelError::Code::compiledDataInvalid,
             std::string("\"") + compiledDataFileName + "\" cannot be read" + where);
    }
    // The header is the 4-byte magic followed by a 4-byte version; anything shorter, or with other
    // magic, is rejected before the version is read.
    if (header.size() < 8 || header.compare(0, 4, compiledDataMagic) != 0)
        fail(MLModelError::Code::compiledDataInvalid,
             std::string("\"") + compiledDataFileName + "\" is not a compiled model header" + where);
    const auto* b = reinterpret_cast<const unsigned char*>(header.data() + 4);
    // The bytes are assembled lowest first, so 02 00 00 00 gives 2. The top byte is widened before
    // the 24-bit shift, so a set high bit cannot overflow int.
    const uint32_t version = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
    if (version != compiledDataFormatVersion)
        fail(MLModelError::Code::compiledDataInvalid,
             std::string("\"") + compiledDataFileName + "\" has format version " + std::to_string(version) +
                 ", expected " + std::to_string(compiledDataFormatVersion) + where);
}

std::unique_ptr<MLModel::Implementation> MLModel::Implementation::open(const fs::path& folder,
                                                                       const MLModelConfiguration& configuration,
                                                                       bool headerRequired) {
    auto m = std::make_unique<Implementation>();
    m->folder = folder;
    // A path ending in a separator has an empty filename, so "models/A.mlmodelc/" uses its
    // parent's last part and is named "A.mlmodelc".
    m->name = quoted(folder.filename().empty() ? folder.parent_path().filename() : folder.filename());
    m->configuration = configuration;
    const std::string where = " (" + folder.string() + ")";
    std::error_code error;
    // The error_code overloads return false on a filesystem error instead of throwing, so such a
    // folder is reported as missing or as not a folder.
    if (!fs::exists(folder, error)) m->fail(MLModelError::Code::modelNotFound, "no model folder at " + quoted(folder));
    if (!fs::is_directory(folder, error)) m->fail(MLModelError::Code::notAFolder, quoted(folder) + " is not a folder");
    // A folder compiled for another platform holds that platform's program and
    // no graph: say so, rather than which of its files fails to parse.
    if (!fs::exists(folder / graphFileName, error) && fs::exists(folder / foreignProgramFileName, error))
        m->fail(MLModelError::Code::compiledForAnotherPlatform,
                std::string("compiled for another platform's model runtime (it holds \"") + foreignProgramFileName +
                    "\" and no \"" + graphFileName + "\"); this build runs only model folders in its own layout, a \"" +
                    graphFileName + "\" graph beside its own \"" + compiledDataFileName + "\"" + where);

    const auto compiled = folder / compiledDataFileName;
    // A package may lack the header; a compiled folder must have it as a regular file.
    if (headerRequired && !fs::is_regular_file(compiled, error))
        m->fail(MLModelError::Code::compiledDataMissing,
                std::string("\"") + compiledDataFileName + "\" is missing" + where);
    // symlink_status counts a dangling link as present, so it reaches checkHeader and fails as
    // unreadable instead of being skipped. A header that is present is checked even when it is not
    // required.
    if (fs::exists(fs::symlink_status(compiled, error))) m->checkHeader(compiled, where);

    // The metadata first: a multifunction folder names its graphs there.
    nlohmann::json json = nlohmann::json::object();
    const auto metadataPath = folder / metadataFileName;
    auto metadataFailure = [&](const std::string& cause) {
        m->fail(MLModelError::Code::metadataInvalid, std::string("\"") + metadataFileName + "\": " + cause + where);
    };
    // Without a metadata file `json` stays an empty object, so the folder is treated as having a
    // single graph and no states.
    if (fs::exists(metadataPath, error)) {
        try {
            json = nlohmann::json::parse(platform::readFileContents(metadataPath, 16 << 20));
        } catch (const std::exception& e) {
            metadataFailure(e.what());
        }
        if (!json.is_object()) metadataFailure("the top level is not an object");
    }
    fs::path graphFile = graphFileName;
    const nlohmann::json* features = &json;  // where the "inputs"/"outputs" entries are
    try {
        if (json.contains("functions")) {
            // A multifunction folder must not also have the default graph file or top-level
            // features, since those would be ignored.
            if (fs::exists(folder / graphFileName, error) || json.contains("inputs") || json.contains("outputs"))
                throw std::runtime_error(std::string("a folder with \"functions\" has no \"") + graphFileName +
                                         "\" and no top-level \"inputs\" or \"outputs\"");
            const auto& functions = json.at("functions");
            if (!functions.is_object() || functions.empty())
                throw std::runtime_error("\"functions\" is not an object of functions");
            // Every function's graph path is validated and recorded in graphFiles, not just the
            // one being loaded.
            for (const auto& [functionName, function] : functions.items()) {
                m->functionNames.push_back(functionName);
                m->graphFiles.push_back(functionGraphPath(function, functionName));
            }
            const std::string defaultFunction = json.value("defaultFunction", std::string());
            // The default must name a function even when the configuration asks for a different
            // one.
            if (!functions.contains(defaultFunction))
                throw std::runtime_error("\"defaultFunction\" \"" + defaultFunction + "\" is not among the functions");
            const std::string wanted = configuration.functionName.value_or(defaultFunction);
            if (!functions.contains(wanted))
                m->fail(MLModelError::Code::functionNotFound, "there is no function \"" + wanted + "\"" + where);
            features = &functions.at(wanted);
            graphFile = functionGraphPath(*features, wanted);
            // Set before loadGraph, which passes it to the graph loader; single-graph folders
            // leave it null.
            m->weightShare = weightShareOf(folder);
        } else {
            if (configuration.functionName)
                m->fail(MLModelError::Code::functionNotFound, "there is no function \"" + *configuration.functionName +
                                                                  "\": the folder has no functions" + where);
            m->graphFiles.emplace_back(graphFileName);
        }
    } catch (const MLModelError&) {
        throw;
    } catch (const std::exception& e) {
        metadataFailure(e.what());
    }

    const auto graphPath = folder / graphFile;
    const std::string graphLabel = "\"" + graphFile.string() + "\"";
    if (!fs::is_regular_file(graphPath, error))
        m->fail(MLModelError::Code::graphMissing, graphLabel + " is missing" + where);
    m->loadGraph(graphPath, graphLabel + ": ", where);
    // External data locations are relative to the graph file; prefixing the graph's own folder
    // makes them relative to the model folder.
    for (const std::string& location : m->graph->externalDataFiles())
        m->dataFiles.push_back(graphFile.parent_path() / location);

    try {
        // States are bound first because describeFeatures leaves out the graph values that belong
        // to states.
        if (json.contains("states")) m->states = bindStates(parseStates(listAt(json, "states")), *m->graph);
        m->describeFeatures(*features);
        if (json.contains("metadata"))
            for (const auto& [key, value] : objectAt(json, "metadata").items())
                m->description.metadata[key] = value.get<std::string>();
        if (json.contains("creatorDefined"))
            for (const auto& [key, value] : objectAt(json, "creatorDefined").items())
                m->description.creatorDefinedMetadata[key] = value.get<std::string>();
    } catch (const std::exception& e) {
        metadataFailure(graphLabel + ": " + e.what());
    }
    // Outside the try: its duplicate-name failure is already an MLModelError and keeps its own
    // message.
    m->publishFeatures(where);
    return m;
}

std::unique_ptr<MLModel::Implementation> MLModel::Implementation::openGraphFile(
    const fs::path& file, const MLGraphFeatureNames& featureNames, const MLModelConfiguration& configuration) {
    auto m = std::make_unique<Implementation>();
    // `folder` holds the file itself, so error messages and fail() name the file.
    m->folder = file;
    m->name = quoted(file.filename());
    m->configuration = configuration;
    m->graphFiles.push_back(file.filename());
    const std::string where = " (" + file.string() + ")";
    std::error_code error;
    if (!fs::exists(file, error)) m->fail(MLModelError::Code::modelNotFound, "no graph file at " + quoted(file));
    if (!fs::is_regular_file(file, error))
        m->fail(MLModelError::Code::graphInvalid, quoted(file) + " is not a regular file");
    if (configuration.functionName)
        m->fail(MLModelError::Code::functionNotFound,
                "there is no function \"" + *configuration.functionName + "\": a graph file has no functions" + where);
    m->loadGraph(file, "", where);

    // The names in the form of metadata entries, so they mean what a
    // folder's "graphName" means.
    nlohmann::json features = nlohmann::json::object();
    try {
        // The given names are turned into "inputs"/"outputs" metadata entries so that applyEntry
        // treats them as it treats a folder's entries.
        for (const auto* names : {&featureNames.inputs, &featureNames.outputs}) {
            nlohmann::json& entries = features[names == &featureNames.inputs ? "inputs" : "outputs"];
            entries = nlohmann::json::array();
            std::set<std::string> named;
            for (const auto& [feature, graphName] : *names) {
                // One graph value mapped to two feature names is refused here. Two graph values
                // given the same feature name are caught later by publishFeatures.
                if (!named.insert(graphName).second)
                    throw std::runtime_error("graph value \"" + graphName + "\" is given two feature names");
                entries.push_back({{"name", feature}, {"graphName", graphName}});
            }
        }
        m->describeFeatures(features);
    } catch (const std::exception& e) {
        m->fail(MLModelError::Code::metadataInvalid, std::string("feature names: ") + e.what() + where);
    }
    m->publishFeatures(where);
    return m;
}

void MLModel::Implementation::loadGraph(const fs::path& graphPath, const std::string& label, const std::string& where) {
    try {
        onnxgraph::GraphLoadOptions options;
        options.weightShare = weightShare;
        if (configuration.keepsPreparedWeights) {
            // The prepared weights are kept beside the graph, in a file named after it with
            // ".packed" added.
            options.preparedWeightsFile = graphPath.string() + ".packed";
            options.preparedWeightsRoom = configuration.preparedWeightsRoom;
        }
        graph = onnxgraph::Graph::loadFile(graphPath, options);
    } catch (const onnxgraph::MissingOperatorsError& e) {
        std::vector<std::string> names;
        for (const auto& name : e.operators()) names.push_back(name.qualified());
        throw MLModelError(MLModelError::Code::missingOperators,
                           "Model " + this->name + ": " + label + e.what() + where, std::move(names), graphPath);
    } catch (const onnxgraph::GraphError& e) {
        const bool unsupported = e.kind() == onnxgraph::GraphError::Kind::unsupportedOperator ||
                                 e.kind() == onnxgraph::GraphError::Kind::unsupportedType;
        // Unsupported operators and types map to unsupportedOperator, external-data faults to
        // externalDataInvalid, and every other graph error to graphInvalid.
        fail(unsupported                                             ? MLModelError::Code::unsupportedOperator
             : e.kind() == onnxgraph::GraphError::Kind::externalData ? MLModelError::Code::externalDataInvalid
                                                                     : MLModelError::Code::graphInvalid,
             label + e.what() + where);
    } catch (const std::exception& e) {
        fail(MLModelError::Code::graphInvalid, label + e.what() + where);
    }
    // Reached only when loading succeeded, since every handler above throws.
    description.creatorDefinedMetadata = graph->metadataProperties();
}

void MLModel::Implementation::describeFeatures(const nlohmann::json& features) {
    // State inputs carry the state's own name; state outputs carry it with nextStateSuffix added.
    auto isState = [&](const std::string& name, bool output) {
        for (const auto& state : states)
            if (name == (output ? state.declaration.name + nextStateSuffix : state.declaration.name)) return true;
        return false;
    };
    // The graph's own order is kept and each binding records its graph index, which applyEntry
    // uses to match entries by graph name.
    for (size_t i = 0; i < graph->inputs().size(); ++i)
        if (!isState(graph->inputs()[i].name, false)) inputs.push_back(describeGraphValue(graph->inputs()[i], i, true));
    for (size_t i = 0; i < graph->outputs().size(); ++i)
        if (!isState(graph->outputs()[i].name, true))
            outputs.push_back(describeGraphValue(graph->outputs()[i], i, false));
    // Entries are applied after every binding exists, so an entry may rename any feature, whatever
    // order the entries come in.
    if (features.contains("inputs"))
        for (const auto& entry : listAt(features, "inputs")) applyEntry(entry, inputs, graph->inputs(), false);
    if (features.contains("outputs"))
        for (const auto& entry : listAt(features, "outputs")) applyEntry(entry, outputs, graph->outputs(), true);
}

void MLModel::Implementation::publishFeatures(const std::string& where) {
    auto publish = [&](const std::vector<FeatureBinding>& bindings, std::map<std::string, MLFeatureDescription>& byName,
                       std::vector<std::string>& names) {
        for (const auto& binding : bindings) {
            // emplace keeps the first description and reports a clash. Inputs and outputs are
            // checked in separate maps, so an input and an output may share a name.
            if (!byName.emplace(binding.description.name, binding.description).second)
                fail(MLModelError::Code::metadataInvalid,
                     "two features are named \"" + binding.description.name + "\"" + where);
            names.push_back(binding.description.name);
        }
    };
    publish(inputs, description.inputDescriptionsByName, description.inputNames);
    publish(outputs, description.outputDescriptionsByName, description.outputNames);
    for (const auto& state : states) {
        MLFeatureDescription stateDescription;
        stateDescription.name = state.declaration.name;
        stateDescription.type = MLFeatureType::State;
        // A state's constraint carries its declared shape and type with a default shape
        // constraint; parseStates has already rejected duplicate state names.
        stateDescription.multiArrayConstraint =
            MLMultiArrayConstraint{state.declaration.shape, state.declaration.dataType, {}};
        description.stateDescriptionsByName.emplace(stateDescription.name, std::move(stateDescription));
    }
}

}  // namespace coreml
