/*
 * Takes a logind inhibitor lock by calling Inhibit on the system bus and keeps the returned file
 * descriptor inside a token; the lock lasts while that descriptor stays open. A token is returned
 * even when opening the bus or the call fails, and it then holds no descriptor.
 */
#include "Platform/LogindActivity.h"

#include "Platform/Files/FileDescriptor.h"

#include <fcntl.h>
#include <systemd/sd-bus.h>

namespace platform {

namespace {

struct InhibitorToken : SystemActivity::Token {
    FileDescriptor descriptor;  // closing it lets the machine sleep again
};

}  // namespace

LogindActivity::LogindActivity(std::string who) : who_(std::move(who)) {}

std::unique_ptr<SystemActivity::Token> LogindActivity::begin(const std::string& reason) {
    auto token = std::make_unique<InhibitorToken>();
    sd_bus* bus = nullptr;
    if (sd_bus_open_system(&bus) < 0) return token;
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    if (sd_bus_call_method(bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                           "Inhibit", &error, &reply, "ssss", "idle:sleep", who_.c_str(), reason.c_str(),
                           "block") >= 0) {
        int descriptor = -1;
        // The descriptor belongs to the reply; keep a copy of our own.
        if (sd_bus_message_read(reply, "h", &descriptor) >= 0 && descriptor >= 0)
            token->descriptor = FileDescriptor(::fcntl(descriptor, F_DUPFD_CLOEXEC, 3));
    }
    // Freed after the call on every path, whether it succeeded or not.
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_flush_close_unref(bus);
    return token;
}

// Destroying the token closes its descriptor, which releases the inhibitor.
void LogindActivity::end(std::unique_ptr<Token> token) { token.reset(); }

}  // namespace platform
