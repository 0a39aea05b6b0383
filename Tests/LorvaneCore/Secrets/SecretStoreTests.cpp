/*
 * Checks the encrypted secret store against an independent reading of its file. The layout is a
 * 4-byte magic, a 32-byte salt, a 12-byte nonce, the AES-256-GCM ciphertext of the JSON map and a
 * 16-byte tag. The key comes from HKDF-SHA256 over the machine identifier, user name and uid. The
 * fixture points the store at a temporary data folder and at a machine-id file it controls, and
 * makes a new SecretStore for each call so every check goes back to the file on disk. Other tests
 * cover rejected files, refused saves and their log lines, the file mode watched through inotify,
 * stale temporary siblings and the process-wide shared store.
 */
#include "LorvaneCore/Log/Logger.h"
#include "LorvaneCore/Secrets/SecretCipher.h"
#include "LorvaneCore/Secrets/SecretStore.h"
#include "LorvaneCore/Shared/ApplicationFolders.h"
#include "Support/FreshProcess.h"
#include "Support/TestEnvironment.h"

#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <poll.h>
#include <pwd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace lorvane;
using lorvane::testing::fileMode;
using lorvane::testing::readFile;
using lorvane::testing::TemporaryFolder;
using lorvane::testing::writeFile;
namespace fs = std::filesystem;

namespace {

// The exact log lines; tests compare them whole or as prefixes of longer messages.
const std::string UNRECOGNISED = "Секреты: файл не распознан, начинаем с пустого";
const std::string UNDECIPHERABLE = "Секреты: файл не расшифровывается на этой машине";
const std::string SAVE_FAILED = "Секреты: не удалось записать файл — ";
const std::string NO_MACHINE_ID = "Секреты: идентификатор машины недоступен";

class SecretStoreTest : public ::testing::Test {
protected:
    // Every test starts with the same machine identifier; useMachine switches it to make a file
    // that belongs to another machine.
    void SetUp() override { useMachine("4f1c0b6e9a8d4e2f8b7a6c5d4e3f2a1b"); }

    // Makes the store see a machine with this identifier.
    void useMachine(const std::string& identifier) {
        // Kept so keyMaterial can rebuild the store's key without asking the store.
        machineIdentifier_ = identifier;
        // Written with a trailing newline. The first test's independent key uses the bare
        // identifier, so the store must read it without that newline.
        writeFile(machineFolder_ / "machine-id", identifier + "\n");
    }

    // A store over this test's file, reading the machine identifier from `machineFiles_`.
    SecretStore store() const { return SecretStore(dataFolder_.path() / "Lorvane" / "secrets.dat", machineFiles_); }

    // Raw file bytes, so tests can slice out salt, nonce and tag or write back altered copies.
    std::string fileBytes() const { return readFile(store().fileURL()); }

    // The key material assembled independently of the store.
    std::string keyMaterial() const {
        // Fields are joined with the 0x1f separator: identifier, login name from the password
        // database, then numeric uid. For example, "abc", user "u" and uid 1000 give
        // "abc\x1fu\x1f1000".
        return machineIdentifier_ + "\x1f" + ::getpwuid(::getuid())->pw_name + "\x1f" + std::to_string(::getuid());
    }

    TemporaryFolder dataFolder_;
    TemporaryFolder machineFolder_;
    // Candidate identifier files, in order; the fallback test replaces this list with one absent
    // file and one blank file.
    std::vector<fs::path> machineFiles_{machineFolder_.path() / "machine-id"};
    std::string machineIdentifier_;
};

// HKDF-SHA256 and AES-256-GCM through OpenSSL's one-shot interfaces, not the store's code.
std::string independentHKDF(const std::string& material, const std::string& salt) {
    // The info label must match the store's byte for byte, or the derived key differs and opening
    // fails.
    const std::string info = "quarto-vault-label-v9";
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr);
    // 32 bytes, the key length AES-256 needs.
    unsigned char key[32];
    size_t length = sizeof key;
    // EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions returning
    // void.
    EXPECT_EQ(EVP_PKEY_derive_init(context), 1);
    EXPECT_EQ(EVP_PKEY_CTX_set_hkdf_md(context, EVP_sha256()), 1);
    EXPECT_EQ(EVP_PKEY_CTX_set1_hkdf_salt(context, reinterpret_cast<const unsigned char*>(salt.data()), salt.size()),
              1);
    EXPECT_EQ(
        EVP_PKEY_CTX_set1_hkdf_key(context, reinterpret_cast<const unsigned char*>(material.data()), material.size()),
        1);
    EXPECT_EQ(EVP_PKEY_CTX_add1_hkdf_info(context, reinterpret_cast<const unsigned char*>(info.data()), info.size()),
              1);
    EXPECT_EQ(EVP_PKEY_derive(context, key, &length), 1);
    EVP_PKEY_CTX_free(context);
    return std::string(reinterpret_cast<char*>(key), length);
}

