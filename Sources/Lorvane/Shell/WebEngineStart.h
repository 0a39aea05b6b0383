#pragma once

#include <sys/types.h>

namespace lorvane {

// Readies the process for the off-screen page renderer of PDF exports. Call
// it before the QApplication is made; it starts nothing: the renderer itself
// starts at the first export, so a run without a window never starts it.
void prepareWebEngine();

// The renderer's environment alone: the GPU off, and, for `user` root, whom
// the renderer's sandbox refuses, the sandbox off unless already decided.
// Other users keep the sandbox.
void setWebEngineVariables(uid_t user);

}  // namespace lorvane
