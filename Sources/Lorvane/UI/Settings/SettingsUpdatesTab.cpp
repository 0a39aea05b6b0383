/*
 * Builds the updates tab and keeps it in step with the update coordinator, the settings store and
 * the model. The constructor lays out the version, automatic-check, skipped-version and
 * explanation sections, wires the buttons and the switch, and ends with retext, which sets every
 * label in the current language and then calls redraw. redraw rereads everything it shows, so each
 * action and signal only needs to call it. checkNow sets checking_, swaps the check button for the
 * spinner, and clears it in the coordinator's callback, refreshing the model first.
 */
#include "Lorvane/UI/Settings/SettingsUpdatesTab.h"

#include "Lorvane/App/Model/AppModel.h"
#include "Lorvane/App/Model/Localizer.h"
#include "Lorvane/UI/Settings/SettingsSection.h"
#include "Lorvane/UI/Widgets/LP.h"
#include "Lorvane/UI/Widgets/LPButtons.h"
#include "Lorvane/UI/Widgets/LPCaption.h"
#include "Lorvane/UI/Widgets/LPCard.h"
#include "Lorvane/UI/Widgets/LPDivider.h"
#include "Lorvane/UI/Widgets/LPSpinner.h"
#include "Lorvane/UI/Widgets/LPSwitchRow.h"
#include "Lorvane/UI/Widgets/LPText.h"
#include "LorvaneCore/Settings/Settings.h"
#include "LorvaneCore/Shared/LocalDateText.h"
#include "LorvaneCore/Update/UpdateCoordinator.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QVBoxLayout>

