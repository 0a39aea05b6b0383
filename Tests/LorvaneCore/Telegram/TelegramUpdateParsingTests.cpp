/*
 * Tests for parseTelegramUpdate, which turns one JSON update into an optional TelegramUpdate
 * holding an id plus either a Message or a CallbackQuery. The first test runs a table of JSON
 * texts through the parser and compares each result with an expected value, where nullopt means
 * the whole update was rejected. The helpers build message updates that always use update_id 7,
 * message_id 3 and the shared chat, so the expected Message values can repeat those numbers. The
 * second test only checks that malformed or out-of-range input yields a result without throwing.
 */
#include "LorvaneCore/Telegram/TelegramUpdateParsing.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

using lorvane::parseTelegramUpdate;
using lorvane::TelegramUpdate;

namespace {

using Attachment = TelegramUpdate::Attachment;
using Message = TelegramUpdate::Message;
using CallbackQuery = TelegramUpdate::CallbackQuery;

// Shared chat fragment; its id is negative and larger than 32 bits, so the parser must keep chat
// ids as 64-bit integers.
const char* const chat = R"("chat": {"id": -1001234567890})";

// Wraps extra message members into a full update; an empty argument adds no comma, so the JSON
// stays valid.
std::string messageUpdate(const std::string& members) {
    return R"({"update_id": 7, "message": {"message_id": 3, )" + std::string(chat) +
           (members.empty() ? "" : ", " + members) + "}}";
}

// Expected counterpart of messageUpdate: message id 3 and the shared chat id, with only name, text
// and attachment varying.
Message messageWith(std::optional<std::string> userName, std::optional<std::string> text = std::nullopt,
                    std::optional<Attachment> attachment = std::nullopt) {
    return Message{3, -1001234567890, std::move(userName), std::move(text), std::move(attachment)};
}

// Expected update carrying a message and no press.
TelegramUpdate withMessage(Message message) { return TelegramUpdate{7, std::move(message), std::nullopt}; }

// One table row; expected is nullopt when the parser should reject the whole update.
struct Case {
    const char* name;
    std::string json;
    std::optional<TelegramUpdate> expected;
};

}  // namespace

