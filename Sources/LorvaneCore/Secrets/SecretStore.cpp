/*
 * Keeps a map of account names to secret strings in one encrypted file and rewrites the whole file
 * on every change. A load reads the file, checks the magic prefix and length, and takes the salt
 * that follows. It derives the key from the machine identifier, the login name and the user id
 * through HKDF with that salt, then opens the box and parses a JSON object of strings. A save
 * draws a fresh salt, derives a new key, seals the compact JSON and writes magic, salt and box in
 * one write. read, write and deleteAccount are each a full load-modify-save over the whole map,
 * and every failure becomes an empty map or false with a log line.
 */
#include "LorvaneCore/Secrets/SecretStore.h"

#include "LorvaneCore/Log/Logger.h"
#include "LorvaneCore/Secrets/SecretCipher.h"
#include "LorvaneCore/Shared/Constants.h"
#include "Platform/Files/FileContents.h"
#include "Platform/Files/Folders.h"
#include "Platform/Files/PosixError.h"
#include "Platform/Files/PrivateFiles.h"
#include "Platform/JSON/JsonStyle.h"
#include "Platform/LocalizedDescription.h"

#include <cerrno>
#include <nlohmann/json.hpp>
#include <pwd.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace lorvane {

namespace {

// The file starts with the 4-byte magic and then the 32-byte salt, so the box begins at byte 36;
// loadAll needs more than these 36 bytes.
constexpr std::string_view MAGIC = "LVN1";
constexpr size_t SALT_BYTES = 32;
constexpr size_t HEADER_BYTES = MAGIC.size() + SALT_BYTES;
// Passed as the HKDF info to deriveKey, so it enters every key: a different label gives a
// different key and no earlier file would open.
constexpr std::string_view KEY_LABEL = "quarto-vault-label-v9";
// Joins the three parts of the key material; changing it makes every stored
// file unreadable.
constexpr std::string_view KEY_MATERIAL_SEPARATOR = "\x1f";
// Used when no identifier file gives a line, so every such machine contributes the same first part
// to the key material.
constexpr const char* MACHINE_FALLBACK = "без-номерка-машины";

// None of these messages carries a value; the save message is a prefix that saveFailed completes
// with the reason.
const char* const LOG_UNRECOGNISED = "Секреты: файл не распознан, начинаем с пустого";
const char* const LOG_UNDECIPHERABLE = "Секреты: файл не расшифровывается на этой машине";
const char* const LOG_SAVE_FAILED = "Секреты: не удалось записать файл — ";
const char* const LOG_NO_MACHINE_ID = "Секреты: идентификатор машины недоступен";

// Strips the blank characters listed below from both ends, e.g. "  abc\n" gives "abc"; an
// all-blank or empty text gives "".
std::string trimmed(const std::string& text) {
    const char* blanks = " \t\r\n\v\f";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// Empty when there is no passwd entry for the real user id or it has no name; the user id still
// goes into the key material on its own.
std::string loginName() {
    const passwd* entry = ::getpwuid(::getuid());
    return entry && entry->pw_name ? entry->pw_name : "";
}

// All or nothing: a parse error, a top-level value that is not an object, or a single non-string
// value rejects the whole file, and loadAll then returns an empty map without logging.
std::optional<SecretStore::Secrets> decodeSecrets(const std::string& plain) {
    try {
        const nlohmann::json json = nlohmann::json::parse(plain);
        if (!json.is_object()) return std::nullopt;
        SecretStore::Secrets secrets;
        for (const auto& [account, value] : json.items()) {
            if (!value.is_string()) return std::nullopt;
            secrets[account] = value.get<std::string>();
        }
        return secrets;
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

// Returns false so callers can write `return saveFailed(...)` as their last step.
bool saveFailed(const std::string& reason) {
    log(LOG_SAVE_FAILED + reason);
    return false;
}

}  // namespace

// file_ is declared before staleSiblings_, so it is already set when the lambda copies its
// filename. The sweep then accepts only a target equal to the secrets file's own name.
SecretStore::SecretStore(fs::path file, std::vector<fs::path> machineIdentifierFiles)
    : file_(std::move(file)),
      machineIdentifierFiles_(std::move(machineIdentifierFiles)),
      staleSiblings_([name = file_.filename().string()](std::string_view target) { return target == name; }) {}

// Never deleted, so it is still usable during static destruction; it uses the constructor's
// default identifier files.
SecretStore& SecretStore::shared() {
    // Lives as long as the process.
    static SecretStore* store = new SecretStore(platform::folders::dataHome() / APP_SUPPORT_DIR_NAME / "secrets.dat");
    return *store;
}

// The order matters: hardwareIdentifier takes the first file that yields a non-empty line.
std::vector<fs::path> SecretStore::systemMachineIdentifierFiles() {
    return {"/etc/machine-id", "/var/lib/dbus/machine-id"};
}

// The material is identifier, separator, login name, separator, decimal user id: id "abc", login
// "ann", uid 1000 give "abc\x1fann\x1f1000". Because the salt is new on each save, each save's key
// differs even for the same user.
std::string SecretStore::machineKey(std::string_view salt) const {
    std::string material = hardwareIdentifier();
    material += KEY_MATERIAL_SEPARATOR;
    material += loginName();
    material += KEY_MATERIAL_SEPARATOR;
    material += std::to_string(::getuid());
    return secretcipher::deriveKey(material, salt, KEY_LABEL);
}

// Only the first line of each file counts, trimmed. A file that throws or has a blank first line
// passes the turn to the next one.
std::string SecretStore::hardwareIdentifier() const {
    for (const fs::path& file : machineIdentifierFiles_) {
        try {
            const std::string contents = platform::readFileContents(file);
            const std::string line = trimmed(contents.substr(0, contents.find('\n')));
            if (!line.empty()) return line;
        } catch (const std::exception&) {
            // Try the next source.
        }
    }
    log(LOG_NO_MACHINE_ID);
    return MACHINE_FALLBACK;
}

// A missing or unreadable file gives an empty map without a log line. A short or foreign file, or
// a box that does not open, gives an empty map with a log line.
SecretStore::Secrets SecretStore::loadAll() const {
    std::string contents;
    try {
        contents = platform::readFileContents(fileURL());
    } catch (const std::exception&) {
        return {};
    }
    // A file of exactly 36 bytes has a header and no box, so it counts as unrecognised.
    if (contents.size() <= HEADER_BYTES || std::string_view(contents).substr(0, MAGIC.size()) != MAGIC) {
        log(LOG_UNRECOGNISED);
        return {};
    }
    // The salt is bytes 4 to 35 and the box is everything after them.
    const std::string_view salt = std::string_view(contents).substr(MAGIC.size(), SALT_BYTES);
    const std::string_view box = std::string_view(contents).substr(HEADER_BYTES);
    std::optional<std::string> plain;
    try {
        // A CipherError is treated like a failed tag check, so a library failure also reads as an
        // undecipherable file.
        plain = secretcipher::open(box, machineKey(salt));
    } catch (const secretcipher::CipherError&) {
        plain.reset();
    }
    if (!plain) {
        log(LOG_UNDECIPHERABLE);
        return {};
    }
    return decodeSecrets(*plain).value_or(Secrets{});
}

// The steps run in a fixed order: make the folder, probe that an existing file reads, then build
// and write the new contents. A failure at any step stops the save before the file is touched.
bool SecretStore::saveAll(const Secrets& secrets) const {
    try {
        platform::createPrivateDirectories(file_.parent_path(), 0700);
    } catch (const fs::filesystem_error& error) {
        return saveFailed(error.code().message());
    }
    // A file that is there but does not read may hold a secret that this save
    // would silently drop: leave it alone.
    try {
        // Only a missing file (ENOENT) lets the save go on; any other POSIX error refuses it,
        // because the unreadable file may hold secrets this map lacks.
        platform::readFileContents(fileURL());
    } catch (const platform::PosixError& error) {
        if (error.code() != ENOENT) return saveFailed(platform::localizedDescription(error));
    }
    try {
        // A new salt on every save; seal also draws its own nonce, so two saves of the same map
        // give different bytes.
        const std::string salt = secretcipher::randomBytes(SALT_BYTES);
        nlohmann::json json = nlohmann::json::object();
        for (const auto& [account, value] : secrets) json[account] = value;
        std::string plain;
        try {
            plain = platform::json::encodeCompact(json);
        } catch (const platform::json::EncodingError&) {
            // The encoder's own message quotes the offending byte of a value.
            return saveFailed("a value is not valid UTF-8 text");
        }
        // The key is derived from the same new salt that goes into the header, so the next load
        // rebuilds this very key.
        const std::string box = secretcipher::seal(plain, machineKey(salt));
        std::string bytes;
        bytes.reserve(HEADER_BYTES + box.size());
        bytes.append(MAGIC).append(salt).append(box);
        // Created 0600 from its first byte on; never readable by others.
        staleSiblings_.beforeWriting(file_.parent_path());
        // The stale-temporary sweep runs before the write in the same folder, where the write
        // leaves its own temporary siblings.
        platform::writeFileAtomically(bytes, fileURL(), 0600);
        return true;
    } catch (const std::exception& error) {
        return saveFailed(platform::localizedDescription(error));
    }
}

// Decrypts the whole file on each call; nothing is cached here.
std::optional<std::string> SecretStore::read(const std::string& account) const {
    const Secrets secrets = loadAll();
    const auto found = secrets.find(account);
    if (found == secrets.end()) return std::nullopt;
    return found->second;
}

// Replaces any earlier value for the account and saves the whole map.
bool SecretStore::write(const std::string& value, const std::string& account) const {
    Secrets secrets = loadAll();
    secrets[account] = value;
    return saveAll(secrets);
}

// erase returns 0 when the account was absent; the file is then left untouched and the call counts
// as a success.
bool SecretStore::deleteAccount(const std::string& account) const {
    Secrets secrets = loadAll();
    if (secrets.erase(account) == 0) return true;
    return saveAll(secrets);
}

}  // namespace lorvane
