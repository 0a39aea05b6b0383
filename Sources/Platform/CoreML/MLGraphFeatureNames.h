#pragma once

#include <map>
#include <string>

namespace coreml {

// The feature names of a model loaded from a bare graph file: each entry
// maps the feature name callers use to the graph value it stands for (a
// graph input for `inputs`, a graph output for `outputs`). Graph inputs and
// outputs no entry names keep their own names as feature names.
struct MLGraphFeatureNames {
    std::map<std::string, std::string> inputs;   // feature name -> graph input name
    std::map<std::string, std::string> outputs;  // feature name -> graph output name
};

}  // namespace coreml
