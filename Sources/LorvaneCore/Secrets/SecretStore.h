#pragma once

#include "LorvaneCore/Secrets/SecretAccount.h"
#include "Platform/Files/PrivateFiles.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lorvane {

// The enciphered secrets file (for the program <application support>/secrets.dat): "LVN1", a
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

    // Where this machine's identifier comes from: the first line of the first of
    // `machineIdentifierFiles` that gives a non-empty one.
    explicit SecretStore(std::filesystem::path file,
                         std::vector<std::filesystem::path> machineIdentifierFiles = systemMachineIdentifierFiles());

    // The process's one store: <application support>/secrets.dat, keyed with the
    // system's machine identifier.
    static SecretStore& shared();
    // /etc/machine-id, then /var/lib/dbus/machine-id.
    static std::vector<std::filesystem::path> systemMachineIdentifierFiles();

    // The value stored for the account, or none.
    std::optional<std::string> read(const std::string& account) const;
    // Stores the value (replacing an earlier one) and saves; false when the save failed.
    bool write(const std::string& value, const std::string& account) const;
    // Removes the account; true without writing when it held no value.
    bool deleteAccount(const std::string& account) const;

    // The whole map: empty when the file is missing, unrecognised, does not
    // decipher here or holds no JSON object of strings.
    Secrets loadAll() const;
    // Replaces the file with one holding exactly `secrets`, making its folder
    // (0700) when missing. Refuses (false) when a file exists that cannot be
    // read, so a secret that is there is never lost to a read error. The first
    // save in the file's folder removes the file's own hidden temporary
    // siblings that saves killed mid-write left over an hour ago.
    bool saveAll(const Secrets& secrets) const;

    // The secrets file; computing it creates nothing.
    const std::filesystem::path& fileURL() const { return file_; }

    // This machine's identifier, or a fixed fallback (with a log line) when no
    // source gives one.
    std::string hardwareIdentifier() const;

private:
    // The key of this machine and user for a file's salt.
    std::string machineKey(std::string_view salt) const;

    const std::filesystem::path file_;
    const std::vector<std::filesystem::path> machineIdentifierFiles_;
    mutable platform::StaleTemporarySiblingSweep staleSiblings_;
};

}  // namespace lorvane
