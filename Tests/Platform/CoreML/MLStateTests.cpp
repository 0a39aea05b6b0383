/*
 * Tests for model state: loading stateful fixtures, making independent states, lending a state's
 * buffer through withMultiArray, and running predictions that read and update a state. They cover
 * per-state counting, the declared layout and alignment of lent buffers, and typed errors for
 * missing, foreign or unknown states. Other tests cover predictions on one shared state across
 * threads, next-state writes that see only pre-call values, and states shared between functions of
 * one folder. The rest check that load and compileModel both refuse malformed metadata, that
 * oversized states raise allocation errors, and that the platform gate can be overridden. Two
 * helpers run one counter step and build the tick input.
 */
#include "ModelFixtures.h"
#include "Platform/CoreML/MLState.h"
#include "Support/TestEnvironment.h"

#include <thread>

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using coreml::MLDictionaryFeatureProvider;
using coreml::MLFeatureValue;
using coreml::MLModel;
using coreml::MLModelError;
using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;
using coreml::MLState;
using lorvane::testing::floatArray;
using lorvane::testing::modelErrorCode;
using lorvane::testing::modelFixture;
using lorvane::testing::valuesOf;

namespace {

double counterStep(const MLModel& model, MLState& state, float step = 1) {
    // The step goes in as a one-element float array; the returned double is the "value" output,
    // element 0, after the state was updated.
    MLDictionaryFeatureProvider input({{"step", MLFeatureValue(floatArray({1}, {step}))}});
    return model.prediction(input, state)->featureValue("value")->multiArrayValue()->value(0);
}

MLDictionaryFeatureProvider tick() {
    // The tick value 0 only supplies the input that the tick-driven fixtures require; no test
    // depends on it.
    return MLDictionaryFeatureProvider({{"tick", MLFeatureValue(floatArray({1}, {0}))}});
}

}  // namespace

TEST(MLState, ACounterKeepsItsCountPerState) {
    const auto model = MLModel::load(modelFixture("Counter.mlmodelc"));
    const auto& description = model->modelDescription();
    // The counter declares exactly one state, a one-element Float32 buffer, kept apart from its
    // input and output names.
    ASSERT_EQ(description.stateDescriptionsByName.size(), 1u);
    const auto& count = description.stateDescriptionsByName.at("count");
    EXPECT_EQ(count.type, coreml::MLFeatureType::State);
    EXPECT_EQ(count.multiArrayConstraint->dataType, MLMultiArrayDataType::Float32);
    EXPECT_EQ(count.multiArrayConstraint->shape, (std::vector<int64_t>{1}));
    EXPECT_EQ(description.inputNames, (std::vector<std::string>{"step"}));
    EXPECT_EQ(description.outputNames, (std::vector<std::string>{"value"}));

    const auto first = model->makeState();
    // A fresh state starts zeroed.
    first->withMultiArray("count", [](MLMultiArray& buffer) { EXPECT_EQ(buffer.value(0), 0.0); });
    EXPECT_EQ(counterStep(*model, *first), 1);
    EXPECT_EQ(counterStep(*model, *first), 2);
    EXPECT_EQ(counterStep(*model, *first), 3);
    auto second = model->makeState();
    // A second state starts again at 1 while the first goes on to 4, so counts never pass between
    // states.
    EXPECT_EQ(counterStep(*model, *second), 1);
    EXPECT_EQ(counterStep(*model, *first), 4);

    // The lent buffer is the state: what is written there is read next.
    first->withMultiArray("count", [](MLMultiArray& buffer) { buffer.setValue(0, 40); });
    // The 40 written into the buffer plus a step of 2 gives 42.
    EXPECT_EQ(counterStep(*model, *first, 2), 42);

    // Nothing in the model keeps a state alive.
    std::weak_ptr<MLState> dropped = second;
    second.reset();
    EXPECT_TRUE(dropped.expired());
}

