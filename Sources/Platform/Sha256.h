#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

// SHA-256, the digest the program checks model files against their manifest,
// update archives and the files of a signed installation with; and the git
// object id (SHA-1 over "blob <size>\0" and the bytes) by which a model hub
// lists the small files it keeps outside its large-file store.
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

// The git blob id of the `size` bytes read from `descriptor` from where it
// stands, as 40 lower-case hexadecimal digits. A file that ends before `size`
// bytes, or goes on past them, gives the id of what was read, which then
// cannot match. A failed read throws PosixError.
std::string gitBlobIdHexOfFile(int descriptor, std::uint64_t size, std::span<char> buffer);

}  // namespace platform
