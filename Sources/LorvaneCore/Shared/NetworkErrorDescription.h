#pragma once

#include <string>

namespace platform::http {
class URLError;
}

namespace lorvane {

// The application's Russian text for a transport failure of the HTTP session;
// a failure it has no words of its own for carries the platform's description
// in the interface language. Every client of the engine that reports a failed
// request to the user takes its text from here.
std::string networkErrorDescription(const platform::http::URLError& error);

}  // namespace lorvane
