#pragma once

#include "LorvaneCore/Language/InterfaceLanguage.h"
#include "LorvaneCore/ModelIntegrity/SpeechModelDiskSpace.h"
#include "Platform/CoreML/MLModelConfiguration.h"

#include <memory>
#include <optional>
#include <string>

namespace lorvane {

// The prepared copies a model keeps beside its graphs
// (MLModelConfiguration::keepsPreparedWeights), under the download's rule:
// each is written only when MODEL_DOWNLOAD_HEADROOM_BYTES stays free on its
// volume after it, the free space read as the download's check reads it;
// without that room the model runs from its graphs. One object serves one
// load of a model: after it, the copies that were not kept are told once in
// the log, in the interface language.
class PreparedWeightsKeeping {
public:
    // `model` opens the log line ("ASR"); an empty `freeSpace` reads the
    // volume's real figure.
    explicit PreparedWeightsKeeping(std::string model, FreeDiskSpaceSource freeSpace = {});
    ~PreparedWeightsKeeping();
    PreparedWeightsKeeping(const PreparedWeightsKeeping&) = delete;
    PreparedWeightsKeeping& operator=(const PreparedWeightsKeeping&) = delete;

    // Turns the copies on in `configuration`, under this rule.
    void applyTo(coreml::MLModelConfiguration& configuration) const;

    // After the load: one line naming the copies that were not kept, in the
    // interface language; nothing when every copy was kept.
    void logCopiesNotKept() const;

private:
    struct Reports;
    std::optional<std::string> notKeptText(InterfaceLanguage language) const;
    std::string model_;
    std::shared_ptr<Reports> reports_;
    std::shared_ptr<const onnxgraph::PreparedWeightsRoom> room_;
};

}  // namespace lorvane
