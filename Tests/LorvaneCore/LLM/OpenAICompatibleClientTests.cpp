/*
 * Drives OpenAICompatibleClient against a local FakeChatServer, and against a bare socket where
 * exact header bytes matter. Each call sends one compact JSON POST with model, messages,
 * temperature and stream. Authorization is sent only when a key is set, the reply is read from the
 * first choice's message content and trimmed, and failures become an LLMError kind or a URLError
 * code with a Russian description. Also covered are which endpoints LLMConfiguration accepts,
 * LLMError's descriptions by status with a capped body tail, unfollowed redirects, timeout versus
 * cancellation through a stop token, keys and text refused before any request, and one const
 * client used from four threads at once.
 */
#include "LLM/LLMTestSupport.h"
#include "LLMTesting/FakeChatServer.h"
#include "LocalServer/RefusingPort.h"
#include "LorvaneCore/LLM/LLMConfiguration.h"
#include "LorvaneCore/LLM/OpenAICompatibleClient.h"
#include "Platform/Http/URLError.h"
#include "Platform/JSON/JsonStyle.h"

#include <arpa/inet.h>
#include <future>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace lorvane;
using lorvane::testing::FakeChatServer;
using lorvane::testing::llmErrorOf;
using platform::http::URLError;
using ChatReply = FakeChatServer::Reply;

namespace {

class OpenAICompatibleClientTest : public ::testing::Test {
protected:
    lorvane::testing::WithoutProxies withoutProxies;
    FakeChatServer server;

    // A new client per call, built from the fake server's address on `path`, "test-model" and the
    // optional key; the server's address is an http one that LLMConfiguration::make accepts.
    OpenAICompatibleClient client(std::optional<std::string> key = std::nullopt,
                                  const std::string& path = "/v1/chat/completions") {
        return OpenAICompatibleClient(*LLMConfiguration::make(server.endpoint(path), "test-model", key));
    }
};

// The URLError counterpart of llmErrorOf. When the call succeeds or throws something else it
// records a failure and returns Code::unknown, so the caller's expectations on code and text fail
// instead of crashing.
URLError urlErrorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const URLError& error) {
        return error;
    } catch (const std::exception& error) {
        ADD_FAILURE() << "failed with another error: " << error.what();
    }
    ADD_FAILURE() << "no URLError";
    return URLError(URLError::Code::unknown);
}

}  // namespace

// Only http or https endpoints with no surrounding blanks are accepted, with the scheme in any
// case, and nothing is trimmed. The model and key are kept byte for byte: an empty key becomes "no
// key", but a blank key stays as written.
TEST(LLMConfiguration, TakesOnlyHttpAddressesAndKeepsModelAndKeyAsGiven) {
    struct Case {
        const char* endpoint;
        bool accepted;
    };
    const Case cases[] = {
        {"https://api.example.com/v1/chat/completions", true},
        {"HTTP://h/v1/chat/completions", true},
        {"http://localhost:11434/v1/chat/completions?x=1", true},
        {"ftp://h/x", false},
        {"file:///x", false},
        {"localhost:11434/v1", false},
        {"/v1/chat/completions", false},
        {" http://h/x", false},
        {"http://h/x ", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LLMConfiguration::make(c.endpoint, "m", "k").has_value(), c.accepted) << "'" << c.endpoint << "'";

    auto configuration = LLMConfiguration::make("http://h/x", "", "");
    ASSERT_TRUE(configuration);
    EXPECT_EQ(configuration->endpoint(), "http://h/x");
    EXPECT_EQ(configuration->model(), "");
    EXPECT_EQ(configuration->apiKey(), std::nullopt);
    EXPECT_EQ(configuration->timeout, 120);
    EXPECT_EQ(LLMConfiguration::make("http://h/x", " Model ", "   ")->apiKey(), "   ");
    EXPECT_EQ(LLMConfiguration::make("http://h/x", " Model ", "   ")->model(), " Model ");
    EXPECT_EQ(LLMConfiguration::make("http://h/x", "m", std::nullopt)->apiKey(), std::nullopt);
}

// The path carries a query and a percent escape that must reach the server unchanged as the
// request target. The reply "  answer \n" comes back trimmed to "answer". The body has exactly
// four members and no newline, and no Expect header is sent.
TEST_F(OpenAICompatibleClientTest, SendsOnePostOfFourMembersToExactlyTheEndpoint) {
    server.enqueue(ChatReply::content("  answer \n"));
    const std::string path = "/openai/v1/chat/completions?api-version=2&x=%20y";
    EXPECT_EQ(client("sk-test", path).complete("системный", "пользователь \"цитата\"", 0.7), "answer");

    ASSERT_EQ(server.requestCount(), 1u);
    const auto request = server.requests().front();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, path);
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_EQ(request.header("Authorization"), "Bearer sk-test");
    EXPECT_EQ(request.header("Expect"), std::nullopt);
    const auto body = nlohmann::json::parse(request.body);
    ASSERT_TRUE(body.is_object());
    EXPECT_EQ(body.size(), 4u);
    EXPECT_EQ(body.at("model"), "test-model");
    EXPECT_EQ(body.at("temperature"), 0.7);
    EXPECT_EQ(body.at("stream"), false);
    EXPECT_EQ(body.at("messages"), nlohmann::json::parse(R"([{"role":"system","content":"системный"},
                                                             {"role":"user","content":"пользователь \"цитата\""}])"));
    EXPECT_EQ(request.body.find('\n'), std::string::npos) << "compact";
}

