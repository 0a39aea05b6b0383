#pragma once

#include "Platform/Http/DomainError.h"

#include <functional>
#include <map>
#include <optional>
#include <string>

namespace lorvane {

// The error a trapped platform exception becomes: domain
// LorvaneExceptionTrap::errorDomain, code −1, and string user info under
// descriptionKey (the reason, else the name), nameKey and reasonKey (absent
// without a reason). Its description is the descriptionKey entry.
class TrappedExceptionError : public platform::DomainError {
public:
    using UserInfo = std::map<std::string, std::string>;

    TrappedExceptionError(std::string domain, long code, UserInfo userInfo);

    const UserInfo& userInfo() const noexcept { return userInfo_; }

private:
    UserInfo userInfo_;
};

// Runs a block and hands a platform::PlatformException raised inside it back
// as an error value; every other exception passes through unchanged. No state:
// callable from any thread, the block runs once on the caller's thread and is
// not kept beyond the call.
struct LorvaneExceptionTrap {
    static constexpr const char* errorDomain = "LorvaneObjCException";
    static constexpr long errorCode = -1;
    static constexpr const char* descriptionKey = "NSLocalizedDescription";
    static constexpr const char* nameKey = "LorvaneExceptionName";
    static constexpr const char* reasonKey = "LorvaneExceptionReason";

    // True when the block ends normally (the slot is not touched); false when
    // it raised a platform exception, with the error stored in the slot when
    // one is given.
    static bool perform(const std::function<void()>& block, std::optional<TrappedExceptionError>* error = nullptr);
};

}  // namespace lorvane
