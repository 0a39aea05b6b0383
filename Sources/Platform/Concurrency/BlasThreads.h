#pragma once

namespace platform {

// Keeps OpenBLAS on the thread that calls it: its own worker threads would
// spin beside the task pool's, so every product runs on one thread and the
// pool does any splitting. Call it before a BLAS call; after the first call
// it costs a check.
void keepBlasOnOneThread();

}  // namespace platform