TEST(MLState, LentBuffersKeepTheirDeclaredLayout) {
    const auto model = MLModel::load(modelFixture("HalfStridedState.mlmodelc"));
    const auto state = model->makeState();
    const std::vector<int64_t> index{0, 5, 1, 2};
    state->withMultiArray("cache", [&](MLMultiArray& buffer) {
        EXPECT_EQ(buffer.dataType(), MLMultiArrayDataType::Float16);
        EXPECT_EQ(buffer.shape(), (std::vector<int64_t>{1, 8, 2, 4}));
        // Strides {64, 4, 32, 1} put dimension 2 outside dimension 1 in memory, so index {0, 5, 1,
        // 2} lands at storage offset 5*4 + 1*32 + 2 = 54.
        EXPECT_EQ(buffer.strides(), (std::vector<int64_t>{64, 4, 32, 1}));
        // The lent buffer's data pointer must be 64-byte aligned.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer.dataPointer()) % 64, 0u);
        buffer.setValue(index, 3.5);
    });
    const auto seen = model->prediction(tick(), *state)->featureValue("seen")->multiArrayValue();
    EXPECT_EQ(seen->value(index), 3.5);
    EXPECT_EQ(valuesOf(*seen), [&] {
        std::vector<double> expected(64, 0.0);
        // The "seen" output is read logically, so the same index is row-major element (5*2 + 1)*4
        // + 2 = 46 of the 64.
        expected[(5 * 2 + 1) * 4 + 2] = 3.5;
        return expected;
    }());
    // The prediction left the cache at that index unchanged.
    state->withMultiArray("cache", [&](MLMultiArray& buffer) { EXPECT_EQ(buffer.value(index), 3.5); });

    std::string message;
    // An unknown buffer name throws with the name quoted in the message, and the callback is not
    // expected to matter.
    EXPECT_EQ(modelErrorCode([&] { state->withMultiArray("cache0", [](MLMultiArray&) {}); }, &message),
              MLModelError::Code::stateBufferNotFound);
    EXPECT_NE(message.find("\"cache0\""), std::string::npos) << message;
}

TEST(MLState, MissingAndForeignStatesAreTypedErrors) {
    const auto counter = MLModel::load(modelFixture("Counter.mlmodelc"));
    const auto swapped = MLModel::load(modelFixture("SwappedStates.mlmodelc"));
    const auto scale = MLModel::load(modelFixture("Scale.mlmodelc"));
    MLDictionaryFeatureProvider step({{"step", MLFeatureValue(floatArray({1}, {1}))}});
    // Each case expects a typed code and a quoted state name in the message: a stateful model
    // called without a state, or a model given a state made by a model with other declarations.
    const struct {
        std::function<void()> call;
        MLModelError::Code code;
        std::string named;
    } cases[] = {
        {[&] { counter->prediction(step); }, MLModelError::Code::stateRequired, "\"count\""},
        {[&] { counter->prediction(step, *swapped->makeState()); }, MLModelError::Code::stateMismatch, "\"a\""},
        {[&] { swapped->prediction(tick(), *counter->makeState()); }, MLModelError::Code::stateMismatch, "\"count\""},
        {[&] {
             MLDictionaryFeatureProvider x({{"x", MLFeatureValue(floatArray({1, 640, 1}, {}))}});
             scale->prediction(x, *counter->makeState());
         },
         MLModelError::Code::stateMismatch, "\"count\""},
    };
    for (const auto& c : cases) {
        std::string message;
        // modelErrorCode runs the call, returns the MLModelError code and fills message.
        EXPECT_EQ(modelErrorCode(c.call, &message), c.code) << message;
        EXPECT_NE(message.find(c.named), std::string::npos) << message;
    }
    // A state of another model with the same declarations fits.
    const auto again = MLModel::load(modelFixture("Counter.mlmodelc"));
    // A state from a second load of the same folder works with both loads and keeps one count, so
    // a state is matched by its declarations and not by the model that made it.
    const auto state = again->makeState();
    EXPECT_EQ(counterStep(*counter, *state), 1);
    EXPECT_EQ(counterStep(*again, *state), 2);
}

TEST(MLState, ThreadsWithAStateEachCountAloneAndASharedStateCountsOnce) {
    const auto model = MLModel::load(modelFixture("Counter.mlmodelc"));
    constexpr int steps = 60;
    std::vector<std::vector<double>> sequences(4);
    {
        // Four threads each make and step their own state 60 times; the jthreads join when the
        // vector leaves the block, before the sequences are read.
        std::vector<std::jthread> threads;
        for (auto& sequence : sequences)
            threads.emplace_back([&] {
                const auto state = model->makeState();
                for (int i = 0; i < steps; ++i) sequence.push_back(counterStep(*model, *state));
            });
    }
    for (const auto& sequence : sequences) {
        ASSERT_EQ(sequence.size(), size_t(steps));
        // Each private sequence must be exactly 1..60, undisturbed by the other threads.
        for (int i = 0; i < steps; ++i) EXPECT_EQ(sequence[size_t(i)], i + 1);
    }
    const auto shared = model->makeState();
    std::vector<double> seen[2];
    {
        // Two threads step one shared state; if two predictions both read the count before either
        // wrote it, a value would repeat and the sorted union would not be 1..120.
        std::jthread a([&] {
            for (int i = 0; i < steps; ++i) seen[0].push_back(counterStep(*model, *shared));
        });
        std::jthread b([&] {
            for (int i = 0; i < steps; ++i) seen[1].push_back(counterStep(*model, *shared));
        });
    }
    std::vector<double> all = seen[0];
    all.insert(all.end(), seen[1].begin(), seen[1].end());
    // The interleaving order varies from run to run, so only the sorted set of values is checked.
    std::sort(all.begin(), all.end());
    for (int i = 0; i < 2 * steps; ++i) EXPECT_EQ(all[size_t(i)], i + 1) << "predictions on one state overlapped";
}

