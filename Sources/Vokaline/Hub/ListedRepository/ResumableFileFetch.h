#pragma once

#include "Vokaline/Hub/ListedRepository/RepositoryListing.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>

namespace vokaline {

// Fetches one listed file of `repository` into `folder`, resumably and
// atomically: the bytes go to "<file>.partial" beside it, a partial file left
// by an earlier attempt or run is continued with an HTTP range request (a hub
// that answers with the whole file starts it afresh), and only a partial
// file of the listed size and digest is renamed into place. A body longer or
// shorter than the listed size, or with another digest, is refused
// (ListedFileError) and its partial file removed; transient failures are
// tried again up to four times, resuming where they stopped. `progress` gets
// the bytes the file holds so far.
void fetchListedFile(const std::string& repository, const std::filesystem::path& folder, const ListedModelFile& file,
                     const std::function<void(std::int64_t bytes)>& progress, std::stop_token stop);

// "<path>.partial".
std::filesystem::path partialFilePath(const std::filesystem::path& folder, const ListedModelFile& file);

}  // namespace vokaline
