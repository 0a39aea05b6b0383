// Reading a graph from its protobuf form and planning it for execution.
#include "Platform/ONNX/Detail/ExternalData.h"
#include "Platform/ONNX/Detail/GraphFusion.h"
#include "Platform/ONNX/Detail/GraphOperators.h"
#include "Platform/ONNX/Detail/ModelFileSplit.h"
#include "Platform/ONNX/Detail/PlannedGraph.h"
#include "Platform/ONNX/Detail/PreparedWeights.h"
#include "Platform/ONNX/Graph.h"
#include "Platform/ONNX/WeightShare.h"
#include "Platform/Sha256.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <malloc.h>
#include <onnx/onnx_pb.h>
#include <optional>
#include <queue>
#include <set>
#include <unordered_map>

namespace onnxgraph {

namespace {

// Constants from this size up hand their memory back to the system when freed.
constexpr size_t largeConstantBytes = size_t(1) << 20;

[[noreturn]] void invalid(const std::string& message) { throw GraphError(GraphError::Kind::invalidModel, message); }

ElementType checkedType(int32_t code, const std::string& what) {
    auto type = static_cast<ElementType>(code);
    if (!isSupportedElementType(type))
        throw GraphError(GraphError::Kind::unsupportedType,
                         what + " has element type " + elementTypeName(type) + ", which is not supported");
    return type;
}

template <class Field, class T>
void copyTyped(const Field& field, Tensor& tensor, const std::string& name) {
    if (static_cast<int64_t>(field.size()) != tensor.count())
        invalid("tensor '" + name + "' holds " + std::to_string(field.size()) + " values for shape " +
                describeShape(tensor.shape()));
    T* out = tensor.data<T>();
    for (int i = 0; i < field.size(); ++i) out[i] = static_cast<T>(field.Get(i));
}

// How many values the typed field that holds `type` has.
int64_t typedValueCount(const onnx::TensorProto& proto, ElementType type) {
    switch (type) {
        case ElementType::Float32: return proto.float_data_size();
        case ElementType::Double: return proto.double_data_size();
        case ElementType::Int64: return proto.int64_data_size();
        case ElementType::UInt64:
        case ElementType::UInt32: return proto.uint64_data_size();
        default: return proto.int32_data_size();
    }
}

// Two values a byte, low nibble first; signed values are sign-extended.
void unpackFourBit(const char* packed, ElementType type, uint8_t* out, int64_t count) {
    const bool sign = type == ElementType::Int4;
    for (int64_t i = 0; i < count; ++i) {
        const auto byte = static_cast<uint8_t>(packed[i / 2]);
        const uint8_t nibble = i % 2 ? byte >> 4 : byte & 0x0f;
        out[i] = sign && nibble >= 8 ? static_cast<uint8_t>(nibble | 0xf0) : nibble;
    }
}

// Where a tensor's data lies in its external file: "location", "offset"
// and "length" (both optional, in bytes).
struct ExternalPlace {
    std::string location;
    uint64_t offset = 0;
    std::optional<uint64_t> length;
};

ExternalPlace externalPlace(const onnx::TensorProto& proto) {
    ExternalPlace place;
    bool located = false;
    auto number = [&](const std::string& key, const std::string& text) {
        uint64_t value = 0;
        const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (text.empty() || failure != std::errc() || end != text.data() + text.size())
            throw GraphError(GraphError::Kind::externalData, "tensor '" + proto.name() + "' has external data " + key +
                                                                 " \"" + text + "\", not a byte count");
        return value;
    };
    for (const auto& entry : proto.external_data()) {
        if (entry.key() == "location") {
            place.location = entry.value();
            located = true;
        } else if (entry.key() == "offset") {
            place.offset = number(entry.key(), entry.value());
        } else if (entry.key() == "length") {
            place.length = number(entry.key(), entry.value());
        }
    }
    if (!located)
        throw GraphError(GraphError::Kind::externalData,
                         "tensor '" + proto.name() + "' keeps its data in an external file it does not name");
    return place;
}

// `external` reaches the files beside a graph file; without it a tensor
// kept in one is refused.
Tensor readTensor(const onnx::TensorProto& proto, ExternalDataFiles* external = nullptr) {
    const std::string& name = proto.name();
    const bool outside = proto.data_location() == onnx::TensorProto::EXTERNAL;
    if (outside && !external)
        throw GraphError(GraphError::Kind::externalData,
                         "tensor '" + name +
                             "' keeps its data in an external file, which only a graph read from a "
                             "file can reach");
    ElementType type = checkedType(proto.data_type(), "tensor '" + name + "'");
    Shape shape(proto.dims().begin(), proto.dims().end());
    int64_t count = 0;
    try {
        count = elementCount(shape);
    } catch (const std::exception& error) {
        invalid("tensor '" + name + "' has an impossible shape " + describeShape(shape) + ": " + error.what());
    }
    // The data's own length is checked against the shape before anything
    // is allocated for it.
    const bool fourBit = isFourBitType(type);
    const uint64_t rawBytes =
        fourBit ? (static_cast<uint64_t>(count) + 1) / 2 : static_cast<uint64_t>(count) * elementSize(type);
    if (outside) {
        const ExternalPlace place = externalPlace(proto);
        Tensor tensor;
        external->read(name, place.location, place.offset, place.length, rawBytes, [&](const uint8_t* bytes) {
            try {
                tensor.resize(type, shape);  // every byte is written below
            } catch (const std::exception& error) {
                invalid("tensor '" + name + "' has an impossible shape " + describeShape(shape) + ": " + error.what());
            }
            if (fourBit)
                unpackFourBit(reinterpret_cast<const char*>(bytes), type, tensor.data<uint8_t>(), count);
            else if (rawBytes)
                std::memcpy(tensor.raw(), bytes, rawBytes);
        });
        return tensor;
    }
    if (proto.has_raw_data()) {
        if (proto.raw_data().size() != rawBytes)
            invalid("tensor '" + name + "' has " + std::to_string(proto.raw_data().size()) +
                    " bytes of data for shape " + describeShape(shape));
    } else if (fourBit) {
        invalid("tensor '" + name + "' keeps its 4-bit values outside its raw data");
    } else if (typedValueCount(proto, type) != count) {
        invalid("tensor '" + name + "' holds " + std::to_string(typedValueCount(proto, type)) + " values for shape " +
                describeShape(shape));
    }
    Tensor tensor;
    try {
        tensor.resize(type, shape);  // every byte is written below
    } catch (const std::exception& error) {
        invalid("tensor '" + name + "' has an impossible shape " + describeShape(shape) + ": " + error.what());
    }
    if (fourBit) {
        unpackFourBit(proto.raw_data().data(), type, tensor.data<uint8_t>(), count);
        return tensor;
    }
    if (proto.has_raw_data()) {
        if (tensor.byteSize()) std::memcpy(tensor.raw(), proto.raw_data().data(), tensor.byteSize());
        return tensor;
    }
    switch (type) {
        case ElementType::Float32:
            copyTyped<decltype(proto.float_data()), float>(proto.float_data(), tensor, name);
            break;
        case ElementType::Double:
            copyTyped<decltype(proto.double_data()), double>(proto.double_data(), tensor, name);
            break;
        case ElementType::Int64:
            copyTyped<decltype(proto.int64_data()), int64_t>(proto.int64_data(), tensor, name);
            break;
        case ElementType::UInt64:
            copyTyped<decltype(proto.uint64_data()), uint64_t>(proto.uint64_data(), tensor, name);
            break;
        case ElementType::UInt32:
            copyTyped<decltype(proto.uint64_data()), uint32_t>(proto.uint64_data(), tensor, name);
            break;
        case ElementType::Int32:
            copyTyped<decltype(proto.int32_data()), int32_t>(proto.int32_data(), tensor, name);
            break;
        case ElementType::Int16:
            copyTyped<decltype(proto.int32_data()), int16_t>(proto.int32_data(), tensor, name);
            break;
        case ElementType::UInt16:
        case ElementType::Float16:
        case ElementType::BFloat16:
            copyTyped<decltype(proto.int32_data()), uint16_t>(proto.int32_data(), tensor, name);
            break;
        case ElementType::Int8:
            copyTyped<decltype(proto.int32_data()), int8_t>(proto.int32_data(), tensor, name);
            break;
        case ElementType::UInt8:
        case ElementType::Bool:
            copyTyped<decltype(proto.int32_data()), uint8_t>(proto.int32_data(), tensor, name);
            break;
        default: invalid("tensor '" + name + "' has no data");
    }
    return tensor;
}

ValueInfo readValueInfo(const onnx::ValueInfoProto& proto) {
    ValueInfo info;
    info.name = proto.name();
    if (!proto.type().has_tensor_type())
        throw GraphError(GraphError::Kind::unsupportedType, "value '" + info.name + "' is not a tensor");
    const auto& tensorType = proto.type().tensor_type();
    info.type = checkedType(tensorType.elem_type(), "value '" + info.name + "'");
    if (tensorType.has_shape()) {
        info.shapeKnown = true;
        for (const auto& dim : tensorType.shape().dim()) {
            info.shape.push_back(dim.has_dim_value() ? dim.dim_value() : -1);
            info.dimensionNames.push_back(dim.has_dim_param() ? dim.dim_param() : "");
        }
    }
    return info;
}

// Names a graph reads from enclosing scopes.
void collectOuterNames(const onnx::GraphProto& graph, std::set<std::string>& names) {
    std::set<std::string> defined;
    for (const auto& init : graph.initializer()) defined.insert(init.name());
    for (const auto& input : graph.input()) defined.insert(input.name());
    for (const auto& node : graph.node())
        for (const auto& output : node.output()) defined.insert(output);
    std::set<std::string> used;
    for (const auto& node : graph.node()) {
        for (const auto& input : node.input())
            if (!input.empty()) used.insert(input);
        for (const auto& attribute : node.attribute()) {
            if (attribute.has_g()) collectOuterNames(attribute.g(), used);
            for (const auto& g : attribute.graphs()) collectOuterNames(g, used);
        }
    }
    for (const auto& output : graph.output()) used.insert(output.name());
    for (const auto& name : used)
        if (!defined.count(name)) names.insert(name);
}

// What names an initializer's tensor across graphs: its name, type, shape
// and the digest of its bytes.
std::string weightKey(const std::string& name, const Tensor& tensor) {
    platform::Sha256 digest;
    if (tensor.byteSize()) digest.update(std::string_view(static_cast<const char*>(tensor.raw()), tensor.byteSize()));
    return name + "\n" + elementTypeName(tensor.type()) + describeShape(tensor.shape()) + "\n" + digest.hexDigest();
}

struct Scope {
    const Scope* parent = nullptr;
    std::unordered_map<std::string, int> slots;
    int find(const std::string& name) const {
        for (const Scope* s = this; s; s = s->parent) {
            auto it = s->slots.find(name);
            if (it != s->slots.end()) return it->second;
        }
        return -1;
    }
};

}  // namespace

struct GraphLoader {
    Graph& graph;
    PlannedGraph& plan;
    int64_t opset = 0;
    // The model being planned, which the loader owns: an initializer's bytes
    // are freed as soon as its tensor holds them, so a graph's weights are
    // never held twice over.
    onnx::ModelProto* ownedModel = nullptr;
    std::vector<Tensor> foldSlots;  // the slots of the node being folded
    ModelFileSplit* split = nullptr;
    // Graphs loaded with one share hold equal initializers, and the forms
    // kernels make of them, once; keys by slot of the initializers read.
    WeightShare* share = nullptr;
    PreparedWeights* prepared = nullptr;  // the copy of packed forms the load reads and keeps, or null
    std::unordered_map<int, std::string> constantKeys;
    // By slot: the record of the node (or small input) making a value
    // computed from shapes alone.
    std::unordered_map<int, int> shapeRecords;
    // The data files beside a graph read from a file.
    ExternalDataFiles* external = nullptr;

