/*
 * Implements a settings store with one JSON file per domain. The store's own domain is loaded into
 * own_ on first use, under mutex_, and every change rewrites its whole file. Registered defaults
 * live only in memory and answer any lookup the own domain misses. A file that cannot be read or
 * parsed loads as empty and is flagged corrupt, and the next write moves it aside before writing.
 * Typed getters all go through object() and convert between kinds.
 */
#include "Platform/Defaults/UserDefaults.h"

#include "Platform/Bundle.h"
#include "Platform/Files/FileContents.h"
#include "Platform/Files/Folders.h"
#include "Platform/Files/PrivateFiles.h"
#include "Platform/JSON/JsonReader.h"
#include "Platform/JSON/JsonStyle.h"
#include "Platform/Log/Diagnostics.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <nlohmann/json.hpp>

namespace fs = std::filesystem;

namespace platform {

namespace {

std::string lowercase(std::string text) {
    // Taking unsigned char keeps tolower's argument in range. Only ASCII letters change.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

}  // namespace

UserDefaults::UserDefaults(std::string domain, fs::path folder)
    : domain_(std::move(domain)),
      folder_(std::move(folder)),
      staleSiblings_([](std::string_view target) { return target.ends_with(".json"); }) {}

UserDefaults& UserDefaults::standard() {
    // Never released, so objects that keep a reference stay valid until the process ends.
    static UserDefaults* store = new UserDefaults(bundle::identifier, folders::defaults());
    return *store;
}

fs::path UserDefaults::fileFor(const std::string& domain) const { return folder_ / (domain + ".json"); }

UserDefaults::Loaded UserDefaults::load(const std::string& domain) const {
    const fs::path file = fileFor(domain);
    std::error_code error;
    // A missing file, or one whose existence cannot be checked, loads as empty and not corrupt, so
    // the first write renames nothing.
    if (!fs::exists(file, error)) return {};
    std::string text;
    try {
        // Never blocks: a named pipe, a device or a folder in the file's place is refused unread.
        text = readFileContents(file);
    } catch (const std::exception&) {
        // It is there but cannot be read: start empty, and keep it aside at the first write.
        reportDiagnostic("Defaults: " + file.filename().string() + " cannot be read; using empty settings");
        return {{}, true};
    }
    try {
        return {DefaultsValue::dictionaryFromJSON(parseJson(text)), false};
    } catch (const std::exception&) {
        reportDiagnostic("Defaults: " + file.filename().string() + " is not readable JSON; using empty settings");
        return {{}, true};
    }
}

void UserDefaults::ensureLoaded() const {
    // The caller must hold mutex_. own_ stays loaded until reload or removePersistentDomain clears
    // it.
    if (!own_) own_ = load(domain_);
}

// Failures are reported, never thrown. The caller's in-memory values stay changed even when the
// file is not written.
void UserDefaults::write(const std::string& domain, const DefaultsDictionary& values, bool corrupt) const {
    try {
        createPrivateDirectories(folder_);
        staleSiblings_.beforeWriting(folder_);
        const fs::path file = fileFor(domain);
        if (corrupt) {
            std::error_code error;
            // An error from the rename is ignored, and the new file is still written.
            fs::rename(file, folder_ / (domain + ".corrupt"), error);
        }
        // Wrapping the dictionary in DefaultsValue lets a top-level dictionary whose only key
        // looks like a tag be written under "$dict", which dictionaryFromJSON unwraps. A
        // non-finite double throws here and is caught below.
        writeFileAtomically(json::encodePretty(DefaultsValue(values).toJSON()), file);
    } catch (const std::exception& error) {
        reportDiagnostic("Defaults: cannot write " + domain + ".json: " + error.what());
    }
}

std::optional<DefaultsValue> UserDefaults::object(const std::string& key) const {
    std::lock_guard lock(mutex_);
    ensureLoaded();
    // A key in the own domain shadows the same key in the registration domain.
    if (auto found = own_->values.find(key); found != own_->values.end()) return found->second;
    if (auto found = registration_.find(key); found != registration_.end()) return found->second;
    return std::nullopt;
}

void UserDefaults::set(const std::string& key, DefaultsValue value) {
    std::lock_guard lock(mutex_);
    ensureLoaded();
    own_->values[key] = std::move(value);
    write(domain_, own_->values, own_->corrupt);
    // The flag is cleared after the first write attempt, so the bad file is moved aside once.
    own_->corrupt = false;
}

void UserDefaults::remove(const std::string& key) {
    std::lock_guard lock(mutex_);
    ensureLoaded();
    // Removing a key that is not there writes nothing, so a corrupt file stays where it is.
    if (own_->values.erase(key) == 0) return;
    write(domain_, own_->values, own_->corrupt);
    own_->corrupt = false;
}

void UserDefaults::registerDefaults(const DefaultsDictionary& defaults) {
    std::lock_guard lock(mutex_);
    // Each new registration replaces an earlier value for the same key. Keys it does not name keep
    // their values.
    for (const auto& [key, value] : defaults) registration_[key] = value;
}

DefaultsDictionary UserDefaults::dictionaryRepresentation() const {
    std::lock_guard lock(mutex_);
    ensureLoaded();
    DefaultsDictionary merged = registration_;
    // Own values overwrite registered ones that share a key.
    for (const auto& [key, value] : own_->values) merged[key] = value;
    return merged;
}

bool UserDefaults::boolValue(const std::string& key) const {
    const auto value = object(key);
    if (!value) return false;
    if (auto b = value->get<bool>()) return *b;
    if (auto i = value->get<int64_t>()) return *i != 0;
    if (auto d = value->get<double>()) return *d != 0;
    if (auto s = value->get<std::string>()) {
        const std::string text = lowercase(*s);
        if (text == "yes" || text == "true" || text == "y" || text == "t") return true;
        // Any other string reads as its leading integer: "2" is true, while "no" and "0.5" are
        // false.
        return std::atoll(text.c_str()) != 0;
    }
    // Data, dates, arrays and dictionaries read as false.
    return false;
}

int64_t UserDefaults::integer(const std::string& key) const {
    const auto value = object(key);
    if (!value) return 0;
    if (auto i = value->get<int64_t>()) return *i;
    // Beyond the integer range the conversion would be undefined: such a value reads as 0.
    if (auto d = value->get<double>())
        return std::isfinite(*d) && std::fabs(*d) < 9.2e18 ? static_cast<int64_t>(*d) : 0;
    if (auto b = value->get<bool>()) return *b ? 1 : 0;
    // atoll reads the leading integer: "12abc" gives 12 and "abc" gives 0.
    if (auto s = value->get<std::string>()) return std::atoll(s->c_str());
    return 0;
}

double UserDefaults::doubleValue(const std::string& key) const {
    const auto value = object(key);
    if (!value) return 0;
    if (auto d = value->get<double>()) return *d;
    if (auto i = value->get<int64_t>()) return static_cast<double>(*i);
    if (auto b = value->get<bool>()) return *b ? 1 : 0;
    if (auto s = value->get<std::string>()) return std::atof(s->c_str());
    return 0;
}

std::optional<std::string> UserDefaults::string(const std::string& key) const {
    const auto value = object(key);
    if (!value) return std::nullopt;
    if (auto s = value->get<std::string>()) return *s;
    if (auto i = value->get<int64_t>()) return std::to_string(*i);
    // nlohmann's dump writes the double in a form that reads back to the same value, such as
    // "0.1".
    if (auto d = value->get<double>()) return nlohmann::json(*d).dump();
    // Bools, data, dates, arrays and dictionaries have no string form here.
    return std::nullopt;
}

std::optional<DefaultsData> UserDefaults::data(const std::string& key) const {
    const auto value = object(key);
    if (!value) return std::nullopt;
    if (auto d = value->get<DefaultsData>()) return *d;
    return std::nullopt;
}

std::optional<DefaultsArray> UserDefaults::array(const std::string& key) const {
    const auto value = object(key);
    if (!value) return std::nullopt;
    if (auto a = value->get<DefaultsArray>()) return *a;
    return std::nullopt;
}

std::optional<DefaultsDictionary> UserDefaults::dictionary(const std::string& key) const {
    const auto value = object(key);
    if (!value) return std::nullopt;
    if (auto d = value->get<DefaultsDictionary>()) return *d;
    return std::nullopt;
}

std::optional<DefaultsDictionary> UserDefaults::persistentDomain(const std::string& domain) const {
    std::lock_guard lock(mutex_);
    if (domain == domain_) {
        ensureLoaded();
        // No values and no file means the domain does not exist. A file holding "{}", or a corrupt
        // file, returns an empty dictionary.
        if (own_->values.empty() && !fs::exists(fileFor(domain))) return std::nullopt;
        return own_->values;
    }
    if (!fs::exists(fileFor(domain))) return std::nullopt;
    // Other domains are read from disk on every call and never cached. A corrupt file reads as
    // empty.
    return load(domain).values;
}

void UserDefaults::setPersistentDomain(const DefaultsDictionary& values, const std::string& domain) {
    std::lock_guard lock(mutex_);
    if (domain == domain_) {
        ensureLoaded();
        own_->values = values;
        write(domain_, values, own_->corrupt);
        own_->corrupt = false;
        return;
    }
    // Loading now tells whether the other domain's file is corrupt, so it is moved aside before
    // being overwritten.
    const bool corrupt = fs::exists(fileFor(domain)) && load(domain).corrupt;
    write(domain, values, corrupt);
}

void UserDefaults::removePersistentDomain(const std::string& domain) {
    std::lock_guard lock(mutex_);
    std::error_code error;
    fs::remove(fileFor(domain), error);
    // Resetting to an empty, not-corrupt Loaded, rather than to nullopt, keeps the next read from
    // loading again.
    if (domain == domain_) own_ = Loaded{};
}

void UserDefaults::reload() {
    std::lock_guard lock(mutex_);
    // The next call that needs the own domain loads its file again.
    own_.reset();
}

}  // namespace platform