// Slices the file by the layout: the nonce at bytes 36–47, the ciphertext from 48 up to the last
// 16 bytes, and the tag last. Callers pass only files at least 64 bytes long, or the length
// arithmetic goes wrong. Returns nullopt when the tag does not verify.
std::optional<std::string> independentOpen(const std::string& file, const std::string& key) {
    const std::string nonce = file.substr(36, 12);
    const std::string ciphertext = file.substr(48, file.size() - 48 - 16);
    std::string tag = file.substr(file.size() - 16);
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    std::string plain(ciphertext.size(), '\0');
    int length = 0, finalLength = 0;
    EVP_DecryptInit_ex(context, EVP_aes_256_gcm(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                       reinterpret_cast<const unsigned char*>(nonce.data()));
    EVP_DecryptUpdate(context, reinterpret_cast<unsigned char*>(plain.data()), &length,
                      reinterpret_cast<const unsigned char*>(ciphertext.data()), static_cast<int>(ciphertext.size()));
    // The tag is set after decrypting the data but before Final, which is where GCM checks it.
    EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_TAG, 16, tag.data());
    const int opened =
        EVP_DecryptFinal_ex(context, reinterpret_cast<unsigned char*>(plain.data()) + length, &finalLength);
    EVP_CIPHER_CTX_free(context);
    // Final returns 1 only when the tag matches the key, nonce and ciphertext.
    if (opened != 1) return std::nullopt;
    return plain;
}

}  // namespace

// Covers exact size and magic, mode 0600, independent decryption back to the same map, lookups of
// stored and unknown accounts, no log lines, and no leftover files other than the .dat file in the
// folder.
TEST_F(SecretStoreTest, SavedFileHasTheLayoutAndDeciphersIndependently) {
    LogCapture capture;
    const SecretStore::Secrets secrets{{SecretAccount::llmAPIKey, "sk-ключ/1"},
                                       {SecretAccount::telegramToken, "123456:ABC-def"}};
    ASSERT_TRUE(store().saveAll(secrets));

    const std::string bytes = fileBytes();
    const std::string json = nlohmann::json(secrets).dump();
    // For example, a 60-byte JSON text gives a 4 + 32 + 12 + 60 + 16 = 124-byte file.
    EXPECT_EQ(bytes.size(), 4 + 32 + 12 + json.size() + 16);
    EXPECT_EQ(bytes.substr(0, 4), "LVN1");
    EXPECT_EQ(fileMode(store().fileURL()), 0600);

    const auto plain = independentOpen(bytes, independentHKDF(keyMaterial(), bytes.substr(4, 32)));
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(nlohmann::json::parse(*plain).get<SecretStore::Secrets>(), secrets);

    EXPECT_EQ(store().read(SecretAccount::telegramToken), "123456:ABC-def");
    EXPECT_EQ(store().read("other"), std::nullopt);
    EXPECT_TRUE(capture.messages().empty());
    for (const fs::directory_entry& entry : fs::directory_iterator(store().fileURL().parent_path()))
        EXPECT_EQ(entry.path().extension(), ".dat") << entry.path();
}

