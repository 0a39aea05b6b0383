#pragma once

namespace vokaline {

// How a list of known speakers is loaded into a speaker database.
enum class SpeakerInitializationMode {
    reset,      // clear the database first
    merge,      // merge a known speaker into the one with the same id
    overwrite,  // replace the one with the same id
    skip,       // keep the one with the same id
};

}  // namespace vokaline
