#pragma once

namespace vokaline {

// The package's own name as a type; it holds nothing.
struct Vokaline {};

}  // namespace vokaline