// The bytes of one request as they arrive on a socket (an HTTP server would
// trim the blanks at the end of a header value before a test could see them).
std::string rawRequestOf(const std::function<void(const std::string& endpoint)>& send) {
    // The address is zeroed, so the port is 0 and the kernel picks a free loopback port;
    // getsockname then reads it back into `address`, which is why `length` is set to the full size
    // first.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(listener, 1), 0);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    // The accept runs on another thread because the client's send blocks until a reply arrives.
    // This thread reads only up to the blank line that ends the headers and answers with a fixed
    // 200 whose content is "ok".
    auto received = std::async(std::launch::async, [listener] {
        const int connection = ::accept(listener, nullptr, nullptr);
        std::string bytes;
        char buffer[4096];
        // Stops once the headers are complete, so the body may be partly unread; the test looks
        // only at header bytes.
        while (bytes.find("\r\n\r\n") == std::string::npos) {
            const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
            if (got <= 0) break;
            bytes.append(buffer, static_cast<size_t>(got));
        }
        const std::string answer = R"({"choices":[{"message":{"content":"ok"}}]})";
        const std::string reply =
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n"
            "Content-Length: " +
            std::to_string(answer.size()) + "\r\n\r\n" + answer;
        ::send(connection, reply.data(), reply.size(), MSG_NOSIGNAL);
        ::close(connection);
        return bytes;
    });
    // The endpoint is built from the port the kernel picked.
    send("http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/v1/chat/completions");
    // get() waits for the server thread, which has already answered by the time send returns.
    std::string bytes = received.get();
    ::close(listener);
    return bytes;
}

// A blank key is not "no key": its three blanks are sent after "Bearer " and kept at the end of
// the line, which the raw bytes show and a header parser would hide. Through the fake server, a
// request without a key has no Authorization header, the default temperature is 0, and a 3 << 20 =
// 3,145,728-byte prompt still goes without an Expect header and arrives whole.
TEST_F(OpenAICompatibleClientTest, AuthorizationOnlyWithAKeyAndTemperatureZeroByDefault) {
    const std::string raw = rawRequestOf([](const std::string& endpoint) {
        OpenAICompatibleClient(*LLMConfiguration::make(endpoint, "m", "   ")).complete("s", "u");
    });
    EXPECT_NE(raw.find("\r\nAuthorization: Bearer    \r\n"), std::string::npos) << raw;

    client().complete("s", "u");
    client("   ").complete("s", "u");
    const std::string largeText(3 << 20, 'x');  // large enough for libcurl to want "100-continue"
    client().complete("s", largeText);

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].headerCount("Authorization"), 0u);
    EXPECT_EQ(nlohmann::json::parse(requests[0].body).at("temperature"), 0);
    EXPECT_EQ(requests[1].headerCount("Authorization"), 1u);
    EXPECT_EQ(requests[2].header("Expect"), std::nullopt);
    EXPECT_EQ(nlohmann::json::parse(requests[2].body).at("messages").at(1).at("content"), largeText);
}

