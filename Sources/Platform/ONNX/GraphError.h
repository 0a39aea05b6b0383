#pragma once

#include <stdexcept>
#include <string>

namespace onnxgraph {

// Why a graph could not be loaded or run.
class GraphError : public std::runtime_error {
public:
    enum class Kind {
        invalidModel,         // not a parsable graph, or a graph that breaks the format's rules
        unsupportedOperator,  // an operator (or domain) this interpreter does not run
        unsupportedType,      // an element or value type it does not handle
        cycle,                // nodes that depend on each other
        undefinedValue,       // a value no input, initializer or node provides
        invalidInput,         // a missing input, or one of the wrong type or shape
        invalidNode,          // a node whose attributes or inputs make no sense
        externalData,         // a tensor's data file beside the graph is unreachable, or too short for it
    };

    GraphError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
    Kind kind() const noexcept { return kind_; }

private:
    Kind kind_;
};

}  // namespace onnxgraph
