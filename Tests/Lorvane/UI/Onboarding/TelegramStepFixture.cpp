/*
 * Builds the Telegram onboarding step over the settings-tabs fixture and gives the tests helpers
 * to drive it: a starting bot with scripted chats, a check on what `sendMessage` calls carried, a
 * confirm that holds the test message back, and a wait for a page. Links the page opens over https
 * are caught by `OpenedLinks` instead of reaching a browser. The page's advance callback records
 * each requested step and stores it in the settings, but only while the fixture's `standing_`
 * token is alive.
 */
#include "TelegramStepFixture.h"

#include "Lorvane/UI/Onboarding/TelegramCandidatePage.h"
#include "LorvaneCore/Speech/ParakeetEngine.h"

#include <QAbstractButton>
#include <QDesktopServices>

namespace lorvane::testing {

// Registering a handler for the scheme makes `QDesktopServices::openUrl` call the slot named
// "open" on this object.
OpenedLinks::OpenedLinks() { QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "open"); }

// The handler is removed when the object dies, so a later test's `openUrl` cannot reach a
// destroyed receiver.
OpenedLinks::~OpenedLinks() { QDesktopServices::unsetUrlHandler(QStringLiteral("https")); }

void OpenedLinks::open(const QUrl& url) { urls.push_back(url); }

TelegramStepTest::TelegramStepTest() : host(SpeechEngineHost::create(std::make_shared<ParakeetEngine>())) {
    // Step 2 is the Telegram step, so each test starts with the flow standing there.
    settings.setOnboardingStep(2);
}

OnboardingServices TelegramStepTest::onboardingServices() { return {.host = *host, .bot = *bot, .settings = settings}; }

std::unique_ptr<TelegramStep> TelegramStepTest::makeStep() {
    // A send the page started may answer once this fixture's own part is gone
    // (in the settings fixture's teardown): the flow has nowhere to move then.
    auto step = std::make_unique<TelegramStep>(*model, onboardingServices(),
                                               [this, standing = std::weak_ptr<void>(standing_)](int64_t next) {
                                                   // `standing_` is this class's last member, so it is
                                                   // destroyed before `advances`; the base fixture's
                                                   // `settings` goes after both. A reply arriving
                                                   // during that teardown finds the pointer expired and
                                                   // writes nothing.
                                                   if (standing.expired()) return;
                                                   advances.push_back(next);
                                                   // Storing the step mirrors the root view, which
                                                   // builds the flow from the stored step.
                                                   settings.setOnboardingStep(next);
                                               });
    step->resize(720, 560);
    step->show();
    return step;
}

std::unique_ptr<TelegramStep> TelegramStepTest::stepWithWriters(
    const std::vector<std::pair<int64_t, std::string>>& writers) {
    // Stored as-is in the secrets file; the bot reads it when it starts.
    settings.setTelegramToken(std::string("100:TOKEN"));
    startRunning();
    // Each writer becomes a pending chat in the order given, so the first one listed is the
    // candidate the page shows.
    for (const auto& [chat, name] : writers) strangerWrites(chat, name);
    return makeStep();
}

bool TelegramStepTest::wasSent(int64_t chat, const std::string& part) const {
    // A chat matches when `chat_id` is equal and the text contains `part` anywhere, so a prefix
    // such as "Проверка связи" is enough.
    for (const auto& call : server.calls("sendMessage")) {
        const nlohmann::json body = bodyOf(call);
        if (body.at("chat_id") == chat && body.at("text").get<std::string>().find(part) != std::string::npos)
            return true;
    }
    return false;
}

void TelegramStepTest::confirmWithTheSendHeld(TelegramStep& step) {
    // Every `sendMessage` is held from now on, until the test calls `server.release()`. This
    // leaves the step in its checking state.
    server.replyAlways("sendMessage", held(BotAPIServer::Reply::ok(R"({"message_id": 7})")));
    // The front pending chat is the one the candidate page shows and the one the confirm button
    // admits.
    const int64_t chat = model->telegramPending().front().id;
    click(step.candidatePage()->confirmButton());
    // This returns only once the held request has reached the server, so the tests that follow can
    // rely on the page already checking.
    ASSERT_TRUE(waitFor([&] { return wasSent(chat, "Проверка связи"); }));
}

bool TelegramStepTest::waitForPage(TelegramStep& step, TelegramStep::Page page) {
    return waitFor([&] { return step.page() == page; });
}

}  // namespace lorvane::testing
