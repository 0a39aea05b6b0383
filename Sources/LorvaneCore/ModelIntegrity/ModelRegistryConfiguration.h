#pragma once

#include <array>
#include <map>
#include <string>
#include <vector>

namespace lorvane {

// The environment variables through which the speech package would otherwise
// pick its model hub. The application's setting decides instead.
inline constexpr std::array<const char*, 2> HOSTILE_REGISTRY_ENV_VARS = {"REGISTRY_URL", "MODEL_REGISTRY_URL"};

// The names of HOSTILE_REGISTRY_ENV_VARS that are keys of `environment`, in ascending order.
std::vector<std::string> detectedHostileRegistryEnvVars(const std::map<std::string, std::string>& environment);

// The speech package's built-in hub address.
std::string defaultModelRegistryURL();

// Points the speech package at the configured hub (the "modelRegistryURL"
// setting). Spaces and tabs around it are trimmed; blank selects the built-in
// hub; a text that is no http or https URL (the scheme as written) is logged
// and replaced by the built-in hub. The address is always assigned, so the
// package never falls back to the environment; set hostile variables are
// logged as ignored. Never fails.
void configureModelRegistry(const std::string& customURL);

}  // namespace lorvane