    // Takes the storage of an equal initializer another graph of the share
    // holds, else offers this one's.
    void shareInitializer(int slot, const std::string& name, Tensor& tensor) {
        std::string key = weightKey(name, tensor);
        auto held = share->obtain<Tensor>("constant\n" + key, [&] { return std::make_shared<const Tensor>(tensor); });
        tensor = *held;
        plan.sharedConstants[slot] = std::move(held);
        constantKeys[slot] = std::move(key);
    }

    void releaseBytes(const onnx::TensorProto& init) {
        if (!ownedModel || !init.has_raw_data()) return;
        // Only tensors of the owned model come here, so the object is not const.
        delete const_cast<onnx::TensorProto&>(init).release_raw_data();
    }

    // An initializer's tensor: the one read straight from the file, when the
    // main graph's weights were (the parsed model then lacks their bytes),
    // else one made from the parsed bytes.
    Tensor initializerTensor(const onnx::GraphProto& proto, const onnx::TensorProto& init) {
        if (split && &proto == &ownedModel->graph() && !init.has_raw_data() &&
            init.data_location() != onnx::TensorProto::EXTERNAL) {
            auto read = split->initializers.find(init.name());
            if (read != split->initializers.end()) {
                Tensor tensor = std::move(read->second);
                split->initializers.erase(read);
                return tensor;
            }
        }
        return readTensor(init, external);
    }

