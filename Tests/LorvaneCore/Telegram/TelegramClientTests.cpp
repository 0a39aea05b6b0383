/*
 * Exercises TelegramClient against a local fake Bot API server over real HTTP. The tests cover the
 * shape of each request, how every kind of answer maps onto one TelegramError type, what results
 * must look like, and how texts and captions are cut. They also cover multipart document uploads,
 * file downloads into a folder, size limits on answers and downloads, cancellation, the separate
 * time limits of the poll and call sessions, and when a proxy is used. Every expected error goes
 * through `failure`, which also checks that the token never shows in the error's texts.
 */
#include "BotAPIServer/BotAPIServer.h"
#include "LocalServer/RefusingPort.h"
#include "LorvaneCore/Shared/Timecode.h"
#include "LorvaneCore/Telegram/TelegramClient.h"
#include "LorvaneCore/Telegram/TelegramError.h"
#include "LorvaneCore/Text/UnicodeText.h"
#include "Platform/Files/PosixError.h"
#include "Platform/JSON/JsonStyle.h"
#include "Support/MemoryPeak.h"
#include "Support/TestEnvironment.h"

#include <chrono>
#include <future>
#include <nlohmann/json.hpp>
#include <regex>

#include <gtest/gtest.h>

using lorvane::TelegramClient;
using lorvane::TelegramConfiguration;
using lorvane::TelegramError;
using lorvane::testing::BotAPIServer;
using lorvane::testing::ScopedEnvironment;
using lorvane::testing::TemporaryFolder;
using TelegramErrorKind = TelegramError::Kind;
using Reply = BotAPIServer::Reply;
using namespace std::chrono_literals;

namespace {

// The token lands in every request path, and `failure` checks that no error text repeats it.
const std::string token = "4242:SECRET_token-value";

class TelegramClientTest : public ::testing::Test {
protected:
    // Requests to the server of the test never go through a proxy of the machine.
    ScopedEnvironment noProxy{"no_proxy", "127.0.0.1"};
    BotAPIServer server;

    // Each client is built from the token and the fake server's address; the overload below passes
    // its own time limits.
    TelegramClient client() const { return TelegramClient(TelegramConfiguration(token, server.baseURL())); }
    TelegramClient client(TelegramClient::Timeouts timeouts) const {
        return TelegramClient(TelegramConfiguration(token, server.baseURL()), timeouts);
    }
};

// The TelegramError `body` throws; its texts must not hold the token.
TelegramError failure(const std::function<void()>& body) {
    try {
        body();
    } catch (const TelegramError& error) {
        // Both the message and the description text are searched for the whole token.
        EXPECT_EQ(std::string(error.what()).find(token), std::string::npos) << error.what();
        EXPECT_EQ(error.text().find(token), std::string::npos) << error.text();
        return error;
    } catch (const std::exception& error) {
        // Any other exception, or none at all, fails the test; a malformedResponse error is
        // returned so the caller's checks still run.
        ADD_FAILURE() << "not a TelegramError: " << error.what();
        return TelegramError::malformedResponse();
    }
    ADD_FAILURE() << "no error";
    return TelegramError::malformedResponse();
}

nlohmann::json requestBody(const BotAPIServer::RecordedRequest& request) { return nlohmann::json::parse(request.body); }

size_t filesIn(const std::filesystem::path& folder) {
    size_t count = 0;
    // Only regular files count, so the folders a download creates are not mistaken for leftovers.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) count += entry.is_regular_file();
    return count;
}

std::string repeated(const std::string& piece, size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i) text += piece;
    return text;
}

}  // namespace

