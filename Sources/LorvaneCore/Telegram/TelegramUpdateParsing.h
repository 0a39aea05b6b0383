#pragma once

#include "LorvaneCore/Telegram/TelegramUpdate.h"

#include <nlohmann/json_fwd.hpp>
#include <optional>

// Reading updates from the objects of a "getUpdates" answer. Objects of any
// shape are read without an exception: a member that is missing or of another
// type counts as absent.
namespace lorvane {

// No update at all when "update_id" is not an integer.
std::optional<TelegramUpdate> parseTelegramUpdate(const nlohmann::json& update);

// The first of "voice", "video_note", "audio", "document" and "video" that is
// an object with a string "file_id".
std::optional<TelegramUpdate::Attachment> parseTelegramAttachment(const nlohmann::json& message);

}  // namespace lorvane