TEST(MLState, NextStatesAreWrittenAsIfEverythingWereComputedFirst) {
    const auto model = MLModel::load(modelFixture("SwappedStates.mlmodelc"));
    const auto state = model->makeState();
    state->withMultiArray("a", [](MLMultiArray& a) {
        // Before the call, a holds 1..4 and b holds 5..8.
        for (int64_t i = 0; i < 4; ++i) a.setValue(i, double(i + 1));
    });
    state->withMultiArray("b", [](MLMultiArray& b) {
        for (int64_t i = 0; i < 4; ++i) b.setValue(i, double(i + 5));
    });
    const auto result = model->prediction(tick(), *state);
    // The output shows a as it was before the call.
    EXPECT_EQ(valuesOf(*result->featureValue("a_seen")->multiArrayValue()), (std::vector<double>{1, 2, 3, 4}));
    // Afterwards a holds the old b and b the old a, so each next state came from pre-call values
    // rather than from the other's new value.
    state->withMultiArray("a", [](MLMultiArray& a) { EXPECT_EQ(valuesOf(a), (std::vector<double>{5, 6, 7, 8})); });
    state->withMultiArray("b", [](MLMultiArray& b) { EXPECT_EQ(valuesOf(b), (std::vector<double>{1, 2, 3, 4})); });
}

TEST(MLState, FunctionsOfOneFolderShareAState) {
    const fs::path folder = modelFixture("PocketState.mlmodelc");
    coreml::MLModelConfiguration configuration;
    // Setting computeUnits makes the configuration equality check below cover it as well as the
    // function name.
    configuration.computeUnits = coreml::MLComputeUnits::cpuAndNeuralEngine;
    configuration.functionName = "prefill";
    // Each function loads as its own model from the same folder.
    const auto prefill = MLModel::load(folder, configuration);
    configuration.functionName = "generate";
    const auto generate = MLModel::load(folder, configuration);
    EXPECT_EQ(prefill->configuration().functionName, "prefill");
    EXPECT_EQ(generate->configuration(), configuration);
    EXPECT_EQ(prefill->modelDescription().outputNames, (std::vector<std::string>{"next_position"}));

    // The state is made by generate yet passed to prefill first, so one state serves both
    // functions.
    const auto state = generate->makeState();
    MLDictionaryFeatureProvider written({{"conditioning", MLFeatureValue(floatArray({1, 2}, {1.5f, -2}))},
                                         {"position", MLFeatureValue(floatArray({1}, {2}))}});
    // Prefill takes the conditioning pair at position 2 and reports next_position 3.
    EXPECT_EQ(prefill->prediction(written, *state)->featureValue("next_position")->multiArrayValue()->value(0), 3);
    MLDictionaryFeatureProvider read({{"position", MLFeatureValue(floatArray({1}, {3}))}});
    const auto result = generate->prediction(read, *state);
    // Generate reads at position 3 and sees the pair at elements 4 and 5, the slot for position 2
    // with two values each; the values output holds the pair doubled.
    EXPECT_EQ(valuesOf(*result->featureValue("keys")->multiArrayValue()),
              (std::vector<double>{0, 0, 0, 0, 1.5, -2, 0, 0}));
    EXPECT_EQ(valuesOf(*result->featureValue("values")->multiArrayValue()),
              (std::vector<double>{0, 0, 0, 0, 3, -4, 0, 0}));

    // Without a function name the default function loads.
    EXPECT_EQ(MLModel::load(folder)->modelDescription().outputNames, generate->modelDescription().outputNames);
    // "decode" is not a function of the folder and Counter has no "prefill", so both loads fail
    // with functionNotFound, and the message names the function and the folder path.
    for (const auto& [where, function] : std::vector<std::pair<fs::path, std::string>>{
             {folder, "decode"}, {modelFixture("Counter.mlmodelc"), "prefill"}}) {
        coreml::MLModelConfiguration named;
        named.functionName = function;
        std::string message;
        EXPECT_EQ(modelErrorCode([&] { MLModel::load(where, named); }, &message), MLModelError::Code::functionNotFound);
        EXPECT_NE(message.find("\"" + function + "\""), std::string::npos) << message;
        EXPECT_NE(message.find(where.string()), std::string::npos) << message;
    }
}