// Each save draws a fresh salt and nonce, yet an older file still loads, because both values
// travel in the file itself.
TEST_F(SecretStoreTest, EverySaveDrawsNewSaltAndNonceAndReadsBackEqual) {
    const SecretStore::Secrets secrets{{SecretAccount::llmAPIKey, "key"}};
    ASSERT_TRUE(store().saveAll(secrets));
    const std::string first = fileBytes();
    ASSERT_TRUE(store().saveAll(secrets));
    const std::string second = fileBytes();
    EXPECT_NE(first.substr(4, 32), second.substr(4, 32));
    EXPECT_NE(first.substr(36, 12), second.substr(36, 12));
    EXPECT_EQ(store().loadAll(), secrets);
    writeFile(store().fileURL(), first);
    EXPECT_EQ(store().loadAll(), secrets);
}

// The file is created owner-only: its mode is never widened nor narrowed after
// creation (no attribute change is ever seen), even under a permissive umask.
TEST_F(SecretStoreTest, FileIsPrivateFromTheMomentItExists) {
    // The first save creates the folder, so that the watch can be placed on it.
    ASSERT_TRUE(store().saveAll({{SecretAccount::llmAPIKey, "first"}}));
    const fs::path folder = store().fileURL().parent_path();
    const int watcher = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watcher, 0);
    ASSERT_GE(::inotify_add_watch(watcher, folder.c_str(), IN_CREATE | IN_ATTRIB | IN_MOVED_TO), 0);
    // With a zero umask, a file created with default permissions would be readable by others, and
    // any later chmod would show up as IN_ATTRIB.
    const mode_t previousMask = ::umask(0);
    const bool saved = store().write("second", SecretAccount::telegramToken);
    ::umask(previousMask);
    ASSERT_TRUE(saved);

    alignas(inotify_event) char buffer[8192];
    // The descriptor is non-blocking, so one read returns the events already queued from the save.
    const ssize_t length = ::read(watcher, buffer, sizeof buffer);
    ::close(watcher);
    ASSERT_GT(length, 0);
    int created = 0, movedIn = 0;
    // Each event is a fixed header followed by `len` bytes of name, so the offset advances by
    // both.
    for (ssize_t offset = 0; offset < length;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
        const std::string name = event->len ? event->name : "";
        EXPECT_FALSE(event->mask & IN_ATTRIB) << "mode changed after creation on " << name;
        if (event->mask & IN_CREATE) {
            ++created;
            // The new content goes into a temporary ".secrets.dat." sibling first and is then
            // renamed into place: one create and one move in.
            EXPECT_EQ(name.rfind(".secrets.dat.", 0), 0u) << name;
        }
        if (event->mask & IN_MOVED_TO) {
            ++movedIn;
            EXPECT_EQ(name, "secrets.dat");
        }
        offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
    EXPECT_EQ(created, 1);
    EXPECT_EQ(movedIn, 1);
    EXPECT_EQ(fileMode(store().fileURL()), 0600);
}

// A file holding only magic and salt, one with the wrong magic, and one holding only the magic are
// all treated as unrecognised: they read empty and log one line each.
TEST_F(SecretStoreTest, UnrecognisedFilesReadEmpty) {
    ASSERT_TRUE(store().saveAll({{SecretAccount::llmAPIKey, "key"}}));
    const std::string valid = fileBytes();
    std::string wrongMagic = valid;
    wrongMagic[0] = 'X';
    for (const std::string& bytes : {valid.substr(0, 36), wrongMagic, std::string("LVN1")}) {
        writeFile(store().fileURL(), bytes);
        LogCapture capture;
        EXPECT_TRUE(store().loadAll().empty());
        EXPECT_EQ(capture.messages(), std::vector<std::string>{UNRECOGNISED});
    }
}