    int newSlot() {
        plan.constants.emplace_back();
        plan.shapeSlots.push_back(false);
        return static_cast<int>(plan.slotCount++);
    }

    bool isConstant(int slot) const { return slot >= 0 && plan.constants[static_cast<size_t>(slot)].defined(); }

    std::string labelOf(const onnx::NodeProto& node, size_t index) const {
        std::string name = node.name().empty() ? "#" + std::to_string(index) : node.name();
        return "node '" + name + "' (" + node.op_type() + ")";
    }

    Attributes readAttributes(const onnx::NodeProto& node, const Scope& scope) {
        Attributes attributes;
        for (const auto& proto : node.attribute()) {
            Attribute a;
            switch (proto.type()) {
                case onnx::AttributeProto::INT:
                    a.kind = Attribute::Kind::integer;
                    a.i = proto.i();
                    break;
                case onnx::AttributeProto::FLOAT:
                    a.kind = Attribute::Kind::number;
                    a.f = proto.f();
                    break;
                case onnx::AttributeProto::STRING:
                    a.kind = Attribute::Kind::text;
                    a.s = proto.s();
                    break;
                case onnx::AttributeProto::INTS:
                    a.kind = Attribute::Kind::integers;
                    a.ints.assign(proto.ints().begin(), proto.ints().end());
                    break;
                case onnx::AttributeProto::FLOATS:
                    a.kind = Attribute::Kind::numbers;
                    a.floats.assign(proto.floats().begin(), proto.floats().end());
                    break;
                case onnx::AttributeProto::STRINGS:
                    a.kind = Attribute::Kind::texts;
                    a.strings.assign(proto.strings().begin(), proto.strings().end());
                    break;
                case onnx::AttributeProto::TENSOR:
                    a.kind = Attribute::Kind::tensor;
                    a.t = readTensor(proto.t(), external);
                    break;
                case onnx::AttributeProto::GRAPH:
                    a.kind = Attribute::Kind::graph;
                    a.graph = planSubgraph(proto.g(), scope);
                    break;
                default:
                    throw GraphError(GraphError::Kind::unsupportedType, "attribute '" + proto.name() + "' of node '" +
                                                                            node.name() + "' has an unsupported kind");
            }
            attributes.values[proto.name()] = std::move(a);
        }
        return attributes;
    }

