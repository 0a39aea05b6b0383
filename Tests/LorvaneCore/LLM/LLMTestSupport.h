#pragma once

#include "LorvaneCore/LLM/LLMError.h"
#include "Support/TestEnvironment.h"

#include <functional>
#include <optional>

#include <gtest/gtest.h>

namespace lorvane::testing {

// libcurl honours the proxy variables; the tests' servers are reached directly.
class WithoutProxies {
    ScopedEnvironment http_{"http_proxy", std::nullopt};
    ScopedEnvironment https_{"https_proxy", std::nullopt};
    ScopedEnvironment httpUpper_{"HTTP_PROXY", std::nullopt};
    ScopedEnvironment httpsUpper_{"HTTPS_PROXY", std::nullopt};
    ScopedEnvironment all_{"ALL_PROXY", std::nullopt};
    ScopedEnvironment allLower_{"all_proxy", std::nullopt};
};

// The LLMError the call fails with; a test failure when it succeeds or fails otherwise.
inline std::optional<LLMError> llmErrorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const LLMError& error) {
        return error;
    } catch (const std::exception& error) {
        ADD_FAILURE() << "failed with another error: " << error.what();
        return std::nullopt;
    }
    ADD_FAILURE() << "did not fail";
    return std::nullopt;
}

}  // namespace lorvane::testing
