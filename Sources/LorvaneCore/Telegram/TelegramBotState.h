#pragma once

#include <string>

namespace lorvane {

// What the bot is doing, as the interface shows it. Equal when the case and
// the payload (the user name of `running`, the text of `failed`) are equal.
struct TelegramBotState {
    enum class Kind { running, failed, stopped, connecting, conflict };

    static TelegramBotState running(std::string userName) { return {Kind::running, std::move(userName)}; }
    static TelegramBotState failed(std::string text) { return {Kind::failed, std::move(text)}; }
    static TelegramBotState stopped() { return {Kind::stopped, {}}; }
    static TelegramBotState connecting() { return {Kind::connecting, {}}; }
    static TelegramBotState conflict() { return {Kind::conflict, {}}; }

    bool isRunning() const { return kind == Kind::running; }

    Kind kind = Kind::stopped;
    std::string payload;  // the user name of `running`, the text of `failed`

    friend bool operator==(const TelegramBotState&, const TelegramBotState&) = default;
};

}  // namespace lorvane
