/*
 * Builds the Telegram settings tab: the bot token, a test message, the waiting and allowed chats,
 * and what the bot sends back. User actions go through connectTelegramBot, disconnectTelegramBot
 * or the bot; the tab then asks the model to refresh and calls redraw. redraw sets the banner from
 * the model's state and restores the token field's placeholder. It also updates the check row and
 * rebuilds the pending and allowed parts from scratch, with discardPart taking the old ones away.
 * The model's telegramStateChanged and telegramPendingChanged also run redraw. isChecking_ and
 * checkResult_ are shared between checkConnection's callback and redrawCheck.
 */
#include "Lorvane/UI/Settings/SettingsTelegramTab.h"

#include "Lorvane/App/Model/AppModel.h"
#include "Lorvane/App/Model/DemoMask.h"
#include "Lorvane/App/Model/Localizer.h"
#include "Lorvane/App/Model/TelegramConnection.h"
#include "Lorvane/UI/Settings/SettingsSection.h"
#include "Lorvane/UI/Settings/TelegramChatCards.h"
#include "Lorvane/UI/Settings/TelegramStatusBanner.h"
#include "Lorvane/UI/Widgets/LP.h"
#include "Lorvane/UI/Widgets/LPButtons.h"
#include "Lorvane/UI/Widgets/LPCaption.h"
#include "Lorvane/UI/Widgets/LPSpinner.h"
#include "Lorvane/UI/Widgets/LPSwitchRow.h"
#include "Lorvane/UI/Widgets/LPText.h"
#include "Lorvane/UI/Widgets/LPTextField.h"
#include "LorvaneCore/Settings/Settings.h"
#include "LorvaneCore/Shared/LocalDateText.h"
#include "LorvaneCore/Telegram/TelegramBot.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QVBoxLayout>

