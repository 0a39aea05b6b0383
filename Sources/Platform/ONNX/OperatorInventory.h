#pragma once

// Which operators a graph names and which of them this interpreter lacks,
// found without planning or running anything.

#include "Platform/ONNX/GraphError.h"

#include <compare>
#include <filesystem>
#include <string>
#include <vector>

namespace onnxgraph {

// An operator as a graph's nodes name it.
struct OperatorName {
    std::string domain;  // "" for the default domain ("ai.onnx" is read as "")
    std::string type;
    // "Conv", or "com.example.Conv" outside the default domain.
    std::string qualified() const { return domain.empty() ? type : domain + "." + type; }
    auto operator<=>(const OperatorName&) const = default;
};

struct OperatorInventory {
    std::vector<OperatorName> used;     // every operator of the nodes, subgraphs' included; sorted, once each
    std::vector<OperatorName> missing;  // those of `used` the interpreter has no kernel for, sorted
};

// Whether the interpreter runs `name` (by domain and type; the attributes a
// node gives are checked when it is planned).
bool hasKernelFor(const OperatorName& name);

// The inventory of the graph file at `path`, read once without keeping its
// weights. Throws GraphError invalidModel when it is not a readable graph.
OperatorInventory readOperatorInventory(const std::filesystem::path& path);

// A graph naming operators the interpreter lacks: every one of them, with
// the first node using each in the message.
class MissingOperatorsError : public GraphError {
public:
    MissingOperatorsError(std::vector<OperatorName> operators, const std::string& message)
        : GraphError(Kind::unsupportedOperator, message), operators_(std::move(operators)) {}
    const std::vector<OperatorName>& operators() const noexcept { return operators_; }

private:
    std::vector<OperatorName> operators_;
};

}  // namespace onnxgraph