TEST_F(TelegramClientTest, EachMethodIsOnePostWithItsJsonParameters) {
    auto telegram = client();
    // Nine calls are made: getMe and sendMessage get scripted answers, and the rest take whatever
    // the server answers by default. Each must be a POST with a JSON content type to
    // /bot<token>/<method>.
    server.replyOnce("getMe", Reply::ok(R"({"id": 1, "username": "lorvane_bot"})"));
    EXPECT_EQ(telegram.me(), "lorvane_bot");
    telegram.updates(42);
    server.replyOnce("sendMessage", Reply::ok(R"({"message_id": 77})"));
    EXPECT_EQ(telegram.send(-1001234567890, "привет", R"({"inline_keyboard":[]})"), 77);
    telegram.send(5, "plain");
    telegram.edit(-7, 12, "новый текст", "{}");
    telegram.edit(-7, 12, "без клавиатуры");
    telegram.deleteMessage(-7, 12);
    telegram.answerCallback("cb-1", "Готово");
    telegram.answerCallback("cb-2");

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 9u);
    for (const auto& request : requests) {
        SCOPED_TRACE(request.path);
        EXPECT_EQ(request.httpMethod, "POST");
        EXPECT_EQ(request.path, "/bot" + token + "/" + request.method);
        EXPECT_EQ(request.header("Content-Type"), "application/json");
    }
    EXPECT_EQ(requests[0].method, "getMe");
    // getMe sends an empty body even though the content type is still JSON.
    EXPECT_EQ(requests[0].body, "");
    // A poll asks for 30 s of long polling and only for messages and callback queries.
    EXPECT_EQ(
        requestBody(requests[1]),
        nlohmann::json::parse(R"({"offset": 42, "timeout": 30, "allowed_updates": ["message", "callback_query"]})"));
    // Sent and edited texts carry disable_web_page_preview, and the keyboard is passed as a JSON
    // string, not as a nested object.
    EXPECT_EQ(requestBody(requests[2]), nlohmann::json::parse(R"({"chat_id": -1001234567890, "text": "привет",
        "disable_web_page_preview": true, "reply_markup": "{\"inline_keyboard\":[]}"})"));
    // The raw body is searched too, so the large negative chat id must be written as a plain JSON
    // integer.
    EXPECT_NE(requests[2].body.find(R"("chat_id":-1001234567890)"), std::string::npos) << "a negative JSON number";
    EXPECT_EQ(requestBody(requests[3]),
              nlohmann::json::parse(R"({"chat_id": 5, "text": "plain", "disable_web_page_preview": true})"));
    EXPECT_EQ(requests[4].method, "editMessageText");
    EXPECT_EQ(requestBody(requests[4]),
              nlohmann::json::parse(R"({"chat_id": -7, "message_id": 12, "text": "новый текст",
        "disable_web_page_preview": true, "reply_markup": "{}"})"));
    EXPECT_EQ(requestBody(requests[5]), nlohmann::json::parse(R"({"chat_id": -7, "message_id": 12,
        "text": "без клавиатуры", "disable_web_page_preview": true})"));
    EXPECT_EQ(requests[6].method, "deleteMessage");
    EXPECT_EQ(requestBody(requests[6]), nlohmann::json::parse(R"({"chat_id": -7, "message_id": 12})"));
    EXPECT_EQ(requests[7].method, "answerCallbackQuery");
    EXPECT_EQ(requestBody(requests[7]), nlohmann::json::parse(R"({"callback_query_id": "cb-1", "text": "Готово"})"));
    // answerCallback without a text leaves the text member out rather than sending it empty.
    EXPECT_EQ(requestBody(requests[8]), nlohmann::json::parse(R"({"callback_query_id": "cb-2"})"));
}

TEST_F(TelegramClientTest, BaseAddressIsTakenAsTyped) {
    EXPECT_EQ(TelegramConfiguration(token, "").baseURL, TelegramConfiguration::defaultBaseURL);
    EXPECT_EQ(std::string(TelegramConfiguration::defaultBaseURL), "https://api.telegram.org");

    // The address is used as typed, so a trailing slash yields a path that starts with two
    // slashes.
    TelegramClient slashed(TelegramConfiguration(token, server.baseURL() + "/"));
    slashed.deleteMessage(1, 2);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].path, "//bot" + token + "/deleteMessage");

    // An address that cannot be parsed is reported as malformedResponse, not as a transport
    // failure.
    TelegramClient unparsable(TelegramConfiguration(token, "http://127.0.0.1:1/a b"));
    EXPECT_EQ(failure([&] { unparsable.me(); }).kind(), TelegramErrorKind::malformedResponse);
}

