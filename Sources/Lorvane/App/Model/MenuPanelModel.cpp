/*
 * Implements the panel model's setters and action triggers. Scalar and optional values go through
 * assignChanged, which compares before storing. The fraction uses sameFraction so that NaN matches
 * NaN. Rows, requests and actions are stored and signalled on every write. Each trigger runs its
 * stored callable if one is set, and otherwise does nothing.
 */
#include "Lorvane/App/Model/MenuPanelModel.h"

#include "Lorvane/App/Model/Localizer.h"

#include <cmath>

namespace lorvane {

namespace {

// Stores the value and notifies only when it differs from the stored one.
template <typename Value, typename Signal>
void assignChanged(MenuPanelModel* model, Value& stored, Value value, Signal changed) {
    // Uses Value's own ==. For note, nullopt and an empty string therefore differ and do notify.
    if (stored == value) return;
    stored = std::move(value);
    // Calls the signal through a pointer to member on the model, so one template serves every
    // setter.
    emit(model->*changed)();
}

// Two fractions are the same when both are absent, both not a number, or equal.
bool sameFraction(const std::optional<double>& a, const std::optional<double>& b) {
    if (a.has_value() != b.has_value()) return false;
    // Plain == is false for NaN against itself, so each repeated NaN would notify. Here two NaNs,
    // or two absents, count as the same, while 0.5 against absent does not.
    return !a || *a == *b || (std::isnan(*a) && std::isnan(*b));
}

// Actions always notify, even when the same one is set again.
template <typename Action>
void replaceAction(MenuPanelModel* model, Action& stored, Action action) {
    // No comparison is possible here because std::function has no equality.
    stored = std::move(action);
    emit model->actionsChanged();
}

void run(const MenuPanelModel::Action& action) {
    // The emptiness check keeps an unset action from throwing bad_function_call.
    if (action) action();
}

}  // namespace

MenuPanelModel::MenuPanelModel(const Localizer& localizer, QObject* parent)
    : QObject(parent), headline_(localizer.text("Очередь пуста", "Queue is empty")) {}

void MenuPanelModel::setHeadline(const QString& headline) {
    assignChanged(this, headline_, headline, &MenuPanelModel::headlineChanged);
}

void MenuPanelModel::setHiddenRows(int count) {
    assignChanged(this, hiddenRows_, count, &MenuPanelModel::hiddenRowsChanged);
}

void MenuPanelModel::setNote(std::optional<QString> note) {
    assignChanged(this, note_, std::move(note), &MenuPanelModel::noteChanged);
}

void MenuPanelModel::setNoteFraction(std::optional<double> fraction) {
    if (sameFraction(noteFraction_, fraction)) return;
    noteFraction_ = fraction;
    emit noteFractionChanged();
}

void MenuPanelModel::setNoteIsFailure(bool failure) {
    assignChanged(this, noteIsFailure_, failure, &MenuPanelModel::noteIsFailureChanged);
}

void MenuPanelModel::setRows(std::vector<Row> rows) {
    // No equality check here, so equal rows still emit rowsChanged.
    rows_ = std::move(rows);
    emit rowsChanged();
}

void MenuPanelModel::setTelegramRequests(std::vector<TelegramRequest> requests) {
    telegramRequests_ = std::move(requests);
    emit telegramRequestsChanged();
}

void MenuPanelModel::setOnPickFiles(Action action) { replaceAction(this, onPickFiles_, std::move(action)); }

void MenuPanelModel::setOnOpenLibrary(Action action) { replaceAction(this, onOpenLibrary_, std::move(action)); }

void MenuPanelModel::setOnOpenSettings(Action action) { replaceAction(this, onOpenSettings_, std::move(action)); }

void MenuPanelModel::setOnRetry(Action action) { replaceAction(this, onRetry_, std::move(action)); }

void MenuPanelModel::setOnAllow(AllowAction action) { replaceAction(this, onAllow_, std::move(action)); }

void MenuPanelModel::setOnQuit(Action action) { replaceAction(this, onQuit_, std::move(action)); }

void MenuPanelModel::setOnDismiss(Action action) { replaceAction(this, onDismiss_, std::move(action)); }

void MenuPanelModel::pickFiles() const { run(onPickFiles_); }
void MenuPanelModel::openLibrary() const { run(onOpenLibrary_); }
void MenuPanelModel::openSettings() const { run(onOpenSettings_); }
void MenuPanelModel::retry() const { run(onRetry_); }
void MenuPanelModel::quit() const { run(onQuit_); }
void MenuPanelModel::dismiss() const { run(onDismiss_); }

// Same empty check as run(), but this callable takes the chat id, which is passed on unchanged.
void MenuPanelModel::allow(int64_t chatID) const {
    if (onAllow_) onAllow_(chatID);
}

}  // namespace lorvane
