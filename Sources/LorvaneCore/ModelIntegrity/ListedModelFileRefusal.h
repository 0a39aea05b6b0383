#pragma once

#include "LorvaneCore/ModelIntegrity/ListedModel.h"
#include "Platform/Http/DomainError.h"
#include "Vokaline/Hub/ListedRepository/ListedFileError.h"

#include <string>
#include <utility>

namespace lorvane {

// A file of such a model that may not be used, worded for the user in
// English (what()) and Russian and naming the model it belongs to: errors of
// the domain "LorvaneListedModelFile", coded by the package's refusal (the
// kind's number, from 1).
class ListedModelFileRefusal : public platform::DomainError {
public:
    static constexpr const char* domainName = "LorvaneListedModelFile";

    ListedModelFileRefusal(const vokaline::ListedFileError& error, ListedModel model);

    vokaline::ListedFileError::Kind kind() const noexcept { return kind_; }
    const std::string& path() const noexcept { return path_; }

private:
    ListedModelFileRefusal(const vokaline::ListedFileError& error, std::pair<std::string, std::string> texts);

    vokaline::ListedFileError::Kind kind_;
    std::string path_;
};

// Runs `work` (a download, check or listing of `model`'s files), a refusal of
// a listed file passing on as a ListedModelFileRefusal.
template <typename Work>
decltype(auto) refusingListedFiles(ListedModel model, Work&& work) {
    try {
        return std::forward<Work>(work)();
    } catch (const vokaline::ListedFileError& error) {
        throw ListedModelFileRefusal(error, model);
    }
}

}  // namespace lorvane