    int planSubgraph(const onnx::GraphProto& proto, const Scope& parent) {
        if (proto.input_size() > 0)
            throw GraphError(GraphError::Kind::unsupportedOperator, "subgraphs with inputs are not supported");
        NodeList list;
        Scope scope;
        scope.parent = &parent;
        planNodes(proto, scope, list, true);
        for (const auto& output : proto.output()) {
            int slot = scope.find(output.name());
            if (slot < 0)
                throw GraphError(GraphError::Kind::undefinedValue,
                                 "subgraph output '" + output.name() + "' is not produced");
            list.outputSlots.push_back(slot);
        }
        plan.subgraphs.push_back(std::move(list));
        return static_cast<int>(plan.subgraphs.size() - 1);
    }

    // Orders the nodes of one graph (the file's order need not be trusted),
    // binds kernels and folds constant nodes.
    void planNodes(const onnx::GraphProto& proto, Scope& scope, NodeList& list, bool fold) {
        for (const auto& init : proto.initializer()) {
            int slot = newSlot();
            Tensor tensor = initializerTensor(proto, init);
            if (share) shareInitializer(slot, init.name(), tensor);
            plan.constants[static_cast<size_t>(slot)] = std::move(tensor);
            scope.slots[init.name()] = slot;
            releaseBytes(init);
        }
        const int count = proto.node_size();
        ConstantReaders constantReaders(proto);
        std::vector<std::set<std::string>> needs(static_cast<size_t>(count));
        std::unordered_map<std::string, int> producer;
        for (int n = 0; n < count; ++n) {
            const auto& node = proto.node(n);
            for (const auto& input : node.input())
                if (!input.empty()) needs[static_cast<size_t>(n)].insert(input);
            for (const auto& attribute : node.attribute()) {
                if (attribute.has_g()) collectOuterNames(attribute.g(), needs[static_cast<size_t>(n)]);
                for (const auto& g : attribute.graphs()) collectOuterNames(g, needs[static_cast<size_t>(n)]);
            }
            for (const auto& output : node.output()) {
                if (output.empty()) continue;
                if (producer.count(output) || scope.slots.count(output))
                    invalid("value '" + output + "' is defined more than once");
                producer[output] = n;
            }
        }
        // Nodes run once every value they read is there; of the nodes ready at
        // once, the earliest in the file goes first, so a file in order is
        // planned in its own order. Each node is visited once per value it
        // waits for, whatever order the file has.
        std::set<std::string> available;
        auto isAvailable = [&](const std::string& name) { return available.count(name) || scope.find(name) >= 0; };
        std::vector<int> missing(static_cast<size_t>(count), 0);
        std::unordered_map<std::string, std::vector<int>> waiting;
        std::priority_queue<int, std::vector<int>, std::greater<>> ready;
        for (int n = 0; n < count; ++n) {
            for (const auto& name : needs[static_cast<size_t>(n)])
                if (!isAvailable(name)) {
                    ++missing[static_cast<size_t>(n)];
                    waiting[name].push_back(n);
                }
            if (missing[static_cast<size_t>(n)] == 0) ready.push(n);
        }
        std::vector<bool> done(static_cast<size_t>(count), false);
        int remaining = count;
        while (!ready.empty()) {
            const int n = ready.top();
            ready.pop();
            const NodeInfo info = planNode(proto.node(n), static_cast<size_t>(n), scope, list, fold);
            releaseTakenOverConstants(proto.node(n), info, scope, constantReaders);
            for (const auto& output : proto.node(n).output()) {
                if (output.empty() || !available.insert(output).second) continue;
                auto readers = waiting.find(output);
                if (readers == waiting.end()) continue;
                for (int reader : readers->second)
                    if (--missing[static_cast<size_t>(reader)] == 0) ready.push(reader);
            }
            done[static_cast<size_t>(n)] = true;
            --remaining;
        }
        if (remaining > 0) {
            for (int n = 0; n < count; ++n) {
                if (done[static_cast<size_t>(n)]) continue;
                for (const auto& name : needs[static_cast<size_t>(n)])
                    if (!isAvailable(name) && !producer.count(name))
                        throw GraphError(GraphError::Kind::undefinedValue,
                                         labelOf(proto.node(n), static_cast<size_t>(n)) + " reads '" + name +
                                             "', which no input, initializer or node provides");
            }
            for (int n = 0; n < count; ++n)
                if (!done[static_cast<size_t>(n)])
                    throw GraphError(GraphError::Kind::cycle,
                                     "the graph has a cycle through " + labelOf(proto.node(n), static_cast<size_t>(n)));
        }
    }

