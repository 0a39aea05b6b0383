#pragma once

// Removal through open folder descriptors, for callers that checked a folder
// and must remove that very folder even if a path leading to it is swapped
// for a link meanwhile.
namespace platform {

// Removes everything inside the open folder `folder`, hidden items and
// subfolders included; links are removed, never followed, and each subfolder
// is opened relative to its parent without following a link. The folder
// itself stays. Throws PosixError for the first item that cannot be removed.
void removeFolderContents(int folder);

}  // namespace platform