TEST(MLState, BadStateAndFunctionMetadataIsRefusedNamingTheCause) {
    lorvane::testing::TemporaryFolder scratch;
    // The counter's graph and header bytes are reused, so the cases differ only in metadata and
    // listed files.
    const std::string counterGraph = lorvane::testing::readFile(modelFixture("Counter.mlmodelc") / "model.onnx");
    const std::string header = lorvane::testing::readFile(modelFixture("Counter.mlmodelc") / "coremldata.bin");
    // A valid state declaration is reused by the function cases, so only their function entries
    // are wrong.
    const std::string count = R"("states": [{"name": "count", "dataType": "Float32", "shape": [1]}])";
    // Each case becomes a folder holding the header, a metadata.json and the listed files, with
    // the code and a substring the message must contain; the "../f.onnx" case counts as invalid
    // metadata, not as a missing graph.
    const struct {
        const char* name;
        std::string metadata;
        std::map<std::string, std::string> files;  // besides the header
        MLModelError::Code code;
        std::string named;
    } cases[] = {
        {"not JSON",
         "{\"states\": [",
         {{"model.onnx", counterGraph}},
         MLModelError::Code::metadataInvalid,
         "metadata.json"},
        {"unknown type",
         R"({"states": [{"name": "count", "dataType": "Float8", "shape": [1]}]})",
         {{"model.onnx", counterGraph}},
         MLModelError::Code::metadataInvalid,
         "Float8"},
        {"shape unlike the graph's",
         R"({"states": [{"name": "count", "dataType": "Float32", "shape": [2]}]})",
         {{"model.onnx", counterGraph}},
         MLModelError::Code::metadataInvalid,
         "\"count\""},
        {"type unlike the graph's",
         R"({"states": [{"name": "count", "dataType": "Float16", "shape": [1]}]})",
         {{"model.onnx", counterGraph}},
         MLModelError::Code::metadataInvalid,
         "\"count\""},
        {"strides too short",
         R"({"states": [{"name": "count", "dataType": "Float32", "shape": [2, 3], "strides": [2, 1]}]})",
         {{"model.onnx", counterGraph}},
         MLModelError::Code::metadataInvalid,
         "strides"},
        // Every list-valued key of the wrong JSON kind is refused by name, never read as a list.
        {"states an object",
         R"({"states": {"count": {"name": "count", "dataType": "Float32", "shape": [1]}}})",
         {{"model.onnx", counterGraph}},
         MLModelError::Code::metadataInvalid,
         "\"states\" must be a list, not object"},
        {"a state a list",
         R"({"states": [["count", "Float32", [1]]]})",
         {{"model.onnx", counterGraph}},
         MLModelError::Code::metadataInvalid,
         "\"states\" must be an object"},
        {"shape an object",
         R"({"states": [{"name": "count", "dataType": "Float32", "shape": {"rows": 1}}]})",
         {{"model.onnx", counterGraph}},
         MLModelError::Code::metadataInvalid,
         "\"shape\" must be a list"},
        {"shape of fractions",
         R"({"states": [{"name": "count", "dataType": "Float32", "shape": [1.5]}]})",
         {{"model.onnx", counterGraph}},
         MLModelError::Code::metadataInvalid,
         "\"shape\" must hold whole numbers"},
        {"strides a number",
         R"({"states": [{"name": "count", "dataType": "Float32", "shape": [1], "strides": 1}]})",
         {{"model.onnx", counterGraph}},
         MLModelError::Code::metadataInvalid,
         "\"strides\" must be a list"},
        {"function file missing",
         "{" + count + R"(, "defaultFunction": "f", "functions": {"f": {"graph": "functions/f.onnx"}}})",
         {},
         MLModelError::Code::graphMissing,
         "functions/f.onnx"},
        {"function file garbage",
         "{" + count + R"(, "defaultFunction": "f", "functions": {"f": {"graph": "f.onnx"}}})",
         {{"f.onnx", "garbage"}},
         MLModelError::Code::graphInvalid,
         "f.onnx"},
        {"function outside the folder",
         "{" + count + R"(, "defaultFunction": "f", "functions": {"f": {"graph": "../f.onnx"}}})",
         {{"f.onnx", counterGraph}},
         MLModelError::Code::metadataInvalid,
         "../f.onnx"},
        {"default function not listed",
         "{" + count + R"(, "defaultFunction": "g", "functions": {"f": {"graph": "f.onnx"}}})",
         {{"f.onnx", counterGraph}},
         MLModelError::Code::metadataInvalid,
         "defaultFunction"},
        {"functions beside a graph",
         "{" + count + R"(, "defaultFunction": "f", "functions": {"f": {"graph": "f.onnx"}}})",
         {{"f.onnx", counterGraph}, {"model.onnx", counterGraph}},
         MLModelError::Code::metadataInvalid,
         "functions"},
    };
    int number = 0;
    for (const auto& c : cases) {
        // Every case gets its own folder under scratch, so files left by one case cannot satisfy
        // another.
        const fs::path folder = scratch / ("Bad" + std::to_string(number++) + ".mlmodelc");
        fs::create_directories(folder);
        lorvane::testing::writeFile(folder / "coremldata.bin", header);
        lorvane::testing::writeFile(folder / "metadata.json", c.metadata);
        for (const auto& [file, bytes] : c.files) lorvane::testing::writeFile(folder / file, bytes);
        // Loading and compiling must refuse the folder alike, with the same code and cause, and
        // the message must include the folder path.
        for (bool compile : {false, true}) {
            std::string message;
            EXPECT_EQ(modelErrorCode(
                          [&] {
                              if (compile)
                                  MLModel::compileModel(folder);
                              else
                                  MLModel::load(folder);
                          },
                          &message),
                      c.code)
                << c.name << ": " << message;
            EXPECT_NE(message.find(c.named), std::string::npos) << c.name << ": " << message;
            EXPECT_NE(message.find(folder.string()), std::string::npos) << c.name << ": " << message;
        }
    }
}