// Each case pins one reply body to the text it yields or the description it fails with. A string
// content in the first choice wins even beside an "error" member; only the first choice is read,
// so an empty first choice fails with the empty-response text even when a second one has text; a
// string error.message is used only when no content is found. A non-string message, null content
// or wrongly shaped members fall back to noContent; a non-object, non-JSON, empty or non-UTF-8
// body gives notObject.
TEST_F(OpenAICompatibleClientTest, ReadsOnlyTheFirstChoicesContent) {
    const std::string noContent = "Не удалось разобрать ответ модели: в ответе нет choices[0].message.content";
    const std::string notObject = "Не удалось разобрать ответ модели: ответ не является объектом JSON";
    const std::string empty = "Модель вернула пустой ответ";
    struct Case {
        const char* name;
        std::string body;
        std::string expected;  // the text, or the error's description
    };
    const Case cases[] = {
        {"trimmed", R"({"choices":[{"message":{"content":" \n Привет \t"}}]})", "Привет"},
        {"blank content", R"({"choices":[{"message":{"content":" \n\n \t"}}]})", empty},
        {"choice beats error", R"({"error":{"message":"X"},"choices":[{"message":{"content":"ok"}}]})", "ok"},
        {"second choice never read", R"({"choices":[{"message":{"content":""}},{"message":{"content":"second"}}]})",
         empty},
        {"error only", R"({"error":{"message":"X"}})", "Не удалось разобрать ответ модели: X"},
        {"error without string message", R"({"error":{"message":5}})", noContent},
        {"no choices", R"({"choices":[]})", noContent},
        {"null content", R"({"choices":[{"message":{"content":null}}]})", noContent},
        {"message not an object", R"({"choices":[{"message":"hi"}]})", noContent},
        {"choice not an object", R"({"choices":["hi"]})", noContent},
        {"choices not an array", R"({"choices":{"message":{"content":"x"}}})", noContent},
        {"top-level array", R"([{"choices":[]}])", notObject},
        {"not JSON", "<html>Bad gateway</html>", notObject},
        {"empty body", "", notObject},
        {"invalid UTF-8", "{\"choices\":[{\"message\":{\"content\":\"\xC3\x28\"}}]}", notObject},
    };
    for (const Case& c : cases) {
        server.enqueue(ChatReply::raw(200, c.body));
        std::string outcome;
        try {
            outcome = client().complete("s", "u");
        } catch (const LLMError& error) {
            outcome = error.what();
        }
        EXPECT_EQ(outcome, c.expected) << c.name;
    }
    // An error-only reply is a malformedResponse whose reason() holds the provider's message on
    // its own, without the prefix.
    server.enqueue(ChatReply::raw(200, R"({"error":{"message":"quota"}})"));
    auto error = llmErrorOf([&] { client().complete("s", "u"); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), LLMError::Kind::malformedResponse);
    EXPECT_EQ(error->reason(), "quota");
}

