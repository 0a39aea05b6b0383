#pragma once

#include "LorvaneCore/Telegram/TelegramBot.h"
#include "LorvaneCore/Telegram/TelegramError.h"
#include "Platform/Concurrency/MainQueue.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Concurrency/TaskPool.h"
#include "Platform/LocalizedDescription.h"

#include <exception>
#include <type_traits>

namespace lorvane {

// One run of the bot, from start to stop: its client, its stop source and the
// task its long polls and pauses run on.
struct TelegramBot::Run {
    std::shared_ptr<const TelegramClient> client;
    std::stop_source stop;
    std::shared_ptr<platform::Task> task;
    std::string userName;
    std::int64_t offset = 0;
    int failures = 0;
};

// A Bot API call's outcome: its value, or the failure (anything else thrown
// counts as a transport failure).
template <class Value>
struct TelegramOutcome {
    std::optional<Value> value;
    std::optional<TelegramError> error;
};

template <class Call>
auto telegramOutcome(Call call) -> TelegramOutcome<decltype(call())> {
    try {
        return {std::optional<decltype(call())>(call()), std::nullopt};
    } catch (const TelegramError& error) {
        return {std::nullopt, error};
    } catch (const std::exception& error) {
        return {std::nullopt, TelegramError::transport(platform::localizedDescription(error))};
    }
}

template <class Work, class Then>
void TelegramBot::inBackground(Work work, Then then) {
    auto client = client_;
    if (!client) return;
    std::stop_token stop = run_ ? run_->stop.get_token() : std::stop_token{};
    std::weak_ptr<TelegramBot> weak = weak_from_this();
    platform::TaskPool::shared().post([weak, client, stop, work, then](std::stop_token) mutable {
        if constexpr (std::is_void_v<decltype(work(*client, stop))>) {
            work(*client, stop);
            platform::postToMain([weak, then]() mutable {
                if (!weak.lock()) return;
                if constexpr (std::is_constructible_v<bool, Then>) {
                    if (!static_cast<bool>(then)) return;
                }
                then();
            });
        } else {
            auto result = work(*client, stop);
            platform::postToMain([weak, then, result]() mutable {
                if (weak.lock()) then(std::move(result));
            });
        }
    });
}

}  // namespace lorvane
