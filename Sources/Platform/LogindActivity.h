#pragma once

#include "Platform/SystemActivity.h"

namespace platform {

// The system activity on Linux: an "idle:sleep" block inhibitor from
// systemd-logind over the system bus, held as the descriptor logind hands out
// until end(). Without a bus or logind (a container) it holds nothing and says
// nothing.
class LogindActivity : public SystemActivity {
public:
    // `who` names the program in logind's list of inhibitors.
    explicit LogindActivity(std::string who = "Lorvane");
    std::unique_ptr<Token> begin(const std::string& reason) override;
    void end(std::unique_ptr<Token> token) override;

private:
    std::string who_;
};

}  // namespace platform
