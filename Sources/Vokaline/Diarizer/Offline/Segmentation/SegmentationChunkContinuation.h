#pragma once

namespace vokaline {

// A chunk handler's answer: keep delivering chunks, or deliver no more (the
// segmentation itself goes on).
enum class SegmentationChunkContinuation { proceed, stop };

}  // namespace vokaline
