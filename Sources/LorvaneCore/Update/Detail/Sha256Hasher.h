#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace lorvane {

// SHA-256 over bytes fed in pieces; the digest as 64 lower-case hex digits.
class Sha256Hasher {
public:
    Sha256Hasher();
    ~Sha256Hasher();
    Sha256Hasher(const Sha256Hasher&) = delete;
    Sha256Hasher& operator=(const Sha256Hasher&) = delete;

    void update(std::string_view bytes);
    std::string hexDigest();  // ends the hashing

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace lorvane
