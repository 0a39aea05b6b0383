/*
 * Encodes and decodes the one-line JSON requests and answers of the handoff. Parsing never throws:
 * bad input gives none or false.
 */
#include "LorvaneShare/HandoffMessage.h"

#include <nlohmann/json.hpp>

namespace lorvane::share {

HandoffRequest HandoffRequest::opening(std::vector<std::string> files) { return {std::move(files), false}; }

HandoffRequest HandoffRequest::reopening() { return {{}, true}; }

std::string encodeHandoff(const HandoffRequest& request) {
    const nlohmann::json message =
        request.reopen ? nlohmann::json{{"reopen", true}} : nlohmann::json{{"open", request.open}};
    // Compact output; invalid UTF-8 in a path becomes U+FFFD instead of throwing, so such a path
    // arrives altered.
    return message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::optional<HandoffRequest> decodeHandoff(std::string_view line) {
    // The line comes without its line feed while the limit counts it, hence >=.
    if (line.size() >= maximumHandoffBytes) return std::nullopt;
    const nlohmann::json message = nlohmann::json::parse(line, nullptr, false);
    // Exactly one key, so an object holding both "open" and "reopen" is rejected.
    if (message.is_discarded() || !message.is_object() || message.size() != 1) return std::nullopt;
    if (const auto reopen = message.find("reopen"); reopen != message.end())
        return reopen->is_boolean() && reopen->get<bool>() ? std::optional(HandoffRequest::reopening()) : std::nullopt;
    const auto open = message.find("open");
    // An empty list is rejected, so a decoded open request always names at least one file.
    if (open == message.end() || !open->is_array() || open->empty() || open->size() > maximumHandoffPaths)
        return std::nullopt;
    std::vector<std::string> files;
    files.reserve(open->size());
    for (const auto& path : *open) {
        if (!path.is_string()) return std::nullopt;
        files.push_back(path.get<std::string>());
    }
    return HandoffRequest::opening(std::move(files));
}

std::string encodeHandoffAnswer(bool ok) { return ok ? "{\"ok\":true}\n" : "{\"ok\":false}\n"; }

bool decodeHandoffAnswer(std::string_view line) {
    const nlohmann::json answer = nlohmann::json::parse(line, nullptr, false);
    if (answer.is_discarded() || !answer.is_object()) return false;
    const auto ok = answer.find("ok");
    // Extra keys are ignored, so {"ok":true,"x":1} also counts; "ok":1 does not.
    return ok != answer.end() && ok->is_boolean() && ok->get<bool>();
}

}  // namespace lorvane::share
