#pragma once

#include "Platform/Defaults/DefaultsValue.h"
#include "Platform/Files/PrivateFiles.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace platform {

// The user defaults: one JSON file per domain in a folder
// (${XDG_CONFIG_HOME:-~/.config}/Lorvane/defaults/<domain>.json for the standard
// store). Values keep their kind. A lookup asks the store's own domain first,
// then the registration domain (defaults registered in memory, never written).
// Every change is written at once, atomically, mode 0600, in a 0700 folder.
//
// A file that cannot be read (a named pipe, a device or a folder in its place
// included, which are never opened for a blocking read), that is not JSON, that
// is nested deeper than platform::maximumJsonNesting or whose top level is not
// a dictionary reads as an empty domain (reported once) and is left alone
// until a change is written; it is then kept beside as "<domain>.corrupt".
// A stored date beyond the clock's range reads as the nearest date inside it.
// Writing first removes the hidden temporary siblings that writers killed
// mid-write left in the folder over an hour ago.
// All calls are safe from any thread.
class UserDefaults {
public:
    UserDefaults(std::string domain, std::filesystem::path folder);

    // The program's store: domain "com.quarnesh.lorvane" in the standard folder,
    // made on first use and kept for the life of the process (each test process
    // has its own HOME, so tests never share it).
    static UserDefaults& standard();

    const std::string& domain() const { return domain_; }
    const std::filesystem::path& folder() const { return folder_; }
    std::filesystem::path fileFor(const std::string& domain) const;

    std::optional<DefaultsValue> object(const std::string& key) const;
    void set(const std::string& key, DefaultsValue value);
    void remove(const std::string& key);
    void registerDefaults(const DefaultsDictionary& defaults);
    // The registration domain overlaid by the store's own domain.
    DefaultsDictionary dictionaryRepresentation() const;

    // Typed reads with the platform's conversions: a number or a "YES"/"true"/
    // "1"-like string reads as a bool; numbers and numeric strings read as
    // numbers; numbers read as strings. Missing or unconvertible: false, 0, none.
    bool boolValue(const std::string& key) const;
    int64_t integer(const std::string& key) const;
    double doubleValue(const std::string& key) const;
    std::optional<std::string> string(const std::string& key) const;
    std::optional<DefaultsData> data(const std::string& key) const;
    std::optional<DefaultsArray> array(const std::string& key) const;
    std::optional<DefaultsDictionary> dictionary(const std::string& key) const;

    // Other domains in the same folder (the former product's settings, say).
    std::optional<DefaultsDictionary> persistentDomain(const std::string& domain) const;
    void setPersistentDomain(const DefaultsDictionary& values, const std::string& domain);
    void removePersistentDomain(const std::string& domain);

    // Drops what is held in memory; the next read loads the file again.
    void reload();

private:
    struct Loaded {
        DefaultsDictionary values;
        bool corrupt = false;
    };
    Loaded load(const std::string& domain) const;
    void ensureLoaded() const;
    void write(const std::string& domain, const DefaultsDictionary& values, bool corrupt) const;

    std::string domain_;
    std::filesystem::path folder_;
    mutable std::mutex mutex_;
    mutable std::optional<Loaded> own_;
    mutable StaleTemporarySiblingSweep staleSiblings_;
    DefaultsDictionary registration_;
};

}  // namespace platform