TEST_F(SecretStoreTest, TamperedOrForeignFilesDoNotDecipherAndTheNextSaveStartsOver) {
    ASSERT_TRUE(store().saveAll({{SecretAccount::llmAPIKey, "key"}, {SecretAccount::telegramToken, "old"}}));
    const std::string valid = fileBytes();
    std::string flippedCiphertext = valid, flippedTag = valid;
    // Byte 50 lies inside the ciphertext, after the 48 bytes of magic, salt and nonce; the last
    // byte belongs to the tag.
    flippedCiphertext[50] ^= 0x01;
    flippedTag[valid.size() - 1] ^= 0x80;

    useMachine("another-machine");
    ASSERT_TRUE(store().saveAll({{SecretAccount::llmAPIKey, "foreign"}}));
    const std::string foreign = fileBytes();
    useMachine("4f1c0b6e9a8d4e2f8b7a6c5d4e3f2a1b");

    // Leaves 20 bytes after the salt, fewer than the 28 that the nonce and tag alone take.
    const std::string boxTooShort = valid.substr(0, 36 + 20);
    for (const std::string& bytes : {flippedCiphertext, flippedTag, foreign, boxTooShort}) {
        writeFile(store().fileURL(), bytes);
        LogCapture capture;
        EXPECT_EQ(store().read(SecretAccount::llmAPIKey), std::nullopt);
        EXPECT_EQ(capture.messages(), std::vector<std::string>{UNDECIPHERABLE});
    }

    // Saving over an undecipherable file does not keep the old secrets, since they cannot be read;
    // the file ends up holding only the new token.
    writeFile(store().fileURL(), flippedTag);
    ASSERT_TRUE(store().write("new-token", SecretAccount::telegramToken));
    EXPECT_EQ(store().loadAll(), (SecretStore::Secrets{{SecretAccount::telegramToken, "new-token"}}));
}

// Builds the file by hand from the magic, a fixed salt and seal's output under the key derived
// from that salt. The content decrypts correctly, but it is not an object of strings, so the store
// reads it as empty without logging.
TEST_F(SecretStoreTest, PlaintextThatIsNoObjectOfStringsReadsEmptyWithoutALogLine) {
    for (const char* plain : {"not json", "[\"a\"]", "{\"llm-api-key\": 5}"}) {
        const std::string salt(32, '\x07');
        const std::string key = independentHKDF(keyMaterial(), salt);
        writeFile(store().fileURL(), "LVN1" + salt + secretcipher::seal(plain, key));
        LogCapture capture;
        EXPECT_TRUE(store().loadAll().empty()) << plain;
        EXPECT_TRUE(capture.messages().empty()) << plain;
    }
}

// Deleting an absent account rewrites nothing, so the bytes, salt included, stay identical.
// Deleting a stored account rewrites the file without it. When no file exists, reading gives
// nullopt and deleting succeeds without creating a file or logging.
TEST_F(SecretStoreTest, DeletingRemovesOnlyThatAccountAndAnAbsentOneWritesNothing) {
    ASSERT_TRUE(store().write("key", SecretAccount::llmAPIKey));
    ASSERT_TRUE(store().write("token", SecretAccount::telegramToken));
    const std::string before = fileBytes();
    EXPECT_TRUE(store().deleteAccount("never-stored"));
    EXPECT_EQ(fileBytes(), before);

    EXPECT_TRUE(store().deleteAccount(SecretAccount::llmAPIKey));
    EXPECT_EQ(store().loadAll(), (SecretStore::Secrets{{SecretAccount::telegramToken, "token"}}));

    fs::remove(store().fileURL());
    LogCapture capture;
    EXPECT_EQ(store().read(SecretAccount::telegramToken), std::nullopt);
    EXPECT_TRUE(store().deleteAccount(SecretAccount::telegramToken));
    EXPECT_FALSE(fs::exists(store().fileURL()));
    EXPECT_TRUE(capture.messages().empty());
}

// A file that is there but cannot be read may hold the other secret: saving
// refuses instead of replacing it with a file that lost it.
TEST_F(SecretStoreTest, SaveRefusesWhenTheExistingFileCannotBeRead) {
    // The link points to itself, so opening it fails with a loop error.
    fs::create_directories(store().fileURL().parent_path());
    fs::create_symlink("secrets.dat", store().fileURL());  // ELOOP, also for root
    LogCapture capture;
    // Both save paths refuse and log rather than replace a file they could not read, and the link
    // is left as it was.
    EXPECT_FALSE(store().write("token", SecretAccount::telegramToken));
    EXPECT_FALSE(store().saveAll({{SecretAccount::llmAPIKey, "key"}}));
    EXPECT_TRUE(fs::is_symlink(store().fileURL()));
    EXPECT_EQ(fs::read_symlink(store().fileURL()), "secrets.dat");
    const auto messages = capture.messages();
    ASSERT_EQ(messages.size(), 2u);
    for (const std::string& message : messages) {
        EXPECT_EQ(message.rfind(SAVE_FAILED, 0), 0u) << message;
        EXPECT_NE(message.find("symbolic links"), std::string::npos) << message;
        // The message names the cause but not the folder path.
        EXPECT_EQ(message.find(store().fileURL().parent_path().string()), std::string::npos) << message;
    }
}

