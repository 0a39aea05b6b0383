#pragma once

#include "Vokaline/Diarizer/Sortformer/SortformerError.h"

#include <functional>
#include <string>

namespace vokaline::test {

// The width of the scripted models' frame embeddings.
inline constexpr int embeddingWidth = 512;

// The description of the SortformerError that `call` throws, or "no failure".
inline std::string sortformerFailure(const std::function<void()>& call) {
    try {
        call();
    } catch (const SortformerError& error) {
        return error.what();
    }
    return "no failure";
}

}  // namespace vokaline::test