    // How many nodes of one graph read each value, and the values that must
    // keep their elements whatever their readers do (the graph's outputs and
    // what its subgraphs read).
    struct ConstantReaders {
        std::unordered_map<std::string, int> remaining;
        std::set<std::string> pinned;
        std::set<std::string> readPlainly;

        explicit ConstantReaders(const onnx::GraphProto& proto) {
            for (const auto& node : proto.node()) {
                for (const auto& input : node.input())
                    if (!input.empty()) ++remaining[input];
                for (const auto& attribute : node.attribute()) {
                    if (attribute.has_g()) collectOuterNames(attribute.g(), pinned);
                    for (const auto& g : attribute.graphs()) collectOuterNames(g, pinned);
                }
            }
            for (const auto& output : proto.output()) pinned.insert(output.name());
        }
    };

    // Once the last reader of a constant of this graph is planned and every
    // reader keeps its own form of it (packed weights), the constant keeps
    // only its type and shape: the elements are held once, by the kernels.
    void releaseTakenOverConstants(const onnx::NodeProto& proto, const NodeInfo& info, const Scope& scope,
                                   ConstantReaders& readers) {
        for (int i = 0; i < proto.input_size(); ++i) {
            const std::string& name = proto.input(i);
            if (name.empty()) continue;
            if (!info.tookOver(static_cast<size_t>(i))) readers.readPlainly.insert(name);
            auto left = readers.remaining.find(name);
            if (left == readers.remaining.end() || --left->second > 0) continue;
            const auto own = scope.slots.find(name);  // values of outer graphs stay as they are
            if (own == scope.slots.end() || !isConstant(own->second) || readers.pinned.count(name) ||
                readers.readPlainly.count(name))
                continue;
            Tensor& constant = plan.constants[static_cast<size_t>(own->second)];
            const bool large = constant.byteSize() >= largeConstantBytes;
            if (large) constant.dropLentPages();
            constant = constant.withoutData();
            plan.sharedConstants.erase(own->second);
            // Freed blocks inside the heap stay resident until handed back.
            if (large) malloc_trim(0);
        }
    }

