#pragma once

#include "LorvaneCore/ModelIntegrity/ListedModel.h"

#include <string>
#include <utility>

namespace coreml {
class MLModelError;
}

namespace lorvane {

// The model runtime's refusal to load or run one of `model`'s graphs, worded
// for the user in English and Russian (in that order) from the refusal's code
// and the name of the graph's file; the runtime's own English account, with
// its paths, nodes and shapes, is for the log.
std::pair<std::string, std::string> modelRuntimeRefusalTexts(const coreml::MLModelError& error, ListedModel model);

}  // namespace lorvane
