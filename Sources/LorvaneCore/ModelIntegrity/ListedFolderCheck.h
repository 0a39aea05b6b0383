#pragma once

#include "Vokaline/Hub/ListedRepository/ListedRepository.h"

#include <string>

namespace lorvane {

enum class ListedModel;

// Checks a listed repository's folder (ListedRepository::verify), a refusal
// of one of its files passing on as `model`'s (ListedModelFileRefusal). A
// folder whose files were placed by hand, without the hub's listing, is used
// as it is, and the log says so: "<files> в <folder> положены вручную, без
// списка с хаба — не проверены", `files` opening the line ("ASR: файлы
// модели").
void verifyListedFolder(ListedModel model, vokaline::ListedRepository& repository, const std::string& files,
                        const vokaline::ListedRepository::VerificationProgress& progress = {});

}  // namespace lorvane
