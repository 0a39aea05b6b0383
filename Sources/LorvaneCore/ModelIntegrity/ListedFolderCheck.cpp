/*
 * Runs the repository's verification under refusingListedFiles for the given model and, when the
 * folder proves to have been placed by hand rather than from a hub list, logs that its files went
 * unchecked.
 */
#include "LorvaneCore/ModelIntegrity/ListedFolderCheck.h"

#include "LorvaneCore/Log/Logger.h"
#include "LorvaneCore/ModelIntegrity/ListedModelFileRefusal.h"

namespace lorvane {

void verifyListedFolder(ListedModel model, vokaline::ListedRepository& repository, const std::string& files,
                        const vokaline::ListedRepository::VerificationProgress& progress) {
    if (refusingListedFiles(model, [&] { return repository.verify(progress); }) ==
        vokaline::ListedRepository::FolderState::placedByHand)
        log(files + " в " + repository.folder().string() + " положены вручную, без списка с хаба — не проверены");
}

}  // namespace lorvane