TEST(TelegramUpdateParsing, ReadsMessagesPressesAndAttachmentsLeniently) {
    const std::string press =
        R"("callback_query": {"id": "cb1", "data": "want:summary", "message": {"message_id": 9, "chat": {"id": -5}}})";
    const Case cases[] = {
        {"no update_id", R"({"message": {"message_id": 1, "chat": {"id": 1}}})", std::nullopt},
        {"string update_id", R"({"update_id": "7"})", std::nullopt},
        {"fractional update_id", R"({"update_id": 7.5})", std::nullopt},
        {"integral float update_id", R"({"update_id": 7.0})", TelegramUpdate{7, std::nullopt, std::nullopt}},
        {"only update_id", R"({"update_id": 7})", TelegramUpdate{7, std::nullopt, std::nullopt}},
        {"press", R"({"update_id": 7, )" + press + "}",
         TelegramUpdate{7, std::nullopt, CallbackQuery{"cb1", -5, 9, "want:summary"}}},
        {"press wins over a message",
         R"({"update_id": 7, )" + press + R"(, "message": {"message_id": 3, )" + chat + "}}",
         TelegramUpdate{7, std::nullopt, CallbackQuery{"cb1", -5, 9, "want:summary"}}},
        {"press without data, read as a message",
         R"({"update_id": 7, "callback_query": {"id": "cb1", "data": 5, "message": {"message_id": 9, "chat": {"id": 1}}},
             "message": {"message_id": 3, )" +
             std::string(chat) + "}}",
         withMessage(messageWith(std::nullopt))},
        {"press without its message", R"({"update_id": 7, "callback_query": {"id": "cb1", "data": "x"}})",
         TelegramUpdate{7, std::nullopt, std::nullopt}},
        {"press whose chat has no id",
         R"({"update_id": 7, "callback_query": {"id": "cb1", "data": "x", "message": {"message_id": 9, "chat": {}}}})",
         TelegramUpdate{7, std::nullopt, std::nullopt}},
        {"message without chat id", R"({"update_id": 7, "message": {"message_id": 3, "chat": {"id": "1"}}})",
         TelegramUpdate{7, std::nullopt, std::nullopt}},
        {"chat id beyond 2^53", R"({"update_id": 7, "message": {"message_id": 3, "chat": {"id": -9007199254740993}}})",
         TelegramUpdate{7, Message{3, -9007199254740993LL, std::nullopt, std::nullopt, std::nullopt}, std::nullopt}},
        // Sender names.
        {"user name wins", messageUpdate(R"("from": {"username": "anna_k", "first_name": "Anna"})"),
         withMessage(messageWith("anna_k"))},
        {"first and last name", messageUpdate(R"("from": {"first_name": "Anna", "last_name": "Karenina"})"),
         withMessage(messageWith("Anna Karenina"))},
        {"last name only", messageUpdate(R"("from": {"last_name": "Karenina", "username": null})"),
         withMessage(messageWith("Karenina"))},
        {"empty user name", messageUpdate(R"("from": {"username": "", "first_name": "Anna", "last_name": "K"})"),
         withMessage(messageWith(std::nullopt))},
        {"from not an object", messageUpdate(R"("from": "anna")"), withMessage(messageWith(std::nullopt))},
        // Text and attachments.
        {"text", messageUpdate(R"("text": "привет")"), withMessage(messageWith(std::nullopt, "привет"))},
        {"voice with a caption and no name",
         messageUpdate(R"("caption": "c", "voice": {"file_id": "V", "duration": 12, "file_size": 3400})"),
         withMessage(messageWith(std::nullopt, std::nullopt, Attachment{"V", 3400, "голосовое.ogg", 12}))},
        {"named document without size",
         messageUpdate(R"("document": {"file_id": "D", "file_name": "report.m4a"}, "video": {"file_id": "W"})"),
         withMessage(messageWith(std::nullopt, std::nullopt, Attachment{"D", 0, "report.m4a", std::nullopt}))},
        {"document without name", messageUpdate(R"("document": {"file_id": "D", "file_name": 4})"),
         withMessage(messageWith(std::nullopt, std::nullopt, Attachment{"D", 0, "файл", std::nullopt}))},
        {"voice without file id falls through to the audio",
         messageUpdate(R"("voice": {"duration": 3}, "audio": {"file_id": "A", "duration": 61.0})"),
         withMessage(messageWith(std::nullopt, std::nullopt, Attachment{"A", 0, "запись.mp3", 61}))},
        {"video note", messageUpdate(R"("video_note": {"file_id": "N", "file_size": "9"})"),
         withMessage(messageWith(std::nullopt, std::nullopt, Attachment{"N", 0, "кружок.mp4", std::nullopt}))},
        {"video", messageUpdate(R"("video": {"file_id": "W", "duration": true})"),
         withMessage(messageWith(std::nullopt, std::nullopt, Attachment{"W", 0, "видео.mp4", std::nullopt}))},
        {"photo alone", messageUpdate(R"("photo": [{"file_id": "P"}])"), withMessage(messageWith(std::nullopt))},
    };
    // SCOPED_TRACE tags any failure with the row name, since every row shares one assertion.
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        auto json = nlohmann::json::parse(testCase.json);
        EXPECT_EQ(parseTelegramUpdate(json), testCase.expected);
    }
}

// Top-level non-objects, arrays where objects are expected, and numbers beyond int64 must all be
// handled without exceptions.
TEST(TelegramUpdateParsing, NeverThrowsOnOddShapes) {
    for (const char* text : {"null", "[]", "3", R"({"update_id": 1, "message": []})",
                             R"({"update_id": 1, "message": {"message_id": 1, "chat": {"id": 1}, "from": []}})",
                             R"({"update_id": 18446744073709551615})", R"({"update_id": 1e300})"}) {
        SCOPED_TRACE(text);
        EXPECT_NO_THROW(parseTelegramUpdate(nlohmann::json::parse(text)));
    }
    // The largest uint64 value is rejected rather than wrapped into a signed id.
    EXPECT_EQ(parseTelegramUpdate(nlohmann::json::parse(R"({"update_id": 18446744073709551615})")), std::nullopt);
}
