#pragma once

#include "LorvaneCore/Secrets/SecretAccount.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lorvane {

// The enciphered secrets file, <application support>/secrets.dat: "LVN1", a
// 32-byte salt, then an AES-256-GCM box (12-byte nonce, ciphertext, 16-byte tag)
// over a compact JSON object of account → value. The key comes from HKDF-SHA256
// over this machine's identifier, the login name and the user id, so the file
// does not open on another machine or under another account.
//
// Every call reads the file and derives the key afresh; nothing is kept in
// memory and nothing is locked (of two concurrent saves the later one wins).
// No call throws. Values never reach the log.
class SecretStore {
public:
    using Secrets = std::map<std::string, std::string>;

    // The value stored for the account, or none.
    static std::optional<std::string> read(const std::string& account);
    // Stores the value (replacing an earlier one) and saves; false when the save failed.
    static bool write(const std::string& value, const std::string& account);
    // Removes the account; true without writing when it held no value.
    static bool deleteAccount(const std::string& account);

    // The whole map: empty when the file is missing, unrecognised, does not
    // decipher here or holds no JSON object of strings.
    static Secrets loadAll();
    // Replaces the file with one holding exactly `secrets`. Refuses (false) when
    // a file exists that cannot be read, so a secret that is there is never lost
    // to a read error.
    static bool saveAll(const Secrets& secrets);

    // <application support>/secrets.dat; computing it creates nothing.
    static std::filesystem::path fileURL();

    // Where the machine identifier comes from: the first line of the first of
    // these files that gives a non-empty one. Tests point it elsewhere to make
    // a "foreign machine" file; an empty list restores the system's files.
    static void setMachineIdentifierFiles(std::vector<std::filesystem::path> files);
    static std::string hardwareIdentifier();
};

}  // namespace lorvane