namespace lorvane {

namespace {

const QString tokenPlaceholder = QStringLiteral("123456789:AA…");
// Fills the field while a token is stored and the field hides its text: 24 copies of one
// character.
const QString storedTokenPlaceholder(24, QChar(0x2022));

LPText* note(const QFont& font, const QColor& colour, qreal lineSpacing = 0) {
    return new LPText(QString(), font, colour, lineSpacing);
}

const char* dateLocale(InterfaceLanguage language) {
    // Only English gets the English locale; every other interface language gets Russian dates.
    return language == InterfaceLanguage::english ? "en_US" : "ru_RU";
}

// "разрешено 5 марта", or a bare "разрешено" without a stored date.
QString allowedAtText(Settings& settings, int64_t chatID, const Localizer& localizer) {
    const QString approved = localizer.text("разрешено", "approved");
    const std::optional<platform::Date> date = settings.telegramAllowedAt(chatID);
    // Without a stored date the bare word is returned, with no trailing space.
    if (!date) return approved;
    return approved + " " +
           QString::fromStdString(formatLocalDateFromSkeleton(*date, dateLocale(localizer.language()), "dMMMM"));
}

// Takes a rebuilt part off the tab at once; it is deleted later, since the
// click that asked for the rebuild may still be running in one of its buttons.
void discardPart(QWidget* part) {
    if (!part) return;
    part->hide();
    // Dropping the parent takes the part out of its layout at once, so the rebuilt part takes its
    // place in the same pass.
    part->setParent(nullptr);
    part->deleteLater();
}

}  // namespace

// Only the two reply switches read their settings here; everything else starts empty or unset for
// retext and redraw to fill.
SettingsTelegramTab::SettingsTelegramTab(AppModel& model, const SettingsServices& services, QWidget* parent)
    : QWidget(parent),
      model_(model),
      services_(services),
      banner_(new TelegramStatusBanner(services.localizer)),
      tokenCaption_(new LPCaption(QString())),
      tokenField_(new LPTextField(30)),
      showToken_(new LPSecondaryButton(QString(), true)),
      connect_(new LPPrimaryButton(QString(), true)),
      tokenError_(note(LP::font(12.5), LP::C::error)),
      tokenNote_(note(LP::font(12.5), LP::C::inkFourth)),
      checkCaption_(new LPCaption(QString())),
      testButton_(new LPSecondaryButton(QString(), true)),
      testSpinner_(new LPSpinner(LP::C::inkThird)),
      testResult_(note(LP::font(12.5), LP::C::inkThird)),
      ownerNote_(note(LP::font(12.5), LP::C::inkFourth)),
      pendingSlot_(new QVBoxLayout),
      allowedCaption_(new LPCaption(QString())),
      allowedSlot_(new QVBoxLayout),
      replyCaption_(new LPCaption(QString())),
      replySummary_(new LPSwitchRow(QString(), services.settings.telegramReplySummary())),
      replyFullText_(new LPSwitchRow(QString(), services.settings.telegramReplyFullText())) {
    QVBoxLayout* column = settingsTabColumn(this, 24);
    column->addWidget(banner_);

    QVBoxLayout* token = addSettingsSection(column, tokenCaption_, 10);
    auto* tokenRow = new QHBoxLayout;
    tokenRow->setSpacing(10);
    tokenRow->addWidget(tokenField_, 1, Qt::AlignVCenter);
    tokenRow->addWidget(showToken_, 0, Qt::AlignVCenter);
    tokenRow->addWidget(connect_, 0, Qt::AlignVCenter);
    token->addLayout(tokenRow);
    token->addWidget(tokenError_);
    token->addWidget(tokenNote_);
    // The error line shows only after a failed store, and stays until a token is stored.
    tokenError_->hide();
    // The token starts hidden, as in a password field, and the placeholder is chosen by whether a
    // token is stored.
    showTokenAs(false);

    QVBoxLayout* check = addSettingsSection(column, checkCaption_, 10);
    auto* checkRow = new QHBoxLayout;
    checkRow->setSpacing(10);
    checkRow->addWidget(testButton_, 0, Qt::AlignVCenter);
    checkRow->addWidget(testSpinner_, 0, Qt::AlignVCenter);
    checkRow->addWidget(testResult_, 1, Qt::AlignVCenter);
    // Holds the button at the leading edge while no result shows.
    checkRow->addStretch(0);
    check->addLayout(checkRow);
    check->addWidget(ownerNote_);

    pendingSlot_->setContentsMargins(0, 0, 0, 0);
    column->addLayout(pendingSlot_);
    QVBoxLayout* allowed = addSettingsSection(column, allowedCaption_, 10);
    allowedSlot_->setContentsMargins(0, 0, 0, 0);
    allowedSlot_->setSpacing(10);
    allowed->addLayout(allowedSlot_);

    QVBoxLayout* reply = addSettingsSection(column, replyCaption_, 11);
    reply->addWidget(replySummary_);
    reply->addWidget(replyFullText_);
    column->addStretch();

    connect(banner_, &TelegramStatusBanner::disconnectClicked, this, &SettingsTelegramTab::disconnectBot);
    // A retry from the banner may run with the field empty; connectBot then keeps the stored
    // token.
    connect(banner_, &TelegramStatusBanner::retryClicked, this, [this] { connectBot(true); });
    connect(tokenField_, &QLineEdit::textChanged, this,
            [this](const QString& text) { connect_->setEnabled(!text.isEmpty()); });
    connect(showToken_, &QAbstractButton::clicked, this, [this] { showTokenAs(!showsToken_); });
    connect(connect_, &QAbstractButton::clicked, this, [this] { connectBot(false); });
    connect(testButton_, &QAbstractButton::clicked, this, &SettingsTelegramTab::checkConnection);
    // The switches are read above, before these connections, so showing the tab writes nothing.
    connect(replySummary_, &LPSwitchRow::toggled, this,
            [this](bool on) { services_.settings.setTelegramReplySummary(on); });
    connect(replyFullText_, &LPSwitchRow::toggled, this,
            [this](bool on) { services_.settings.setTelegramReplyFullText(on); });
    connect(&model_, &AppModel::telegramStateChanged, this, &SettingsTelegramTab::redraw);
    connect(&model_, &AppModel::telegramPendingChanged, this, &SettingsTelegramTab::redraw);
    connect(&services_.localizer, &Localizer::languageChanged, this, &SettingsTelegramTab::retext);

    // Disabled at first because the field starts empty and textChanged has not yet fired.
    connect_->setEnabled(false);
    // retext ends in redraw, so this call also draws the banner, the check row and the chat lists
    // for the first time.
    retext();
}

void SettingsTelegramTab::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Each showing asks the model to refresh its Telegram state; any change it reports arrives
    // through the signals wired to redraw.
    model_.refreshTelegram();
}

void SettingsTelegramTab::connectBot(bool retry) {
    const QString typed = tokenField_->text();
    // A retry with nothing typed restarts the bot with the token it has:
    // storing the empty field would delete that token.
    std::optional<std::string> token;
    // Example: a banner retry with an empty field passes no token; a retry or a Connect click with
    // text typed passes that text to be stored.
    if (!(retry && typed.isEmpty())) token = typed.toStdString();
    // On failure the field keeps the typed token and the error line appears.
    if (!connectTelegramBot(services_.settings, services_.bot, model_, token)) {
        tokenError_->show();
        return;
    }
    // A retry without a token leaves the error line as it was, since nothing was written.
    if (token) tokenError_->hide();
    // The field empties only after the token is kept: a failed write leaves it for another try.
    tokenField_->clear();
    redraw();
}