TEST_F(TelegramClientTest, AnswersMapOntoOneErrorType) {
    struct Case {
        const char* name;
        int status;
        std::string body;
        std::optional<TelegramErrorKind> expected;  // none: success
        int expectedStatus = 0;
        std::string expectedText = "";
    };
    const std::string userName = R"("result": {"username": "lorvane_bot"})";
    // The cases fix the order of the rules. An ok of true succeeds even with status 500, but 409
    // is a conflict for any JSON object and malformed for anything else, and 401 is unauthorized
    // whatever its description. A description containing "conflict" in any case is a conflict on
    // any status. Otherwise an object gives httpError with its description, or "без объяснения"
    // when the description is not a string or ok is not a Boolean, with the token masked as ***. A
    // non-JSON body or a JSON array is malformed.
    const Case cases[] = {
        {"500 with ok true", 500, R"({"ok": true, )" + userName + "}", std::nullopt},
        {"409 with any object", 409, R"({"ok": true, )" + userName + "}", TelegramErrorKind::conflict},
        {"409 with an HTML page", 409, "<html><body>Conflict</body></html>", TelegramErrorKind::malformedResponse},
        {"401 with an object", 401, R"({"ok": false, "description": "Unauthorized"})", TelegramErrorKind::unauthorized},
        {"401 naming a conflict", 401, R"({"ok": false, "description": "Conflict"})", TelegramErrorKind::unauthorized},
        {"terminated by another poll", 200,
         R"({"ok": false, "description": "Conflict: TERMINATED by other getUpdates request"})",
         TelegramErrorKind::conflict},
        {"conflict in capitals", 502, R"({"ok": false, "description": "CONFLICT"})", TelegramErrorKind::conflict},
        {"a description", 400, R"({"ok": false, "description": "Bad Request: chat not found"})",
         TelegramErrorKind::httpError, 400, "Bad Request: chat not found"},
        {"no description", 502, R"({"ok": false, "description": 7})", TelegramErrorKind::httpError, 502,
         "без объяснения"},
        {"ok that is not a Boolean", 200, R"({"ok": "true", )" + userName + "}", TelegramErrorKind::httpError, 200,
         "без объяснения"},
        {"a description echoing the token", 400, R"({"ok": false, "description": "bad token )" + token + R"("})",
         TelegramErrorKind::httpError, 400, "bad token ***"},
        {"not JSON", 200, "ok", TelegramErrorKind::malformedResponse},
        {"a JSON array", 200, "[1, 2]", TelegramErrorKind::malformedResponse},
    };
    auto telegram = client();
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        server.replyOnce("getMe", Reply::answer(testCase.status, testCase.body));
        if (!testCase.expected) {
            EXPECT_EQ(telegram.me(), "lorvane_bot");
            continue;
        }
        auto error = failure([&] { telegram.me(); });
        EXPECT_EQ(error.kind(), *testCase.expected);
        if (error.kind() == TelegramErrorKind::httpError) {
            EXPECT_EQ(error.status(), testCase.expectedStatus);
            EXPECT_EQ(error.text(), testCase.expectedText);
            // For httpError the message joins a fixed prefix, the status and the text, as with 400
            // and "Bad Request: chat not found".
            EXPECT_EQ(error.what(),
                      "Telegram ответил " + std::to_string(testCase.expectedStatus) + ": " + testCase.expectedText);
        }
    }

    // The same rules hold for every method that goes through the call.
    server.replyOnce("sendMessage", Reply::answer(409, "{}"));
    EXPECT_EQ(failure([&] { telegram.send(1, "x"); }).kind(), TelegramErrorKind::conflict);
    server.replyOnce("getUpdates", Reply::answer(401, "{}"));
    EXPECT_EQ(failure([&] { telegram.updates(0); }).kind(), TelegramErrorKind::unauthorized);

    const lorvane::testing::RefusingPort refusing;
    // A port that refuses connections gives a transport error with the connection failure in its
    // message.
    auto error = failure([&] { TelegramClient(TelegramConfiguration(token, refusing.baseURL())).me(); });
    EXPECT_EQ(error.kind(), TelegramErrorKind::transport);
    EXPECT_STREQ(error.what(), "Нет связи с Telegram: Не удалось подключиться к серверу");
}

TEST_F(TelegramClientTest, ExpectedMembersOfAnswers) {
    auto telegram = client();
    // A username that is not a string, or a result that is not an object, is malformed.
    server.replyOnce("getMe", Reply::ok(R"({"username": 5})"));
    EXPECT_EQ(failure([&] { telegram.me(); }).kind(), TelegramErrorKind::malformedResponse);
    server.replyOnce("getMe", Reply::ok(R"("lorvane_bot")"));
    EXPECT_EQ(failure([&] { telegram.me(); }).kind(), TelegramErrorKind::malformedResponse);

    // The result of a poll must be an array of objects: an object result, or a number among the
    // elements, fails the whole poll.
    server.replyOnce("getUpdates", Reply::ok(R"({"update_id": 1})"));
    EXPECT_EQ(failure([&] { telegram.updates(0); }).kind(), TelegramErrorKind::malformedResponse);
    server.replyOnce("getUpdates", Reply::ok(R"([{"update_id": 1}, 2])"));
    EXPECT_EQ(failure([&] { telegram.updates(0); }).kind(), TelegramErrorKind::malformedResponse);
    // An element without update_id is skipped, while elements with one are kept even without a
    // message, so five elements yield the ids 5, 6, 8 and 9.
    server.replyOnce("getUpdates", Reply::ok(R"([{"update_id": 5}, {"update_id": 6}, {"message": {}},
        {"update_id": 8, "message": {"message_id": 1, "chat": {"id": -3}, "text": "hi"}}, {"update_id": 9}])"));
    auto updates = telegram.updates(5);
    ASSERT_EQ(updates.size(), 4u);
    EXPECT_EQ(updates[0].id, 5);
    EXPECT_EQ(updates[1].id, 6);
    EXPECT_EQ(updates[2].id, 8);
    ASSERT_TRUE(updates[2].message);
    EXPECT_EQ(updates[2].message->text, "hi");
    EXPECT_EQ(updates[3].id, 9);

    server.replyOnce("sendMessage", Reply::ok(R"({"chat": {"id": 1}})"));
    // A result without message_id, or a result that is not an object, gives 0 instead of an error.
    EXPECT_EQ(telegram.send(1, "x"), 0);
    server.replyOnce("sendMessage", Reply::ok("true"));
    EXPECT_EQ(telegram.send(1, "x"), 0);

    // The operations nobody waits for drop every failure.
    for (auto reply : {Reply::answer(500, "{}"), Reply::answer(409, "<html>"), Reply::answer(400, "{}")}) {
        // deleteMessage, edit and answerCallback swallow server errors, non-JSON conflicts and
        // dropped connections alike. edit also swallows the encoding failure that send throws for
        // invalid UTF-8.
        server.replyOnce("deleteMessage", reply);
        server.replyOnce("editMessageText", reply);
        server.replyOnce("answerCallbackQuery", reply);
        EXPECT_NO_THROW(telegram.deleteMessage(1, 2));
        EXPECT_NO_THROW(telegram.edit(1, 2, "x"));
        EXPECT_NO_THROW(telegram.answerCallback("c", "t"));
    }
    Reply dropped;
    dropped.dropped = true;
    server.replyOnce("editMessageText", dropped);
    EXPECT_NO_THROW(telegram.edit(1, 2, "x"));
    EXPECT_NO_THROW(telegram.edit(1, 2, "\xff invalid UTF-8"));
}