    // Whether a node's one result is its input 0 for every shape: Identity,
    // or a Slice from 0 to the largest end with steps of 1 on every axis it
    // names, all given as constants.
    static bool handsOnInput(const NodeInfo& info) {
        if (info.outputCount != 1) return false;
        if (info.opType == "Identity") return info.inputPresent.size() == 1;
        if (info.opType != "Slice" || info.opset < 10 || info.inputPresent.size() < 3) return false;
        Shape starts, ends, axes, steps;
        if (!info.hasInput(1) || !info.hasInput(2) || !integersAtLoad(info, 1, starts) ||
            !integersAtLoad(info, 2, ends) || !integersAtLoad(info, 3, axes) || !integersAtLoad(info, 4, steps))
            return false;
        if (starts.empty() || ends.size() != starts.size() || (!axes.empty() && axes.size() != starts.size()) ||
            (!steps.empty() && steps.size() != starts.size()))
            return false;
        for (size_t i = 0; i < starts.size(); ++i)
            if (starts[i] != 0 || ends[i] < (int64_t(1) << 62) || (!steps.empty() && steps[i] != 1)) return false;
        return true;
    }

    // Drops the nodes that hand on their input (see handsOnInput), in every
    // node list: their readers, and branches giving their results, read the
    // input instead. Those giving a graph output, or computed from shapes
    // alone (their readers know them by record), stay.
    void forwardHandedOnInputs() {
        std::unordered_map<int, int> source;
        const auto forwarded = [&](const PlannedNode& node) {
            if (!node.handsOnInput || node.shapeRecord >= 0 || node.outputs[0] < 0) return false;
            return std::find(graph.outputSlots_.begin(), graph.outputSlots_.end(), node.outputs[0]) ==
                   graph.outputSlots_.end();
        };
        std::vector<NodeList*> lists{&plan.main};
        for (NodeList& branch : plan.subgraphs) lists.push_back(&branch);
        for (NodeList* list : lists)
            for (const PlannedNode& node : list->nodes)
                if (forwarded(node)) source[node.outputs[0]] = node.inputs[0];
        if (source.empty()) return;
        const auto resolve = [&](int slot) {
            for (auto next = source.find(slot); next != source.end(); next = source.find(slot)) slot = next->second;
            return slot;
        };
        for (NodeList* list : lists) {
            std::vector<PlannedNode> kept;
            for (PlannedNode& node : list->nodes) {
                if (forwarded(node)) continue;
                for (int& slot : node.inputs)
                    if (slot >= 0) slot = resolve(slot);
                kept.push_back(std::move(node));
            }
            list->nodes = std::move(kept);
            for (int& slot : list->outputSlots) slot = resolve(slot);
        }
    }

    // An input of integers (or flags) of a fixed shape of at most 8 elements:
    // the inputs checks hold it to that shape, so a run can compare it whole.
    static bool isSmallIntegerInput(const ValueInfo& info) {
        const ElementType type = info.type;
        const bool integers = type == ElementType::Int64 || type == ElementType::Int32 || type == ElementType::Int16 ||
                              type == ElementType::Int8 || type == ElementType::UInt64 || type == ElementType::UInt32 ||
                              type == ElementType::UInt16 || type == ElementType::UInt8 || type == ElementType::Bool;
        if (!integers || !info.shapeKnown) return false;
        int64_t count = 1;
        for (int64_t d : info.shape)
            if (d < 0 || (count *= d) > 8) return false;
        return true;
    }

    // Whether a node's results follow from the shapes of values alone: Shape
    // and Size, and the small arithmetic (without randomness or subgraphs)
    // whose inputs are such results, constants or small integer inputs. Its results stay in the
    // context between runs (see ShapeValues).
    bool computesFromShapes(const std::string& op, const PlannedNode& node) const {
        if (op == "Shape" || op == "Size") return !node.inputs.empty() && node.inputs[0] >= 0;
        static const std::set<std::string> arithmetic = {
            "Gather", "Equal", "Less", "Greater", "LessOrEqual", "GreaterOrEqual", "Not",
            "And",    "Or",    "Cast", "Squeeze", "Unsqueeze",   "Concat",         "Add",
            "Sub",    "Mul",   "Div",  "Slice",   "Reshape",     "Identity",       "Min",
            "Max",    "Neg",   "Abs",  "Where",   "Floor"};
        if (!arithmetic.count(op)) return false;
        bool fromShapes = false;
        for (int slot : node.inputs) {
            if (slot < 0 || isConstant(slot)) continue;
            if (!plan.shapeSlots[static_cast<size_t>(slot)]) return false;
            fromShapes = true;
        }
        return fromShapes;
    }

    // Gives a node computing from shapes its record and notes what it reads.
    void rememberShapeNode(PlannedNode& node, const std::string& op) {
        node.readsShape = op == "Shape" || op == "Size";
        node.shapeRecord = static_cast<int>(plan.shapeRecordCount++);
        if (!node.readsShape)
            for (int slot : node.inputs) {
                const auto source = shapeRecords.find(slot);
                if (slot >= 0 && source != shapeRecords.end()) node.shapeSources.push_back(source->second);
            }
        for (int slot : node.outputs)
            if (slot >= 0) {
                plan.shapeSlots[static_cast<size_t>(slot)] = true;
                shapeRecords[slot] = node.shapeRecord;
            }
    }