void SettingsTelegramTab::disconnectBot() {
    disconnectTelegramBot(services_.settings, services_.bot, model_);
    redraw();
}

void SettingsTelegramTab::checkConnection() {
    isChecking_ = true;
    // Clearing the last result hides it while the new send is under way.
    checkResult_.reset();
    redrawCheck();
    // The send may end before this call returns (no owner), or after the tab is gone.
    QPointer<SettingsTelegramTab> tab(this);
    Localizer& localizer = services_.localizer;
    // The localizer is captured by reference rather than reached through the tab, and the tab is
    // touched only after the QPointer check.
    services_.bot.sendTestMessage([tab, &localizer](std::optional<TelegramError> error) {
        if (!tab) return;
        tab->isChecking_ = false;
        // A failed send shows the error's own text in the error colour; a success shows a note in
        // the usual ink.
        if (error)
            tab->checkResult_ = CheckResult{QString::fromUtf8(error->what()), false};
        else
            tab->checkResult_ = CheckResult{
                localizer.text("Дошло — проверьте чат с ботом.", "Sent — check the chat with your bot."), true};
        tab->redrawCheck();
    });
}

void SettingsTelegramTab::removeChat(int64_t chatID) {
    Settings& settings = services_.settings;
    // The list is copied, every entry equal to chatID is erased, and the whole list is written
    // back; an id not in the list leaves it unchanged.
    std::vector<int64_t> chats = settings.telegramAllowedChats();
    std::erase(chats, chatID);
    settings.setTelegramAllowedChats(chats);
    // redraw rebuilds the allowed list, including the widget whose button asked for this removal;
    // discardPart defers that widget's deletion.
    model_.refreshTelegram();
    redraw();
}

void SettingsTelegramTab::showTokenAs(bool clear) {
    showsToken_ = clear;
    tokenField_->setEchoMode(clear ? QLineEdit::Normal : QLineEdit::Password);
    const bool stored = services_.settings.telegramToken().has_value();
    // While hidden with a token stored, the field shows the masked placeholder; shown in clear, or
    // with no token, it shows the sample token format.
    tokenField_->setPlaceholderText(!clear && stored ? storedTokenPlaceholder : tokenPlaceholder);
    showToken_->setText(clear ? services_.localizer.text("Скрыть", "Hide")
                              : services_.localizer.text("Показать", "Show"));
}

void SettingsTelegramTab::retext() {
    const Localizer& localizer = services_.localizer;
    const auto tr = [&](const char* russian, const char* english) { return localizer.text(russian, english); };
    tokenCaption_->setCaption(tr("Токен", "Token"));
    connect_->setText(tr("Подключить", "Connect"));
    tokenError_->setText(tr("Не удалось записать файл секретов — токен не сохранён.",
                            "Couldn’t write the secrets file — the token isn’t saved."));
    tokenNote_->setText(tr("Хранится в зашифрованном файле в папке данных приложения. Получить токен — у @BotFather.",
                           "Kept in an encrypted file in the app’s data folder. Get a token from @BotFather."));
    checkCaption_->setCaption(tr("Проверка связи", "Connection check"));
    testButton_->setText(tr("Отправить тестовое сообщение", "Send a test message"));
    ownerNote_->setText(
        tr("Сначала напишите боту и отметьте себя владельцем — иначе отправлять некому.",
           "Message the bot first and mark yourself as the owner — otherwise there’s nobody to send to."));
    allowedCaption_->setCaption(tr("Кто может присылать записи", "Who can send recordings"));
    replyCaption_->setCaption(tr("Что бот присылает в ответ", "What the bot sends back"));
    replySummary_->setTitle(tr("Конспект сообщением", "Summary as a message"));
    replyFullText_->setTitle(tr("Полный текст файлом", "Full text as a file"));
    // The pending and allowed parts take their text when they are built, so they are rebuilt for
    // the new language.
    redraw();
}

void SettingsTelegramTab::redraw() {
    banner_->setState(model_.telegramState());
    // Applying the current mode again refreshes the placeholder after a token was stored or
    // removed.
    showTokenAs(showsToken_);
    redrawCheck();
    redrawPending();
    redrawAllowed();
}

void SettingsTelegramTab::redrawCheck() {
    // An owner chat id of 0 means there is no owner; with none, the test button stays disabled and
    // the note says why.
    const bool hasOwner = services_.settings.telegramOwnerChatID() != 0;
    // While a send is running the button is disabled, so a second check cannot start until the
    // first one answers.
    testButton_->setEnabled(!isChecking_ && hasOwner);
    testSpinner_->setVisible(isChecking_);
    testResult_->setVisible(checkResult_.has_value());
    if (checkResult_) {
        testResult_->setText(checkResult_->text);
        testResult_->setTextColour(checkResult_->isGood ? LP::C::inkThird : LP::C::error);
    }
    ownerNote_->setVisible(!hasOwner);
}

