#pragma once

namespace vokaline {

// The namespace-like marker of the CoreML-backed online diarizer; it holds nothing.
enum class CoreMLDiarizer {};

}  // namespace vokaline