    NodeInfo planNode(const onnx::NodeProto& proto, size_t index, Scope& scope, NodeList& list, bool fold) {
        std::string label = labelOf(proto, index);
        if (!proto.domain().empty() && proto.domain() != "ai.onnx")
            throw GraphError(GraphError::Kind::unsupportedOperator,
                             "unsupported operator " + proto.domain() + "." + proto.op_type() + " in " + label);
        const auto& registry = kernelRegistry();
        auto entry = registry.find(proto.op_type());
        if (entry == registry.end())
            throw GraphError(GraphError::Kind::unsupportedOperator,
                             "unsupported operator " + proto.op_type() + " in " + label);
        NodeInfo info;
        info.opType = proto.op_type();
        info.name = proto.name().empty() ? "#" + std::to_string(index) : proto.name();
        info.opset = opset;
        info.attributes = readAttributes(proto, scope);
        info.outputCount = static_cast<size_t>(proto.output_size());
        PlannedNode node;
        node.label = label;
        node.aliases = entry->second.aliases;
        for (const auto& input : proto.input()) {
            info.inputPresent.push_back(!input.empty());
            node.inputs.push_back(input.empty() ? -1 : scope.find(input));
            info.constantInputs.push_back(
                isConstant(node.inputs.back()) ? &plan.constants[static_cast<size_t>(node.inputs.back())] : nullptr);
            if (!share) continue;
            const auto key = constantKeys.find(node.inputs.back());
            info.constantKeys.push_back(key == constantKeys.end() ? std::string() : key->second);
        }
        info.weightShare = share;
        info.preparedWeights = prepared;
        node.run = entry->second.factory(info);
        node.handsOnInput = handsOnInput(info) && !node.inputs.empty() && node.inputs[0] >= 0;
        static const std::set<std::string> elementWise = {"Add", "Sub", "Mul", "Div", "Relu", "Cast"};
        node.overwritesInput = elementWise.count(info.opType) && info.outputCount == 1 && !node.inputs.empty();
        if (info.opType == "Cast") node.castTo = static_cast<ElementType>(info.attributes.integer("to", 0));
        bool constant = fold && info.attributes.values.end() ==
                                    std::find_if(info.attributes.values.begin(), info.attributes.values.end(),
                                                 [](const auto& a) { return a.second.kind == Attribute::Kind::graph; });
        for (int slot : node.inputs) constant = constant && (slot < 0 || isConstant(slot));
        for (const auto& output : proto.output()) {
            if (output.empty()) {
                node.outputs.push_back(-1);
                continue;
            }
            int slot = newSlot();
            scope.slots[output] = slot;
            node.outputs.push_back(slot);
        }
        if (!constant) {
            if (computesFromShapes(info.opType, node)) rememberShapeNode(node, info.opType);
            list.nodes.push_back(std::move(node));
            return info;
        }
        // Computable now: run it once and keep its outputs as constants. A
        // node that fails here (say in a branch that never runs) stays in the
        // plan and reports its error only if it is ever reached.
        NodeList once;
        once.nodes.push_back(std::move(node));
        const PlannedNode& folded = once.nodes.front();
        // Only the node's own slots are filled: a copy of all the constants
        // per folded node would make folding quadratic in the graph's size.
        foldSlots.resize(plan.slotCount);
        for (int slot : folded.inputs)
            if (slot >= 0) foldSlots[static_cast<size_t>(slot)] = plan.constants[static_cast<size_t>(slot)];
        bool computed = true;
        try {
            runNodes(plan, once, foldSlots);
        } catch (const GraphError&) {
            computed = false;
        }
        for (int slot : folded.outputs)
            if (slot >= 0 && computed)
                plan.constants[static_cast<size_t>(slot)] = std::move(foldSlots[static_cast<size_t>(slot)]);
        for (const auto* slots : {&folded.inputs, &folded.outputs})
            for (int slot : *slots)
                if (slot >= 0) foldSlots[static_cast<size_t>(slot)] = Tensor();
        if (!computed) list.nodes.push_back(std::move(once.nodes.front()));
        return info;
    }