TEST_F(TelegramClientTest, TextsAreCutByUserPerceivedCharacters) {
    auto telegram = client();
    auto sentText = [&](const std::string& text) {
        telegram.send(1, text);
        return requestBody(server.calls("sendMessage").back())["text"].get<std::string>();
    };
    // The limit is 4096 user-perceived characters: 5000 'x' become 4096, and 5000 two-byte 'ж'
    // become 4096 of them, not 2048.
    EXPECT_EQ(sentText(std::string(5000, 'x')), std::string(4096, 'x'));
    EXPECT_EQ(sentText(repeated("ж", 5000)), repeated("ж", 4096)) << "characters, not bytes";
    const std::string before(4095, 'a');
    const std::string thumbWithTone = "\U0001F44D\U0001F3FD";
    const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";
    const std::string accented = "e\u0301";
    // Each cluster sits at character 4096 after 4095 'a'. A skin-toned thumb, a ZWJ family and an
    // e with a combining accent are each kept whole, and only "tail" is dropped.
    for (const auto& cluster : {thumbWithTone, family, accented}) {
        EXPECT_EQ(sentText(before + cluster + "tail"), before + cluster);
    }
    // Edits are cut by the same rule: 4100 'ё' become 4096.
    telegram.edit(1, 2, repeated("ё", 4100));
    EXPECT_EQ(requestBody(server.calls("editMessageText").back())["text"], repeated("ё", 4096));

    // A text that cannot be sent as JSON fails before anything is sent.
    const size_t before_ = server.requests().size();
    // \xc3 opens a two-byte sequence that "(" does not continue, so encoding the JSON throws and
    // no request is counted.
    EXPECT_THROW(telegram.send(1, "\xc3("), platform::json::EncodingError);
    EXPECT_EQ(server.requests().size(), before_);
}