// A state whose declared size no memory could hold, over graph values of
// open dimensions: the folder loads, and making the state is refused naming
// the shape, as an array of that shape is.
TEST(MLState, AStateTooLargeForMemoryIsATypedAllocationError) {
    lorvane::testing::TemporaryFolder scratch;
    const fs::path folder = scratch / "Huge.mlmodelc";
    // The fixture is copied, so rewriting its metadata leaves the shared fixture untouched.
    fs::copy(modelFixture("OpenState.mlmodelc"), folder, fs::copy_options::recursive);
    // 2^32 × 2^32 = 2^64 elements overflows the element count itself, while 2^31 × 2^31 = 2^62
    // elements fit as a count but need 2^64 bytes of Float32, which is why the two messages
    // differ.
    const struct {
        std::string shape;
        std::string named;
    } cases[] = {
        {"[4294967296, 4294967296]", "a Float32 multi-array of shape [4294967296, 4294967296] has more elements"},
        {"[2147483648, 2147483648]", "a Float32 multi-array of shape [2147483648, 2147483648] needs more bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shape);
        lorvane::testing::writeFile(
            folder / "metadata.json",
            R"({"states": [{"name": "memory", "dataType": "Float32", "shape": )" + c.shape + "}]}");
        // Loading must succeed; the size is checked only when a state is made.
        const auto model = MLModel::load(folder);
        try {
            model->makeState();
            ADD_FAILURE() << "the state was made";
        } catch (const coreml::MLMultiArrayAllocationError& error) {
            EXPECT_NE(std::string(error.what()).find(c.named), std::string::npos) << error.what();
        }
    }
}

TEST(MLState, ThePlatformGateCanBeSwitchedOffForTests) {
    // The host running the tests is expected to support model state.
    EXPECT_TRUE(coreml::platformSupportsModelState());
    // Forcing false changes what platformSupportsModelState reports.
    coreml::setPlatformSupportsModelStateForTesting(false);
    EXPECT_FALSE(coreml::platformSupportsModelState());
    // nullopt removes the override and restores the detected answer.
    coreml::setPlatformSupportsModelStateForTesting(std::nullopt);
    EXPECT_TRUE(coreml::platformSupportsModelState());
}
