#pragma once

#include "Platform/UUID.h"

#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace lorvane {

class Localizer;

// What the menu-bar panel shows and the actions it can trigger. The feed
// writes it; the view reads it and calls the actions. A write of `headline`,
// `hiddenRows`, `note`, `noteFraction` or `noteIsFailure` notifies only when
// the value changes; a write of `rows`, `telegramRequests` or an action always
// notifies. Lives on the GUI thread.
class MenuPanelModel : public QObject {
    Q_OBJECT

public:
    // A queue row, kept apart from the others by its id.
    struct Row {
        platform::UUID id;
        QString name;
        bool isRunning = false;
        std::optional<double> fraction;
        QString detail;
        bool isFailed = false;

        friend bool operator==(const Row&, const Row&) = default;
    };

    // A Telegram chat asking to use the bot.
    struct TelegramRequest {
        int64_t id = 0;
        QString name;

        friend bool operator==(const TelegramRequest&, const TelegramRequest&) = default;
    };

    using Action = std::function<void()>;
    using AllowAction = std::function<void(int64_t chatID)>;

    // The headline starts as the empty-queue text in the localizer's language now.
    explicit MenuPanelModel(const Localizer& localizer, QObject* parent = nullptr);

    const QString& headline() const { return headline_; }
    void setHeadline(const QString& headline);
    const std::vector<Row>& rows() const { return rows_; }
    void setRows(std::vector<Row> rows);
    int hiddenRows() const { return hiddenRows_; }
    void setHiddenRows(int count);
    const std::optional<QString>& note() const { return note_; }
    void setNote(std::optional<QString> note);
    const std::optional<double>& noteFraction() const { return noteFraction_; }
    void setNoteFraction(std::optional<double> fraction);
    bool noteIsFailure() const { return noteIsFailure_; }
    void setNoteIsFailure(bool failure);
    const std::vector<TelegramRequest>& telegramRequests() const { return telegramRequests_; }
    void setTelegramRequests(std::vector<TelegramRequest> requests);

    // The actions; each starts as one that does nothing, and an empty one set
    // later does nothing too.
    void setOnPickFiles(Action action);
    void setOnOpenLibrary(Action action);
    void setOnOpenSettings(Action action);
    void setOnRetry(Action action);
    void setOnAllow(AllowAction action);
    void setOnQuit(Action action);
    void setOnDismiss(Action action);

    void pickFiles() const;
    void openLibrary() const;
    void openSettings() const;
    void retry() const;
    void allow(int64_t chatID) const;
    void quit() const;
    void dismiss() const;

signals:
    void headlineChanged();
    void rowsChanged();
    void hiddenRowsChanged();
    void noteChanged();
    void noteFractionChanged();
    void noteIsFailureChanged();
    void telegramRequestsChanged();
    void actionsChanged();

private:
    QString headline_;
    std::vector<Row> rows_;
    int hiddenRows_ = 0;
    std::optional<QString> note_;
    std::optional<double> noteFraction_;
    bool noteIsFailure_ = false;
    std::vector<TelegramRequest> telegramRequests_;
    Action onPickFiles_;
    Action onOpenLibrary_;
    Action onOpenSettings_;
    Action onRetry_;
    AllowAction onAllow_;
    Action onQuit_;
    Action onDismiss_;
};

}  // namespace lorvane