TEST_F(TelegramClientTest, UploadsDocumentsAsMultipartForms) {
    TemporaryFolder folder;
    // The explicit length keeps the NUL bytes that a C-string constructor would stop at; with CRLF
    // and "--" inside, the file part must come through byte for byte.
    const std::string contents = std::string("%PDF-1.4\r\n\0binary--", 20) + "\r\n";
    const auto file = folder / "report.pdf";
    lorvane::testing::writeFile(file, contents);
    auto telegram = client();

    const std::string caption = repeated("ы", 1500);
    telegram.sendDocument(-42, file, caption, R"({"inline_keyboard":[[{"text":"A","callback_data":"a"}]]})");
    auto request = server.calls("sendDocument").at(0);
    EXPECT_EQ(request.path, "/bot" + token + "/sendDocument");
    const std::string type = request.header("Content-Type").value_or("");
    std::smatch match;
    // The boundary is "lorvane-" followed by an uppercase UUID, which the regex captures for
    // building the expected body.
    const std::regex expectedType("multipart/form-data; boundary=(lorvane-[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12})");
    ASSERT_TRUE(std::regex_match(type, match, expectedType)) << type;
    const std::string boundary = match[1];
    // Parts come in the order chat_id, caption, reply_markup, document. The 1500-character caption
    // is cut to 1000, and the file part names the file and uses application/octet-stream for .pdf.
    // The body ends with the closing boundary.
    const std::string expected = "--" + boundary + "\r\n" +
                                 "Content-Disposition: form-data; name=\"chat_id\"\r\n\r\n-42\r\n"
                                 "--" +
                                 boundary + "\r\n" + "Content-Disposition: form-data; name=\"caption\"\r\n\r\n" +
                                 repeated("ы", 1000) +
                                 "\r\n"
                                 "--" +
                                 boundary + "\r\n" +
                                 "Content-Disposition: form-data; name=\"reply_markup\"\r\n\r\n"
                                 R"({"inline_keyboard":[[{"text":"A","callback_data":"a"}]]})"
                                 "\r\n"
                                 "--" +
                                 boundary + "\r\n" +
                                 "Content-Disposition: form-data; name=\"document\"; filename=\"report.pdf\"\r\n"
                                 "Content-Type: application/octet-stream\r\n\r\n" +
                                 contents + "\r\n--" + boundary + "--\r\n";
    EXPECT_EQ(request.body, expected);

    // An empty caption keeps its part; an empty markup has none, and neither has a missing caption.
    telegram.sendDocument(7, file, "", "");
    telegram.sendDocument(7, file);
    auto uploads = server.calls("sendDocument");
    ASSERT_EQ(uploads.size(), 3u);
    // An empty caption still gets a part whose value is empty, directly followed by the next
    // boundary.
    EXPECT_NE(uploads[1].body.find("name=\"caption\"\r\n\r\n\r\n--lorvane-"), std::string::npos);
    EXPECT_EQ(uploads[1].body.find("reply_markup"), std::string::npos);
    EXPECT_EQ(uploads[2].body.find("caption"), std::string::npos);
    EXPECT_NE(uploads[2].body.find("name=\"chat_id\"\r\n\r\n7\r\n--lorvane-"), std::string::npos);
    // Two uploads get different boundaries, seen through their Content-Type headers.
    EXPECT_NE(uploads[1].header("Content-Type"), uploads[2].header("Content-Type")) << "a fresh boundary each time";
}

