#pragma once

namespace lorvane::testing {

// Ends the window suite's application as the program ends its own: the event
// loop runs and is asked to quit (so "about to quit" is emitted), then the
// application is deleted, which runs its post routines. Qt is gone
// afterwards: for the last step of a test's fresh process, or of the suite.
void quitApplication();

}  // namespace lorvane::testing
