#pragma once

#include <memory>
#include <string>

namespace platform {

// Keeps the machine from sleeping while long work runs: begin() returns a
// token, and the activity lasts until end() is given it back.
class SystemActivity {
public:
    struct Token {
        virtual ~Token() = default;
    };

    virtual ~SystemActivity() = default;
    virtual std::unique_ptr<Token> begin(const std::string& reason) = 0;
    virtual void end(std::unique_ptr<Token> token) = 0;
};

}  // namespace platform