TEST_F(TelegramClientTest, UploadedFilesCarryTheirMediaTypeAndAnEscapedName) {
    TemporaryFolder folder;
    auto telegram = client();
    // Media types follow the extension regardless of case (.MD, .SRT); .pdf, .html and a name
    // without an extension all get application/octet-stream.
    const std::pair<std::string, std::string> cases[] = {
        {"report.pdf", "application/octet-stream"},
        {"page.html", "application/octet-stream"},
        {"Notes.MD", "text/markdown; charset=utf-8"},
        {"a.txt", "text/plain; charset=utf-8"},
        {"b.SRT", "text/plain; charset=utf-8"},
        {"c.vtt", "text/plain; charset=utf-8"},
        {"d.json", "application/json; charset=utf-8"},
        {"Встреча.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {"no extension", "application/octet-stream"},
        {"quote\" back\\slash\rcr\nlf\x01\x7f.md", "text/markdown; charset=utf-8"},
    };
    for (const auto& [name, mediaType] : cases) {
        SCOPED_TRACE(name);
        lorvane::testing::writeFile(folder / name, "x");
        telegram.sendDocument(1, folder / name);
        const std::string body = server.calls("sendDocument").back().body;
        EXPECT_NE(body.find("\r\nContent-Type: " + mediaType + "\r\n\r\nx\r\n"), std::string::npos) << body;
    }
    const std::string body = server.calls("sendDocument").back().body;
    // The last case's name has the quote, backslash, CR, LF, 0x01 and 0x7F written as percent
    // escapes, while the Cyrillic name of case 7 is kept as raw UTF-8.
    EXPECT_NE(body.find("; filename=\"quote%22 back%5Cslash%0Dcr%0Alf%01%7F.md\"\r\n"), std::string::npos) << body;
    EXPECT_NE(server.calls("sendDocument").at(7).body.find("filename=\"Встреча.docx\""), std::string::npos);
}

TEST_F(TelegramClientTest, UploadAnswersFollowTheirOwnRules) {
    TemporaryFolder folder;
    lorvane::testing::writeFile(folder / "a.md", "# A");
    auto telegram = client();
    auto upload = [&] { telegram.sendDocument(1, folder / "a.md", "c"); };

    // Upload answers with status 200 or 204 pass whatever their body says, even when ok is false.
    server.replyOnce("sendDocument", Reply::answer(200, R"({"ok": false, "description": "ignored"})"));
    EXPECT_NO_THROW(upload());
    server.replyOnce("sendDocument", Reply::answer(204, ""));
    EXPECT_NO_THROW(upload());

    struct Case {
        int status;
        std::string body;
        std::string text;
    };
    // Every other status, 409 and 401 included, is a plain httpError with the answer's status. Its
    // text is the description when there is one and "не удалось отправить документ" otherwise,
    // with the token masked as ***.
    const Case cases[] = {
        {409, R"({"ok": false, "description": "Conflict: terminated by other getUpdates request"})",
         "Conflict: terminated by other getUpdates request"},
        {401, R"({"ok": false})", "не удалось отправить документ"},
        {500, R"({"ok": false, "description": "Internal Server Error"})", "Internal Server Error"},
        {500, "<html>Bad Gateway</html>", "не удалось отправить документ"},
        {413, R"({"description": "Request Entity Too Large )" + token + R"("})", "Request Entity Too Large ***"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.status);
        server.replyOnce("sendDocument", Reply::answer(testCase.status, testCase.body));
        auto error = failure(upload);
        EXPECT_EQ(error.kind(), TelegramErrorKind::httpError);
        EXPECT_EQ(error.status(), testCase.status);
        EXPECT_EQ(error.text(), testCase.text);
    }

    Reply dropped;
    dropped.dropped = true;
    server.replyOnce("sendDocument", dropped);
    // A connection the server drops without an answer is a transport error.
    EXPECT_EQ(failure(upload).kind(), TelegramErrorKind::transport);

    // A file that cannot be read is its own error, and nothing is sent.
    const size_t sent = server.requests().size();
    // A missing path and a directory both throw PosixError before any request is made, as the
    // unchanged count shows.
    EXPECT_THROW(telegram.sendDocument(1, folder / "missing.md"), platform::PosixError);
    std::filesystem::create_directories(folder / "folder.md");
    EXPECT_THROW(telegram.sendDocument(1, folder / "folder.md"), platform::PosixError);
    EXPECT_EQ(server.requests().size(), sent);
}

TEST_F(TelegramClientTest, AnAnswerPastTheLimitIsRefusedWithoutBeingHeld) {
    TemporaryFolder folder;
    lorvane::testing::writeFile(folder / "a.md", "# A");
    auto telegram = client();
    const std::vector<std::pair<std::string, std::function<void()>>> calls = {
        {"sendMessage", [&] { telegram.send(1, "hi"); }},
        {"sendDocument", [&] { telegram.sendDocument(1, folder / "a.md"); }},
    };
    for (const auto& [method, call] : calls) {
        for (const bool chunked : {false, true}) {
            SCOPED_TRACE(method + (chunked ? " chunked" : " with a length"));
            // A valid answer followed by blanks: whole, it would read as a success.
            Reply padded = Reply::ok("true");
            padded.chunked = chunked;
            // A body of exactly answerLimit bytes is accepted, so the limit itself is allowed.
            padded.paddedTo = static_cast<std::size_t>(TelegramClient::answerLimit);
            server.replyOnce(method, padded);
            EXPECT_NO_THROW(call());

            // 64 MiB (64 << 20 bytes) of padding must be refused as malformed, with a length
            // header and chunked alike.
            padded.paddedTo = std::size_t{64} << 20;
            server.replyOnce(method, padded);
            const lorvane::testing::MemoryPeak peak;
            EXPECT_EQ(failure(call).kind(), TelegramErrorKind::malformedResponse);
            const long grown = peak.grownKiB();
            // answerLimit >> 10 is the limit in KiB. Growth below it plus 4096 KiB shows the
            // oversized answer was never held in memory whole.
            EXPECT_LT(grown, (TelegramClient::answerLimit >> 10) + 4096) << grown << " kB";
        }
    }
}

TEST_F(TelegramClientTest, DownloadsFilesIntoAFolderAndLeavesNothingPartial) {
    TemporaryFolder temporary;
    // TMPDIR points at a fresh folder so that leftovers of a transfer can be counted there.
    ScopedEnvironment tmpdir("TMPDIR", temporary.path().string());
    TemporaryFolder target;
    // The target folder does not exist yet; the download creates it.
    const auto folder = target / "Lorvane" / "inbox";
    auto telegram = client();

    server.replyOnce("getFile", Reply::ok(R"({"file_id": "F1", "file_path": "voice/file_7.oga"})"));
    server.addFile("voice/file_7.oga", "OggS voice bytes");
    // A download asks getFile for the file path, then GETs /file/bot<token>/<path>. The saved name
    // is eight uppercase hex digits, a hyphen and the server's file name.
    auto downloaded = telegram.download("F1", folder);
    EXPECT_EQ(downloaded.parent_path(), folder);
    EXPECT_TRUE(std::regex_match(downloaded.filename().string(), std::regex("[0-9A-F]{8}-file_7\\.oga"))) << downloaded;
    EXPECT_EQ(lorvane::testing::readFile(downloaded), "OggS voice bytes");
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requestBody(requests[0]), nlohmann::json::parse(R"({"file_id": "F1"})"));
    EXPECT_EQ(requests[1].httpMethod, "GET");
    EXPECT_EQ(requests[1].path, "/file/bot" + token + "/voice/file_7.oga");
    EXPECT_EQ(filesIn(temporary.path()), 0u);

    // Failed transfers: nothing in the folder, nothing in the temporary folder.
    auto failedDownload = [&](Reply fileReply) {
        server.replyOnce("getFile", Reply::ok(R"({"file_path": "documents/file_9.mp3"})"));
        server.replyToFileOnce("documents/file_9.mp3", std::move(fileReply));
        auto error = failure([&] { telegram.download("F2", folder); });
        // The one file left is the first download; failed transfers leave neither a partial file
        // nor a temporary one.
        EXPECT_EQ(filesIn(folder), 1u);
        EXPECT_EQ(filesIn(temporary.path()), 0u);
        return error;
    };
    auto missing = failedDownload(Reply::answer(404, R"({"ok": false})"));
    EXPECT_EQ(missing.kind(), TelegramErrorKind::httpError);
    EXPECT_EQ(missing.status(), 404);
    // A 404 on the file transfer keeps its status, with a fixed text instead of the body.
    EXPECT_STREQ(missing.what(), "Telegram ответил 404: файл не отдался");
    Reply cut = Reply::answer(200, std::string(100000, 'z'), "application/octet-stream");
    cut.cutAfter = 1000;
    // A body cut after 1000 of its 100000 bytes is a transport error.
    EXPECT_EQ(failedDownload(cut).kind(), TelegramErrorKind::transport);

    // The transfer is bounded whatever size the server claims or leaves out.
    Reply oversized = Reply::answer(200, std::string(TelegramClient::downloadLimit + 1, 'b'), "audio/mpeg");
    oversized.chunked = true;
    // One byte over downloadLimit fails as fileTooLarge whether the body is chunked or carries a
    // length, and the error's byte count is above the limit. A file of exactly downloadLimit bytes
    // downloads in full.
    auto tooLarge = failedDownload(oversized);
    EXPECT_EQ(tooLarge.kind(), TelegramErrorKind::fileTooLarge);
    EXPECT_GT(tooLarge.bytes(), TelegramClient::downloadLimit);
    oversized.chunked = false;
    EXPECT_EQ(failedDownload(oversized).kind(), TelegramErrorKind::fileTooLarge);
    server.replyOnce("getFile", Reply::ok(R"({"file_path": "documents/limit.bin"})"));
    server.addFile("documents/limit.bin", std::string(TelegramClient::downloadLimit, 'c'));
    EXPECT_EQ(std::filesystem::file_size(telegram.download("F3", folder)),
              static_cast<std::uintmax_t>(TelegramClient::downloadLimit));
}