namespace lorvane {

namespace {

// Joins the version strings with ", ", so {"1.2", "1.3"} gives "1.2, 1.3" and an empty vector
// gives an empty string.
QString joined(const std::vector<std::string>& versions) {
    QStringList texts;
    for (const std::string& version : versions) texts << QString::fromStdString(version);
    return texts.join(", ");
}

}  // namespace

SettingsUpdatesTab::SettingsUpdatesTab(AppModel& model, const SettingsServices& services, QWidget* parent)
    : QWidget(parent),
      model_(model),
      services_(services),
      versionCaption_(new LPCaption(QString())),
      version_(new LPText(QString(), LP::font(14, LP::Weight::medium), LP::C::ink)),
      state_(new LPText(QString(), LP::font(13), LP::C::inkThird)),
      checkButton_(new LPSecondaryButton(QString(), true)),
      checkSpinner_(new LPSpinner(LP::C::inkThird)),
      offer_(new LPCard(LP::C::bannerFill, LP::C::bannerEdge, 9)),
      offerText_(new LPText(QString(), LP::font(13.5), LP::C::ink)),
      updateButton_(new LPPrimaryButton(QString(), true)),
      automaticCaption_(new LPCaption(QString())),
      automatic_(new LPSwitchRow(QString(), services.settings.automaticUpdateChecks(), QString())),
      skippedSection_(new QWidget),
      skippedCaption_(new LPCaption(QString())),
      skippedList_(new LPText(QString(), LP::font(13), LP::C::inkThird)),
      showAgain_(new LPSecondaryButton(QString(), true)),
      explanationCaption_(new LPCaption(QString())),
      explanation_(new LPText(QString(), LP::font(13), LP::C::inkThird, 7.8)) {
    QVBoxLayout* column = settingsTabColumn(this, 26);

    QVBoxLayout* versionSection = addSettingsSection(column, versionCaption_, 12);
    auto* versionRow = new QHBoxLayout;
    versionRow->setSpacing(12);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(3);
    lines->addWidget(version_);
    lines->addWidget(state_);
    versionRow->addLayout(lines, 1);
    versionRow->addWidget(checkButton_, 0, Qt::AlignVCenter);
    versionRow->addWidget(checkSpinner_, 0, Qt::AlignVCenter);
    versionSection->addLayout(versionRow);
    // The offer card lays out its own text and Update button; whether it shows at all is decided
    // later in redraw.
    auto* offerRow = new QHBoxLayout(offer_);
    offerRow->setContentsMargins(15, 13, 15, 13);
    offerRow->setSpacing(12);
    offerRow->addWidget(offerText_, 1, Qt::AlignVCenter);
    offerRow->addWidget(updateButton_, 0, Qt::AlignVCenter);
    versionSection->addWidget(offer_);

    column->addWidget(new LPDivider);
    QVBoxLayout* automaticSection = addSettingsSection(column, automaticCaption_, 12);
    automaticSection->addWidget(automatic_);

    // The skipped section holds its own leading divider, so hiding it for an empty list also hides
    // that divider; the dividers added straight to the column always show.
    auto* skipped = new QVBoxLayout(skippedSection_);
    skipped->setContentsMargins(0, 0, 0, 0);
    skipped->setSpacing(26);
    skipped->addWidget(new LPDivider);
    auto* skippedParts = new QVBoxLayout;
    skippedParts->setSpacing(10);
    skippedParts->addWidget(skippedCaption_);
    skippedParts->addWidget(skippedList_);
    skippedParts->addWidget(showAgain_, 0, Qt::AlignLeft);
    skipped->addLayout(skippedParts);
    column->addWidget(skippedSection_);

    column->addWidget(new LPDivider);
    QVBoxLayout* explanationSection = addSettingsSection(column, explanationCaption_, 10);
    explanationSection->addWidget(explanation_);
    // The stretch keeps the sections at the top when the tab is taller than its contents.
    column->addStretch();

    connect(checkButton_, &QAbstractButton::clicked, this, &SettingsUpdatesTab::checkNow);
    // redraw disables this button while the model reports an install in progress, so clicks during
    // an install do not reach this call.
    connect(updateButton_, &QAbstractButton::clicked, this, [this] { model_.installUpdate(); });
    // The switch was set above, before this connection, so showing the tab writes nothing.
    connect(automatic_, &LPSwitchRow::toggled, this, [this](bool on) {
        // The setting is stored first, then the coordinator is started or stopped to match, and
        // only then does redraw reread the state.
        services_.settings.setAutomaticUpdateChecks(on);
        if (on)
            services_.updates.start();
        else
            services_.updates.stop();
        redraw();
    });
    connect(showAgain_, &QAbstractButton::clicked, this, [this] {
        // After the list is emptied, checkNow's immediate redraw reads the empty list and hides
        // the skipped section.
        services_.settings.setSkippedUpdateVersions({});
        checkNow();
    });
    // Both update signals lead to a full redraw, which rereads the offer and the install flag.
    connect(&model_, &AppModel::pendingUpdateChanged, this, &SettingsUpdatesTab::redraw);
    connect(&model_, &AppModel::isInstallingUpdateChanged, this, &SettingsUpdatesTab::redraw);
    // A change of language goes through retext, which also ends in redraw.
    connect(&services_.localizer, &Localizer::languageChanged, this, &SettingsUpdatesTab::retext);
    // The first retext also does the first redraw, so the widgets get their initial state here.
    retext();
}

void SettingsUpdatesTab::checkNow() {
    // checking_ is set before the redraw so the spinner replaces the button at once.
    checking_ = true;
    redraw();
    // The check outlives the tab; the model is refreshed either way.
    QPointer<SettingsUpdatesTab> tab(this);
    QPointer<AppModel> model(&model_);
    // The manifest in the callback is ignored. If the model is gone, the refresh is skipped. If
    // the tab is gone, the callback returns after the refresh without touching the widgets.
    services_.updates.check(true, [tab, model](const std::optional<UpdateManifest>&) {
        if (model) model->refreshUpdate();
        if (!tab) return;
        tab->checking_ = false;
        tab->redraw();
    });
}

QString SettingsUpdatesTab::stateText() const {
    const Localizer& localizer = services_.localizer;
    const UpdateCoordinator& updates = services_.updates;
    // The cases are tried in order: a failure message wins over a pending update, which wins over
    // "not checked", and only then is the date shown. A failed check therefore shows its message
    // even while an update is offered.
    if (updates.lastFailure()) return QString::fromStdString(*updates.lastFailure());
    if (model_.pendingUpdate()) return localizer.text("Есть версия новее", "A newer version is out");
    if (!updates.lastCheck()) return localizer.text("Ещё не проверяли", "Not checked yet");
    // English maps to en_US, and every other interface language maps to ru_RU.
    const char* locale = localizer.language() == InterfaceLanguage::english ? "en_US" : "ru_RU";
    const QString date = QString::fromStdString(formatLocalDateFromSkeleton(*updates.lastCheck(), locale, "dMMMMHHmm"));
    return localizer.text("Проверено ", "Checked ") + date +
           localizer.text(" — это последняя версия", " — this is the latest version");
}

void SettingsUpdatesTab::redraw() {
    const Localizer& localizer = services_.localizer;
    const UpdateCoordinator& updates = services_.updates;
    // The line is rebuilt on every redraw so its prefix follows the language.
    version_->setText(localizer.text("Лорвейн ", "Lorvane ") + QString::fromStdString(updates.currentVersion()));
    state_->setText(stateText());
    // The error colour is used exactly when stateText returns the failure message.
    state_->setTextColour(updates.lastFailure() ? LP::C::error : LP::C::inkThird);
    // The button and the spinner are never shown together, and checking_ alone decides which one
    // is visible.
    checkButton_->setVisible(!checking_);
    checkSpinner_->setVisible(checking_);

    const std::optional<PendingUpdate>& offered = model_.pendingUpdate();
    // The card is hidden when nothing is offered; its text then keeps whatever it was last set to.
    offer_->setVisible(offered.has_value());
    if (offered) {
        const QString version = QString::fromStdString(offered->version);
        // The Russian phrase puts the number last, so its suffix is empty, while English needs the
        // trailing " is available".
        offerText_->setText(localizer.text("Доступна версия ", "Version ") + version +
                            localizer.text("", " is available"));
    }
    updateButton_->setEnabled(!model_.isInstallingUpdate());

    // The list is read anew on each redraw. An empty list hides the section and empties the text.
    const std::vector<std::string> skipped = services_.settings.skippedUpdateVersions();
    skippedSection_->setVisible(!skipped.empty());
    skippedList_->setText(joined(skipped));
}

void SettingsUpdatesTab::retext() {
    const Localizer& localizer = services_.localizer;
    const auto tr = [&](const char* russian, const char* english) { return localizer.text(russian, english); };
    versionCaption_->setCaption(tr("Версия", "Version"));
    checkButton_->setText(tr("Проверить сейчас", "Check now"));
    updateButton_->setText(tr("Обновить", "Update"));
    automaticCaption_->setCaption(tr("Проверка", "Checking"));
    automatic_->setTitle(tr("Проверять обновления автоматически", "Check for updates automatically"));
    automatic_->setNote(
        tr("Раз в шесть часов приложение спрашивает у канала номер последней версии. Больше в сеть "
           "оно не ходит: распознавание работает и без интернета.",
           "Every six hours the app asks the update channel for the latest version number. That’s "
           "all it does online: recognition works without the internet."));
    skippedCaption_->setCaption(tr("Пропущенные версии", "Skipped versions"));
    showAgain_->setText(tr("Показывать снова", "Show them again"));
    explanationCaption_->setCaption(tr("Как это устроено", "How it works"));
    explanation_->setText(
        tr("Приложение скачивает архив по адресу, выведенному из номера версии, а не по ссылке из ответа сервера — "
           "подменённый ответ поэтому не уведёт загрузку на чужой хост. Перед заменой сверяются контрольная сумма и "
           "подпись: сборка, подписанная не тем ключом, не будет поставлена. Если замена не удастся, вернётся "
           "прежняя версия.",
           "The app downloads the archive from an address derived from the version number, not from a link in the "
           "server’s answer — so a tampered answer can’t send the download to someone else’s host. Both the checksum "
           "and the signature are verified before replacing anything: a build signed with the wrong key is never "
           "installed. If the replacement fails, the previous version comes back."));
    // The texts built inside redraw (the version prefix, the state line and the offer) switch
    // language only through this call.
    redraw();
}

}  // namespace lorvane