TEST_F(SecretStoreTest, SaveFailsWithTheLogLineWhenTheDataFolderCannotBeMade) {
    // A file stands where the data folder belongs, so the folder cannot be made and the save fails
    // with one log line.
    fs::create_directories(store().fileURL().parent_path().parent_path());
    writeFile(store().fileURL().parent_path(), "a file where the folder belongs");
    LogCapture capture;
    EXPECT_FALSE(store().saveAll({{SecretAccount::llmAPIKey, "key"}}));
    ASSERT_EQ(capture.messages().size(), 1u);
    EXPECT_EQ(capture.messages()[0].rfind(SAVE_FAILED, 0), 0u);
}

TEST_F(SecretStoreTest, MissingMachineIdentifierUsesTheFallbackAndSaysSoEachTime) {
    // An absent file and a whitespace-only one both count as no identifier, so the store falls
    // back to a fixed name.
    machineFiles_ = {machineFolder_ / "absent", machineFolder_ / "empty"};
    writeFile(machineFolder_ / "empty", " \n");
    LogCapture capture;
    EXPECT_EQ(store().hardwareIdentifier(), "без-номерка-машины");
    ASSERT_TRUE(store().write("key", SecretAccount::llmAPIKey));
    EXPECT_EQ(store().read(SecretAccount::llmAPIKey), "key");
    // One line for the direct call, one for the save and one for the read (the
    // first load finds no file and derives no key).
    EXPECT_EQ(capture.messages(), std::vector<std::string>(3, NO_MACHINE_ID));

    // Rebuilding the key material with the fallback name must open the saved file.
    machineIdentifier_ = "без-номерка-машины";
    const std::string bytes = fileBytes();
    EXPECT_TRUE(independentOpen(bytes, independentHKDF(keyMaterial(), bytes.substr(4, 32))).has_value());
}

// Only this file's own temporary siblings older than an hour are removed; a fresh sibling and
// another file's sibling stay.
TEST_F(SecretStoreTest, SavingRemovesTheFilesOwnStaleTemporarySiblings) {
    const fs::path folder = store().fileURL().parent_path();
    const std::string stale = ".secrets.dat.C0FFEE00.tmp";
    const std::string fresh = ".secrets.dat.0BADF00D.tmp";
    const std::string other = ".settings.json.C0FFEE00.tmp";
    for (const std::string& name : {stale, fresh, other}) writeFile(folder / name, "LVN1");
    // Two hours back, past the one-hour limit.
    lorvane::testing::backdate(folder / stale, std::chrono::hours(2));
    lorvane::testing::backdate(folder / other, std::chrono::hours(2));
    ASSERT_TRUE(store().write("value", "account"));
    EXPECT_FALSE(fs::exists(folder / stale));
    EXPECT_TRUE(fs::exists(folder / fresh)) << "younger than an hour";
    EXPECT_TRUE(fs::exists(folder / other)) << "another file's sibling";
    EXPECT_EQ(store().read("account"), "value");
}

// The shared store is one instance per process; running it in a fresh process makes its folder
// follow this test's home folder, and its saved file is created with mode 0600.
TEST(SecretStore, TheSharedStoreKeepsItsFileInTheApplicationDataFolder) {
    // The shared store is made once per process, in the HOME of the test that
    // first uses it: in a process of its own, that is this test's.
    lorvane::testing::runInFreshProcess([] {
        SecretStore& store = SecretStore::shared();
        EXPECT_EQ(&store, &SecretStore::shared());
        EXPECT_EQ(store.fileURL(), applicationSupportDirectory() / "secrets.dat");
        ASSERT_TRUE(store.write("token", SecretAccount::telegramToken));
        EXPECT_EQ(store.read(SecretAccount::telegramToken), "token");
        EXPECT_EQ(fileMode(store.fileURL()), 0600);
    });
}