TEST_F(TelegramClientTest, DownloadNeedsAUsableFilePath) {
    TemporaryFolder target;
    auto telegram = client();
    // A file path that is missing, is not a string, sits in a result that is not an object, or
    // holds a space or a NUL byte is malformed.
    for (const char* result : {R"({"file_id": "F"})", R"({"file_path": 7})", R"("voice/file_7.oga")",
                               R"({"file_path": "voice/a b.oga"})", R"({"file_path": "voice/a\u0000b.oga"})"}) {
        SCOPED_TRACE(result);
        server.replyOnce("getFile", Reply::ok(result));
        EXPECT_EQ(failure([&] { telegram.download("F", target.path()); }).kind(), TelegramErrorKind::malformedResponse);
    }
    // A getFile error keeps its status and description.
    server.replyOnce("getFile", Reply::answer(400, R"({"ok": false, "description": "Bad Request: invalid file_id"})"));
    auto error = failure([&] { telegram.download("F", target.path()); });
    EXPECT_EQ(error.kind(), TelegramErrorKind::httpError);
    EXPECT_EQ(error.text(), "Bad Request: invalid file_id");
    EXPECT_EQ(server.calls("").size(), 0u) << "no file transfer was tried";

    // A folder that cannot be made is its own error.
    lorvane::testing::writeFile(target / "taken", "a file");
    server.replyOnce("getFile", Reply::ok(R"({"file_path": "voice/file_7.oga"})"));
    // The folder cannot be made below a regular file, so a filesystem_error comes out instead of a
    // TelegramError.
    EXPECT_THROW(telegram.download("F", target / "taken" / "inbox"), std::filesystem::filesystem_error);
}

TEST_F(TelegramClientTest, AStopEndsAHeldPollAtOnce) {
    auto telegram = client();
    Reply held = Reply::ok("[]");
    held.held = true;
    server.replyOnce("getUpdates", held);
    std::stop_source stop;
    // The poll runs on another thread with a stop token. Once the server holds the poll, the stop
    // must end it as a cancelled transport error within 3 s.
    auto poll = std::async(std::launch::async, [&] { return telegram.updates(1, stop.get_token()); });
    ASSERT_TRUE(server.waitForRequests(1, 5s));
    const auto stopped = std::chrono::steady_clock::now();
    stop.request_stop();
    auto error = failure([&] { poll.get(); });
    EXPECT_EQ(error.kind(), TelegramErrorKind::transport);
    EXPECT_STREQ(error.what(), "Нет связи с Telegram: запрос отменён");
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, 3s);
}