// Statuses fall into bands: 401 and 403 mean the key was refused, 402 means no funds, 429 means
// slow down, and 500–599 mean a server fault; everything else, including 199, 300, 404 and 600, is
// "rejected". A non-empty body is added after ": ".
TEST(LLMError, HttpDescriptionsByStatusWithTheBodyAsTail) {
    struct Case {
        long status;
        const char* expected;
    };
    const Case cases[] = {
        {401, "Ключ доступа не принят (401)"},
        {403, "Ключ доступа не принят (403)"},
        {402, "Недостаточно средств на счёте провайдера (402)"},
        {429, "Провайдер просит подождать — слишком часто (429)"},
        {500, "Провайдер отвечает ошибкой (500)"},
        {599, "Провайдер отвечает ошибкой (599)"},
        {199, "Запрос отклонён (199)"},
        {300, "Запрос отклонён (300)"},
        {404, "Запрос отклонён (404)"},
        {600, "Запрос отклонён (600)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LLMError::httpDescription(c.status, ""), c.expected);
        EXPECT_EQ(LLMError::httpDescription(c.status, "why"), std::string(c.expected) + ": why");
    }
    std::string graphemes;
    for (int i = 0; i < 301; ++i) graphemes += "е\u0308";  // two code points each
    EXPECT_EQ(LLMError::httpDescription(404, graphemes), "Запрос отклонён (404): " + graphemes.substr(0, 300 * 4));

    const std::string others[] = {LLMError::notConfigured().what(), LLMError::emptyResponse().what(),
                                  LLMError::cancelled().what(), LLMError::invalidKey().what()};
    EXPECT_EQ(others[0], "Языковая модель не настроена: укажите адрес, модель и ключ");
    EXPECT_EQ(others[1], "Модель вернула пустой ответ");
    EXPECT_EQ(others[2], "Отменено");
    EXPECT_EQ(others[3], "Ключ доступа содержит перевод строки или нулевой символ — вставьте ключ заново");
}

// Each case pins the status, the body as kept, and the description. The body is trimmed of
// surrounding blanks, a blank body adds no tail, and a body that is not valid UTF-8 is kept as
// empty. A 1000-character body is kept whole in body(), while the description carries only its
// first 300 characters.
TEST_F(OpenAICompatibleClientTest, HttpFailuresCarryStatusAndTrimmedBody) {
    struct Case {
        ChatReply reply;
        long status;
        std::string body;
        std::string description;
    };
    // Five hundred a's then five hundred b's, so the 300-character tail is all a's and shows the
    // cut comes from the front.
    const std::string thousand = std::string(500, 'a') + std::string(500, 'b');
    const Case cases[] = {
        {ChatReply::raw(401, R"({"error":"bad key"})"), 401, R"({"error":"bad key"})",
         R"(Ключ доступа не принят (401): {"error":"bad key"})"},
        {ChatReply::raw(429, "  slow down\n", "text/plain"), 429, "slow down",
         "Провайдер просит подождать — слишком часто (429): slow down"},
        {ChatReply::raw(503, ""), 503, "", "Провайдер отвечает ошибкой (503)"},
        {ChatReply::raw(403, " \n\t ", "text/plain"), 403, "", "Ключ доступа не принят (403)"},
        {ChatReply::raw(404, "\n" + thousand + "\n", "text/plain"), 404, thousand,
         "Запрос отклонён (404): " + thousand.substr(0, 300)},
        {ChatReply::raw(500, "bad \xFF bytes", "text/plain"), 500, "", "Провайдер отвечает ошибкой (500)"},
    };
    for (const Case& c : cases) {
        server.enqueue(c.reply);
        auto error = llmErrorOf([&] { client().complete("s", "u"); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), LLMError::Kind::http);
        EXPECT_EQ(error->status(), c.status);
        EXPECT_EQ(error->body(), c.body);
        EXPECT_EQ(error->what(), c.description);
    }
}

// A 307 with a Location pointing at a second server is reported as a "rejected" HTTP error. The
// second server receives nothing, so the Authorization header never goes to another host.
TEST_F(OpenAICompatibleClientTest, RedirectsAreNotFollowedSoTheKeyStaysHome) {
    FakeChatServer elsewhere;
    ChatReply redirect = ChatReply::raw(307, "");
    redirect.headers.emplace_back("Location", elsewhere.endpoint());
    server.enqueue(redirect);
    auto error = llmErrorOf([&] { client("sk-secret").complete("s", "u"); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), LLMError::Kind::http);
    EXPECT_EQ(std::string(error->what()), "Запрос отклонён (307)");
    EXPECT_EQ(elsewhere.requestCount(), 0u);
}

// RefusingPort gives an address where connecting fails, which maps to cannotConnectToHost. A reply
// that drops the connection maps to networkConnectionLost. Neither description contains the key,
// the word "Bearer" or either prompt.
TEST_F(OpenAICompatibleClientTest, TransportFailuresKeepTheirCodeWithARussianText) {
    const lorvane::testing::RefusingPort refusing;
    OpenAICompatibleClient refusedClient(
        *LLMConfiguration::make(refusing.baseURL() + "/v1/chat/completions", "m", "sk-secret-key"));
    const URLError notConnected = urlErrorOf([&] { refusedClient.complete("system text", "user text"); });
    EXPECT_EQ(notConnected.code(), URLError::Code::cannotConnectToHost);
    EXPECT_STREQ(notConnected.what(), "Не удалось подключиться к серверу");

    ChatReply dropped = ChatReply::raw(200, "");
    dropped.dropConnection = true;
    server.enqueue(dropped);
    const URLError lost = urlErrorOf([&] { client("sk-secret-key").complete("system text", "user text"); });
    EXPECT_EQ(lost.code(), URLError::Code::networkConnectionLost);
    EXPECT_TRUE(std::string(lost.what()).starts_with("Сбой сети: ")) << lost.what();
    for (const URLError& error : {notConnected, lost}) {
        for (const char* secret : {"sk-secret-key", "Bearer", "user text", "system text"})
            EXPECT_EQ(std::string(error.what()).find(secret), std::string::npos) << error.what();
    }
}

// The reply is held back 3 seconds against a timeout of 1, so the transfer ends by timeout and is
// reported as timedOut, not as a cancellation.
TEST_F(OpenAICompatibleClientTest, AnIdleServerTimesOutAsTimedOutNotCancelled) {
    ChatReply late = ChatReply::content("too late");
    late.delay = std::chrono::seconds(3);
    server.enqueue(late);
    auto configuration = *LLMConfiguration::make(server.endpoint(), "m", std::nullopt);
    configuration.timeout = 1;
    const URLError error = urlErrorOf([&] { OpenAICompatibleClient(configuration).complete("s", "u"); });
    EXPECT_EQ(error.code(), URLError::Code::timedOut);
    EXPECT_STREQ(error.what(), "Сервер не ответил вовремя");
}

// waitForInFlight(1) makes sure the request is already at the server before the stop is requested,
// so this checks that a transfer in progress is abandoned. It surfaces as an LLMError of kind
// cancelled, not a URLError.
TEST_F(OpenAICompatibleClientTest, AStopRequestEndsTheWaitAsCancelled) {
    ChatReply never = ChatReply::content("answer after a minute");
    never.delay = std::chrono::seconds(60);
    server.enqueue(never);
    std::stop_source stop;
    auto call = std::async(std::launch::async,
                           [&] { return llmErrorOf([&] { client().complete("s", "u", 0, stop.get_token()); }); });
    ASSERT_TRUE(server.waitForInFlight(1));
    stop.request_stop();
    auto error = call.get();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), LLMError::Kind::cancelled);
    EXPECT_STREQ(error->what(), "Отменено");
}