    void load(const onnx::ModelProto& model) {
        if (!model.has_graph()) invalid("the model has no graph");
        for (const auto& entry : model.opset_import())
            if (entry.domain().empty() || entry.domain() == "ai.onnx") opset = entry.version();
        if (opset == 0) opset = 1;
        graph.opset_ = opset;
        for (const auto& property : model.metadata_props())
            graph.metadataProperties_[property.key()] = property.value();
        const auto& proto = model.graph();
        Scope scope;
        std::set<std::string> initializers;
        for (const auto& init : proto.initializer()) initializers.insert(init.name());
        for (const auto& input : proto.input()) {
            if (initializers.count(input.name())) continue;  // an overridable default: treated as constant
            ValueInfo info = readValueInfo(input);
            int slot = newSlot();
            scope.slots[info.name] = slot;
            graph.inputSlots_.push_back(slot);
            if (isSmallIntegerInput(info)) {
                const int record = static_cast<int>(plan.shapeRecordCount++);
                plan.shapeSlots[static_cast<size_t>(slot)] = true;
                plan.smallInputs.push_back({slot, record});
                shapeRecords[slot] = record;
            }
            graph.inputs_.push_back(std::move(info));
        }
        planNodes(proto, scope, plan.main, true);
        for (const auto& output : proto.output()) {
            ValueInfo info = readValueInfo(output);
            int slot = scope.find(info.name);
            if (slot < 0)
                throw GraphError(GraphError::Kind::undefinedValue, "graph output '" + info.name + "' is not produced");
            graph.outputSlots_.push_back(slot);
            graph.outputs_.push_back(std::move(info));
        }
        if (graph.outputs_.empty()) invalid("the graph has no outputs");
        forwardHandedOnInputs();
        const auto markOutputs = [&](NodeList& list) {
            for (PlannedNode& node : list.nodes)
                for (int slot : node.outputs)
                    if (slot >= 0 && std::find(graph.outputSlots_.begin(), graph.outputSlots_.end(), slot) !=
                                         graph.outputSlots_.end())
                        node.givesOutput = true;
        };
        markOutputs(plan.main);
        for (NodeList& branch : plan.subgraphs) markOutputs(branch);
        planValueLifetimes(plan, graph.inputSlots_, graph.outputSlots_);
    }
};

Graph::Graph() : plan_(std::make_unique<PlannedGraph>()) {}
Graph::~Graph() = default;
size_t Graph::nodeCount() const { return plan_->main.nodes.size(); }

std::shared_ptr<const Graph> Graph::loadBytes(const std::string& bytes, const GraphLoadOptions& options) {
    onnx::ModelProto model;
    if (bytes.empty() || bytes.size() > static_cast<size_t>(INT32_MAX) ||
        !model.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())))
        invalid("the data is not a readable graph");
    return plan(model, options);
}

std::shared_ptr<const Graph> Graph::plan(onnx::ModelProto& model, const GraphLoadOptions& options,
                                         ModelFileSplit* split, ExternalDataFiles* external,
                                         PreparedWeights* prepared) {
    if (!model.has_graph()) invalid("the model has no graph");
    refuseMissingOperators(model);
    std::shared_ptr<Graph> graph(new Graph());
    graph->operators_ = inventoryOf(model).used;
    prepareGraphNodes(*model.mutable_graph(), options.fuseNodes);
    GraphLoader loader{*graph, *graph->plan_, 0, &model, {}, split, options.weightShare.get(), prepared, {},
                       {},     external};
    loader.load(model);
    if (external) graph->externalDataFiles_ = external->locations();
    return graph;
}

Tensor Graph::parseTensor(const std::string& bytes) {
    onnx::TensorProto proto;
    if (bytes.size() > static_cast<size_t>(INT32_MAX) ||
        !proto.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())))
        invalid("the data is not a readable tensor");
    return readTensor(proto);
}

std::shared_ptr<const Graph> Graph::loadFile(const std::filesystem::path& path, const GraphLoadOptions& options) {
    onnx::ModelProto model;
    ModelFileIdentity identity;
    // Weights shared with other graphs are held as read (their bytes are
    // hashed and may stay with the other graphs); the others are read in
    // place until the plan has taken what it needs of them.
    auto split = readModelFile(path, model, {.lendWeights = !options.weightShare, .identity = &identity});
    ExternalDataFiles external(path.parent_path());
    std::optional<PreparedWeights> prepared;
    if (!options.preparedWeightsFile.empty())
        prepared.emplace(options.preparedWeightsFile, identity, options.preparedWeightsRoom.get());
    auto graph = plan(model, options, split ? &*split : nullptr, &external, prepared ? &*prepared : nullptr);
    if (split) split->keepLentBytes();
    if (prepared) prepared->finish();
    return graph;
}

}  // namespace onnxgraph
