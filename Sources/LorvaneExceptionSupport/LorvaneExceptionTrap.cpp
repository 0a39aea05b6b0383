/*
 * Turns a platform::PlatformException raised by a block into a TrappedExceptionError. The error's
 * description is taken from the same user info that the error keeps.
 */
#include "LorvaneExceptionSupport/LorvaneExceptionTrap.h"

#include "Platform/PlatformException.h"

#include <utility>

namespace lorvane {

namespace {

std::string descriptionOf(const TrappedExceptionError::UserInfo& userInfo) {
    const auto entry = userInfo.find(LorvaneExceptionTrap::descriptionKey);
    // Without the key the description is empty, but perform always sets it.
    return entry == userInfo.end() ? std::string() : entry->second;
}

}  // namespace

TrappedExceptionError::TrappedExceptionError(std::string domain, long code, UserInfo userInfo)
    : platform::DomainError(std::move(domain), code, descriptionOf(userInfo)), userInfo_(std::move(userInfo)) {}

bool LorvaneExceptionTrap::perform(const std::function<void()>& block, std::optional<TrappedExceptionError>* error) {
    try {
        block();
        return true;
    } catch (const platform::PlatformException& exception) {
        if (error) {
            TrappedExceptionError::UserInfo userInfo;
            // A missing reason makes the exception's name the description.
            userInfo[descriptionKey] = exception.reason().value_or(exception.name());
            userInfo[nameKey] = exception.name();
            if (exception.reason()) userInfo[reasonKey] = *exception.reason();
            // emplace replaces any error already held in the slot.
            error->emplace(errorDomain, errorCode, std::move(userInfo));
        }
        return false;
    }
}

}  // namespace lorvane