// Keys with a CR, an LF or a NUL are refused as invalidKey; std::string("sk\0x", 4) is built with
// its length so the NUL stays inside. Prompts that are not valid UTF-8 throw EncodingError. The
// server counts zero requests, so every check happens before anything is sent.
TEST_F(OpenAICompatibleClientTest, RefusesKeysThatWouldBreakTheHeaderAndTextThatIsNotUTF8) {
    for (const std::string& key :
         {std::string("sk-1\r\nX-Injected: 1"), std::string("sk-1\n"), std::string("sk\0x", 4), std::string("\rsk")}) {
        auto error = llmErrorOf([&] { client(key).complete("s", "u"); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), LLMError::Kind::invalidKey);
    }
    EXPECT_THROW(client().complete("bad \xC3\x28 text", "u"), platform::json::EncodingError);
    EXPECT_THROW(client().complete("s", "\xFF"), platform::json::EncodingError);
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(OpenAICompatibleClientTest, CallsFromSeveralThreadsRunAtOnce) {
    ChatReply held = ChatReply::content("together");
    held.hold = true;
    // Every request is held open until release(), so calls that are really concurrent pile up at
    // the server together.
    server.setDefaultReply(held);
    // const, so the test also shows complete can be called on a const client shared by threads.
    const OpenAICompatibleClient shared = client();
    std::vector<std::future<std::string>> calls;
    for (int i = 0; i < 4; ++i)
        calls.push_back(
            std::async(std::launch::async, [&shared, i] { return shared.complete("s", std::to_string(i)); }));
    // The wait's result is saved and checked only after release(), so a failed wait still frees
    // the held requests and the get() calls below cannot hang.
    const bool allInFlight = server.waitForInFlight(4);
    server.release();
    for (auto& call : calls) EXPECT_EQ(call.get(), "together");
    EXPECT_TRUE(allInFlight);
    EXPECT_EQ(server.maxInFlight(), 4);
}
