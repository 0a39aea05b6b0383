#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>

// SHA-256, the one digest the program computes: model files against their
// manifest, update archives and the files of a signed installation.
namespace platform {

// SHA-256 over bytes fed in pieces.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(std::string_view bytes);
    // 64 lower-case hexadecimal digits; ends the hashing.
    std::string hexDigest();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The digest of everything read from `descriptor`, from where it stands to
// its end, read through `buffer`, as 64 lower-case hexadecimal digits. A
// failed read throws PosixError.
std::string sha256HexOfFile(int descriptor, std::span<char> buffer);

}  // namespace platform