void SettingsTelegramTab::redrawPending() {
    discardPart(pendingSection_);
    // Reset before the early return, so no pointer to the discarded section is left when nothing
    // is waiting.
    pendingSection_ = nullptr;
    const std::vector<TelegramRequest>& pending = model_.telegramPending();
    if (pending.empty()) return;

    Localizer& localizer = services_.localizer;
    pendingSection_ = new QWidget;
    pendingSection_->setObjectName("pendingSection");
    auto* section = new QVBoxLayout(pendingSection_);
    section->setContentsMargins(0, 0, 0, 0);
    section->setSpacing(10);
    section->addWidget(new LPCaption(localizer.text("Ждут разрешения", "Waiting for approval")));
    for (size_t position = 0; position < pending.size(); ++position) {
        const TelegramRequest& request = pending[position];
        const auto index = static_cast<int64_t>(position);
        auto* card = new PendingChatCard(DemoMask::peer(request.name, request.id, index),
                                         DemoMask::chatIdText(request.id, index), localizer);
        // Each card's lambdas capture their own chat id by value, so a click acts on that chat
        // even after the list has been rebuilt.
        const int64_t chatID = request.id;
        connect(card, &PendingChatCard::allowClicked, this, [this, chatID] {
            services_.bot.allow(chatID);
            model_.refreshTelegram();
            // This redraw discards the very section that holds the clicked card; discardPart's
            // deferred deletion keeps the card alive until its click returns.
            redraw();
        });
        connect(card, &PendingChatCard::declineClicked, this, [this, chatID] {
            services_.bot.deny(chatID);
            model_.refreshTelegram();
            redraw();
        });
        section->addWidget(card);
    }
    // The section sits in its own slot above the allowed section, so it appears there only while
    // requests are waiting.
    pendingSlot_->addWidget(pendingSection_);
    // Shown now, not on the layout's next turn.
    pendingSection_->show();
}

void SettingsTelegramTab::redrawAllowed() {
    discardPart(allowedContent_);
    Settings& settings = services_.settings;
    Localizer& localizer = services_.localizer;
    // Unlike the pending part, this content is always rebuilt, with a note in place of the list
    // when no chat is allowed.
    allowedContent_ = new QWidget;
    auto* content = new QVBoxLayout(allowedContent_);
    content->setContentsMargins(0, 0, 0, 0);
    content->setSpacing(10);

    const std::vector<int64_t> chats = settings.telegramAllowedChats();
    if (chats.empty()) {
        auto* empty = note(LP::font(13), LP::C::inkThird, 7.8);
        empty->setObjectName("noAllowedChats");
        empty->setText(
            localizer.text("Пока никто. Список пополняется только так: человек пишет боту «Старт», вы разрешаете.",
                           "Nobody yet. The list grows one way only: someone messages the bot, you approve them."));
        content->addWidget(empty);
    } else {
        const int64_t owner = settings.telegramOwnerChatID();
        std::vector<AllowedChatEntry> entries;
        for (size_t position = 0; position < chats.size(); ++position) {
            const int64_t chat = chats[position];
            // The owner's entry reads as owner instead of showing its approval date, and the flag
            // is passed on to the list.
            const bool isOwner = chat == owner;
            entries.push_back(
                {chat, DemoMask::peer(settings.telegramPeerName(chat), chat, static_cast<int64_t>(position)),
                 isOwner ? localizer.text("владелец", "owner") : allowedAtText(settings, chat, localizer), isOwner});
        }
        auto* list = new AllowedChatsList(entries, localizer);
        // makeOwner goes to the bot, followed by the same refresh and redraw as the card actions.
        connect(list, &AllowedChatsList::makeOwnerClicked, this, [this](int64_t chatID) {
            services_.bot.makeOwner(chatID);
            model_.refreshTelegram();
            redraw();
        });
        connect(list, &AllowedChatsList::removeClicked, this, &SettingsTelegramTab::removeChat);
        content->addWidget(list);
        auto* handsOff = note(LP::font(12.5), LP::C::inkFourth, 6.25);
        handsOff->setText(
            localizer.text("Вручную добавить нельзя — приложение не знает чужих идентификаторов, пока их "
                           "владелец не написал сам.",
                           "You can’t add anyone by hand — the app doesn’t know someone’s id until they "
                           "message the bot themselves."));
        content->addWidget(handsOff);
    }
    allowedSlot_->addWidget(allowedContent_);
    // Shown at once, like the pending section, rather than on the layout's next pass.
    allowedContent_->show();
}

}  // namespace lorvane