TEST_F(TelegramClientTest, PollsAndCallsHaveTheirOwnTimeLimits) {
    // The default limits are 45 s of inactivity for polls, 20 s for calls and 300 s in total for
    // both; the call session also does not follow redirects.
    TelegramClient::Timeouts production;
    EXPECT_EQ(production.pollInactivitySeconds, 45);
    EXPECT_EQ(production.callInactivitySeconds, 20);
    EXPECT_EQ(production.totalSeconds, 300);
    auto standard = client();
    EXPECT_EQ(standard.pollSession().configuration().timeoutSeconds, 45);
    EXPECT_EQ(standard.callSession().configuration().timeoutSeconds, 20);
    EXPECT_EQ(standard.pollSession().configuration().totalTimeoutSeconds, 300);
    EXPECT_EQ(standard.callSession().configuration().totalTimeoutSeconds, 300);
    EXPECT_FALSE(standard.callSession().configuration().followRedirects);

    auto telegram = client({.pollInactivitySeconds = 5, .callInactivitySeconds = 1, .totalSeconds = 6});
    // A poll and a call overlap: the poll answers after 2 s, within its limit;
    // the call answers after 2 s too, past its own.
    Reply late = Reply::ok("[]");
    late.delay = 2s;
    server.replyOnce("getUpdates", late);
    late.body = R"({"ok": true, "result": {"username": "late"}})";
    server.replyOnce("getMe", late);
    // The poll runs on its own thread so that both requests are in flight together; only the call
    // times out, with the message below.
    auto poll = std::async(std::launch::async, [&] { return telegram.updates(0); });
    auto error = failure([&] { telegram.me(); });
    EXPECT_EQ(error.kind(), TelegramErrorKind::transport);
    EXPECT_STREQ(error.what(), "Нет связи с Telegram: Сервер не ответил вовремя");
    EXPECT_NO_THROW(poll.get());

    // A transfer that keeps trickling is still cut at the total limit. Its
    // pauses stay well inside the inactivity limit, even on a loaded machine.
    auto patient = client({.pollInactivitySeconds = 5, .callInactivitySeconds = 3, .totalSeconds = 6});
    // Forty blank bytes stretch the answer so that, with 400 ms between pieces, it outlasts the 6
    // s total while never idling for the 3 s inactivity limit.
    Reply trickling = Reply::ok(R"({"username": "slow"})");
    trickling.body += std::string(40, ' ');
    trickling.trickle = 400ms;
    server.replyOnce("getMe", trickling);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(failure([&] { patient.me(); }).kind(), TelegramErrorKind::transport);
    const auto took = std::chrono::steady_clock::now() - started;
    // The lower bound shows that the total limit, not inactivity, ended the transfer; the upper
    // bound leaves room for a loaded machine.
    EXPECT_GE(took, 5s);
    EXPECT_LT(took, 12s);
}

TEST(TelegramClient, AProxyNeedsBothHostAndPort) {
    TelegramClient both(TelegramConfiguration(token, "", "proxy.example", 3128));
    for (const auto* session : {&both.pollSession(), &both.callSession()}) {
        EXPECT_EQ(session->proxyOption("https://api.telegram.org/bot/getMe"), "http://proxy.example:3128");
        EXPECT_EQ(session->proxyOption("http://127.0.0.1:8081/bot/getMe"), "");
    }
    // With only a host, or only a port, the option is left unset.
    TelegramClient hostOnly(TelegramConfiguration(token, "", "proxy.example"));
    TelegramClient portOnly(TelegramConfiguration(token, "", std::nullopt, 3128));
    EXPECT_EQ(hostOnly.callSession().proxyOption("https://api.telegram.org/x"), std::nullopt);
    EXPECT_EQ(portOnly.pollSession().proxyOption("https://api.telegram.org/x"), std::nullopt);
}

TEST(TelegramError, DescriptionsAreTheApplicationsOwn) {
    EXPECT_STREQ(TelegramError::httpError(400, "Bad Request").what(), "Telegram ответил 400: Bad Request");
    // 26'000'000 bytes are shown as 26 МБ, so a megabyte here is a million bytes.
    EXPECT_STREQ(TelegramError::fileTooLarge(26'000'000).what(), "Файл 26 МБ — больше, чем бот может скачать");
    EXPECT_STREQ(TelegramError::transport("нет сети").what(), "Нет связи с Telegram: нет сети");
    EXPECT_STREQ(TelegramError::conflict().what(), "Тот же бот уже запущен на другой машине");
    EXPECT_STREQ(TelegramError::unauthorized().what(), "Токен бота не подошёл");
    EXPECT_STREQ(TelegramError::malformedResponse().what(), "Telegram ответил неожиданным образом");
}
