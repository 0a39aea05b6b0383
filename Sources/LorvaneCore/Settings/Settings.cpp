/*
 * Reads and writes the program's preferences in a UserDefaults store, plus two secrets kept in a
 * SecretStore. Each getter decodes leniently: a missing or mistyped value gives a default, and
 * skipped elements of maps, arrays and the profile are logged. Every setter goes through store,
 * erase or changing. These compare the stored object before and after, and only a real change
 * posts settingDidChange to that key's observers on the main queue. Each secret is loaded once
 * into its own cache under a mutex, and writes go through to the file. The derived methods combine
 * several settings into readiness checks and pipeline options.
 */
#include "LorvaneCore/Settings/Settings.h"

#include "LorvaneCore/Secrets/SecretStore.h"
#include "LorvaneCore/Settings/StoredJSON.h"
#include "LorvaneCore/Shared/Constants.h"
#include "LorvaneCore/Telegram/TelegramConfiguration.h"
#include "LorvaneCore/Text/TranscriptCorrectionNormalization.h"
#include "LorvaneCore/Text/WebAddress.h"
#include "Platform/Concurrency/MainQueue.h"
#include "Platform/Defaults/UserDefaults.h"
#include "Platform/Files/Folders.h"

#include <chrono>
#include <cmath>

namespace lorvane {

namespace {

using platform::DefaultsArray;
using platform::DefaultsDictionary;
using platform::DefaultsValue;
using platform::UserDefaults;

constexpr const char* PEER_NAMES_KEY = "telegramPeerNames";
constexpr const char* ALLOWED_DATES_KEY = "telegramAllowedDates";
constexpr const char* USER_PROFILE_KEY = "userProfile";

// Largest magnitude of seconds that a platform::Date holds without overflow.
constexpr double MAX_DATE_SECONDS = 9.0e9;

// With a false default it defers to the store's own boolValue. With a true default, only a stored
// false, 0 or 0.0 reads false: a missing key, 2, or a string all read true.
bool readBool(const UserDefaults& defaults, const char* key, bool whenMissing) {
    if (!whenMissing) return defaults.boolValue(key);
    const auto value = defaults.object(key);
    if (!value) return true;
    if (auto b = value->get<bool>()) return *b;
    if (auto i = value->get<int64_t>(); i && (*i == 0 || *i == 1)) return *i == 1;
    if (auto d = value->get<double>(); d && (*d == 0 || *d == 1)) return *d == 1;
    return true;
}

// An integer stored exactly (an integral double counts).
std::optional<int64_t> exactInteger(const DefaultsValue& value) {
    // An integral double is accepted only below 9.2e18 in magnitude, so the cast stays inside
    // int64_t. For example 3.0 gives 3, while 2.5, NaN or 1e19 give none.
    if (auto i = value.get<int64_t>()) return *i;
    if (auto d = value.get<double>(); d && std::isfinite(*d) && *d == std::trunc(*d) && std::fabs(*d) < 9.2e18)
        return static_cast<int64_t>(*d);
    return std::nullopt;
}

int64_t readInteger(const UserDefaults& defaults, const char* key, int64_t whenMissing) {
    const auto value = defaults.object(key);
    if (!value) return whenMissing;
    return exactInteger(*value).value_or(whenMissing);
}

// The store's string reading (numbers read as their text).
std::string readString(const UserDefaults& defaults, const char* key, const std::string& whenMissing) {
    return defaults.string(key).value_or(whenMissing);
}

// Only a stored string counts; anything else reads as the default.
std::string readStoredString(const UserDefaults& defaults, const char* key, const std::string& whenMissing) {
    const auto value = defaults.object(key);
    if (value)
        if (auto s = value->get<std::string>()) return *s;
    return whenMissing;
}

// Integers and finite doubles count as numbers; NaN and infinities do not, so isNumber rejects
// them as well.
std::optional<double> number(const DefaultsValue& value) {
    if (auto i = value.get<int64_t>()) return static_cast<double>(*i);
    if (auto d = value.get<double>(); d && std::isfinite(*d)) return *d;
    return std::nullopt;
}

// Whole seconds and the fraction apart, so that a date survives the round trip
// to the nearest representable fraction instead of losing it in one big double.
platform::Date dateFromSeconds(double seconds) {
    // The value is first clamped to ±9e9 seconds. With -1.25 the floor is -2 and the fraction is
    // 0.75, i.e. 750000000 ns, so the date is -2 s + 0.75 s = -1.25 s.
    seconds = std::clamp(seconds, -MAX_DATE_SECONDS, MAX_DATE_SECONDS);
    const double whole = std::floor(seconds);
    const auto fraction = std::chrono::nanoseconds(std::llround((seconds - whole) * 1e9));
    return platform::Date(std::chrono::duration_cast<platform::Date::duration>(
        std::chrono::seconds(static_cast<int64_t>(whole)) + fraction));
}

// The reverse split: for -1.25 s the floor is -2 s and the remainder is 0.75 s, giving -1.25.
double secondsSince1970(platform::Date date) {
    const auto sinceEpoch = date.time_since_epoch();
    const auto whole = std::chrono::floor<std::chrono::seconds>(sinceEpoch);
    return static_cast<double>(whole.count()) + std::chrono::duration<double>(sinceEpoch - whole).count();
}

// Chat ids are stored as decimal text keys, e.g. -100123 becomes "-100123".
std::string chatKey(int64_t chatID) { return std::to_string(chatID); }

// The entries of a stored map whose values are of the wanted kind; the others
// are skipped and logged. A value that is no map gives an empty one.
DefaultsDictionary validEntries(const UserDefaults& defaults, const char* key, bool (*isValid)(const DefaultsValue&),
                                const char* reason) {
    // Both Telegram maps are read through here, so their getters only ever see entries already
    // checked to be of the right kind.
    DefaultsDictionary result;
    const auto stored = defaults.dictionary(key);
    if (!stored) return result;
    for (const auto& [entryKey, value] : *stored) {
        if (isValid(value))
            result.emplace(entryKey, value);
        else
            storedjson::logSkippedElement(key, entryKey, reason);
    }
    return result;
}

bool isString(const DefaultsValue& value) { return value.is<std::string>(); }
bool isNumber(const DefaultsValue& value) { return number(value).has_value(); }

// The strings of a stored array; other elements are skipped and logged.
std::vector<std::string> storedStrings(const UserDefaults& defaults, const char* key) {
    // A skipped element is logged under its index, so its position can be found in the stored
    // array.
    std::vector<std::string> result;
    const auto stored = defaults.array(key);
    if (!stored) return result;
    for (size_t index = 0; index < stored->size(); ++index) {
        if (auto s = (*stored)[index].get<std::string>())
            result.push_back(*s);
        else
            storedjson::logSkippedElement(key, std::to_string(index), "ожидалась строка");
    }
    return result;
}

// One text field of the stored profile; a missing or mistyped one reads empty.
std::string profileText(const nlohmann::json& profile, const char* field) {
    // The missing and the mistyped case are told apart in the log line; both read as an empty
    // text.
    const auto found = profile.find(field);
    if (found != profile.end() && found->is_string()) return found->get<std::string>();
    storedjson::logSkippedElement(USER_PROFILE_KEY, field,
                                  found == profile.end() ? "нет значения" : "ожидалась строка");
    return {};
}

}  // namespace

// Only references are kept, so the defaults and the secret store must outlive this object.
Settings::Settings(platform::UserDefaults& defaults, const SecretStore& secrets)
    : defaults_(defaults), secrets_(secrets) {}

// Never deleted, so it stays valid for the whole process; it is bound to the standard defaults.
Settings& Settings::shared() {
    static Settings* instance = new Settings(platform::UserDefaults::standard());
    return *instance;
}

// MARK: Change observers

void Settings::addObserver(const std::string& key, const std::shared_ptr<SettingsObserver>& observer) {
    // Each key's list is created on first use and kept in a shared_ptr, so changing can take a
    // copy and post it after the mutex is released.
    std::lock_guard lock(observersMutex_);
    auto& list = observers_[key];
    if (!list) list = std::make_shared<Observers>();
    list->add(observer);
}

// An unknown key or observer is a no-op; the key's list stays in the map even when it becomes
// empty.
void Settings::removeObserver(const std::string& key, const SettingsObserver* observer) {
    std::lock_guard lock(observersMutex_);
    if (auto found = observers_.find(key); found != observers_.end()) found->second->remove(observer);
}

// Both plain writes go through changing, so set and remove notify observers by the same rule.
void Settings::store(const std::string& key, const DefaultsValue& value) {
    changing(key, [&] { defaults_.set(key, value); });
}

void Settings::erase(const std::string& key) {
    changing(key, [&] { defaults_.remove(key); });
}

// Observers hear only of a real change: writing the value already stored compares equal and posts
// nothing. The list is looked up under the lock but called later on the main queue, so it sees the
// key's observers as they were at this write.
void Settings::changing(const std::string& key, const std::function<void()>& write) {
    const auto before = defaults_.object(key);
    write();
    if (defaults_.object(key) == before) return;
    std::shared_ptr<Observers> list;
    {
        std::lock_guard lock(observersMutex_);
        if (auto found = observers_.find(key); found != observers_.end()) list = found->second;
    }
    // The list, not this object, travels to the main queue: the settings may be
    // gone by the time it runs.
    if (list)
        platform::postToMain([list, key] { list->forEach([&](SettingsObserver& o) { o.settingDidChange(key); }); });
}

// MARK: Languages

InterfaceLanguage Settings::interfaceLanguage() const {
    // Only a stored "en" selects English; a missing key or any other text gives Russian.
    return defaults_.string("interfaceLanguage") == "en" ? InterfaceLanguage::english : InterfaceLanguage::russian;
}
void Settings::setInterfaceLanguage(InterfaceLanguage language) {
    store("interfaceLanguage", std::string(rawValue(language)));
}

TranscriptionLanguage Settings::transcriptionLanguage() const {
    const auto stored = defaults_.string("transcriptionLanguage");
    if (!stored) return TranscriptionLanguage::automatic;
    // A missing key or an unknown raw value both fall back to automatic.
    return transcriptionLanguageFromRawValue(*stored).value_or(TranscriptionLanguage::automatic);
}
void Settings::setTranscriptionLanguage(TranscriptionLanguage language) {
    store("transcriptionLanguage", std::string(rawValue(language)));
}

// MARK: Language model

bool Settings::llmEnabled() const { return readBool(defaults_, "llmEnabled", false); }
void Settings::setLLMEnabled(bool enabled) { store("llmEnabled", enabled); }

// Falls back to the first preset's endpoint; read with the lenient string reading, so a stored
// number comes back as its text.
std::string Settings::llmEndpoint() const { return readString(defaults_, "llmEndpoint", LLMPreset::deepseek.endpoint); }
void Settings::setLLMEndpoint(const std::string& endpoint) { store("llmEndpoint", endpoint); }

// Unlike the endpoint, only a stored string counts here; anything else gives the first preset's
// model.
std::string Settings::llmModel() const { return readStoredString(defaults_, "llmModel", LLMPreset::deepseek.model); }
void Settings::setLLMModel(const std::string& model) { store("llmModel", model); }

// Served from the cache after the first read; see secret.
std::optional<std::string> Settings::llmAPIKey() { return secret(SecretAccount::llmAPIKey, cachedLLMKey_); }
bool Settings::setLLMAPIKey(const std::optional<std::string>& key) {
    return setSecret(SecretAccount::llmAPIKey, cachedLLMKey_, key);
}

bool Settings::llmPolish() const { return readBool(defaults_, "llmPolish", false); }
void Settings::setLLMPolish(bool polish) { store("llmPolish", polish); }

bool Settings::llmSummarize() const { return readBool(defaults_, "llmSummarize", true); }
void Settings::setLLMSummarize(bool summarize) { store("llmSummarize", summarize); }

LLMBackendChoice Settings::defaultLLMBackend() const {
    const auto stored = defaults_.string("defaultLLMBackend");
    if (!stored) return LLMBackendChoice::defaultBackend;
    // A missing key or an unrecognised raw value gives defaultBackend.
    return llmBackendChoiceFromRawValue(*stored).value_or(LLMBackendChoice::defaultBackend);
}
void Settings::setDefaultLLMBackend(LLMBackendChoice backend) {
    store("defaultLLMBackend", std::string(rawValue(backend)));
}

std::string Settings::localLLMEndpoint() const {
    // Defaults to the fourth preset's endpoint and model, the local pair.
    return readStoredString(defaults_, "localLLMEndpoint", LLMPreset::ollama.endpoint);
}
void Settings::setLocalLLMEndpoint(const std::string& endpoint) { store("localLLMEndpoint", endpoint); }

std::string Settings::localLLMModel() const {
    return readStoredString(defaults_, "localLLMModel", LLMPreset::ollama.model);
}
void Settings::setLocalLLMModel(const std::string& model) { store("localLLMModel", model); }

// A missing key reads as the template id "digest".
std::string Settings::defaultTemplateID() const { return readString(defaults_, "defaultTemplateID", "digest"); }
void Settings::setDefaultTemplateID(const std::string& templateID) { store("defaultTemplateID", templateID); }

// MARK: Profile, glossary, corrections

UserProfile Settings::userProfile() const {
    // A stored value that is not a JSON object yields an empty profile. Otherwise each field is
    // read on its own, so one bad field does not drop the others.
    const auto stored = storedjson::read(defaults_, USER_PROFILE_KEY);
    if (!stored || !stored->is_object()) return {};
    UserProfile profile;
    profile.occupation = profileText(*stored, "occupation");
    profile.organization = profileText(*stored, "organization");
    const auto people = stored->find("people");
    if (people != stored->end() && people->is_array()) {
        for (size_t index = 0; index < people->size(); ++index) {
            // Non-string entries are skipped and logged under "userProfile.people" with their
            // index, keeping the valid names.
            if ((*people)[index].is_string())
                profile.people.push_back((*people)[index].get<std::string>());
            else
                storedjson::logSkippedElement(std::string(USER_PROFILE_KEY) + ".people", std::to_string(index),
                                              "ожидалась строка");
        }
    } else {
        storedjson::logSkippedElement(USER_PROFILE_KEY, "people",
                                      people == stored->end() ? "нет значения" : "ожидался список");
    }
    profile.notes = profileText(*stored, "notes");
    return profile;
}
void Settings::setUserProfile(const UserProfile& profile) {
    // Goes through changing directly because the value is written as stored JSON rather than a
    // plain defaults value.
    changing(USER_PROFILE_KEY, [&] { storedjson::write(defaults_, USER_PROFILE_KEY, profile.toJSON()); });
}

std::vector<GlossaryTerm> Settings::glossary() const {
    const auto stored = storedjson::read(defaults_, "glossaryTerms");
    if (!stored) return {};
    // Each element is decoded by GlossaryTerm::fromJSON through storedjson::decodeEach, which gets
    // the key for its log lines.
    return storedjson::decodeEach<GlossaryTerm>(
        *stored, "glossaryTerms", [](const nlohmann::json& json) { return GlossaryTerm::fromJSON(json); });
}
void Settings::setGlossary(const std::vector<GlossaryTerm>& terms) {
    nlohmann::json array = nlohmann::json::array();
    for (const GlossaryTerm& term : terms) array.push_back(term.toJSON());
    changing("glossaryTerms", [&] { storedjson::write(defaults_, "glossaryTerms", array); });
}

std::vector<TranscriptCorrection> Settings::corrections() const {
    const auto stored = storedjson::read(defaults_, "transcriptCorrections");
    if (!stored) return {};
    const auto rules = storedjson::decodeEach<TranscriptCorrection>(
        *stored, "transcriptCorrections",
        [](const nlohmann::json& json) { return TranscriptCorrection::fromJSON(json); });
    // Normalised on reading as well as on writing, so rules edited outside this class are capped
    // at MAX_TRANSCRIPT_CORRECTIONS too.
    return normalizedTranscriptCorrections(rules, MAX_TRANSCRIPT_CORRECTIONS);
}
void Settings::setCorrections(const std::vector<TranscriptCorrection>& rules) {
    nlohmann::json array = nlohmann::json::array();
    for (const TranscriptCorrection& rule : normalizedTranscriptCorrections(rules, MAX_TRANSCRIPT_CORRECTIONS))
        array.push_back(rule.toJSON());
    changing("transcriptCorrections", [&] { storedjson::write(defaults_, "transcriptCorrections", array); });
}

// MARK: Recognition and export

bool Settings::removeFillerWords() const { return readBool(defaults_, "removeFillerWords", false); }
void Settings::setRemoveFillerWords(bool remove) { store("removeFillerWords", remove); }

bool Settings::diarizationEnabled() const { return readBool(defaults_, "diarizationEnabled", false); }
void Settings::setDiarizationEnabled(bool enabled) { store("diarizationEnabled", enabled); }

DiarizationQuality Settings::diarizationQuality() const {
    const auto stored = defaults_.string("diarizationQuality");
    if (!stored) return DiarizationQuality::fast;
    return diarizationQualityFromRawValue(*stored).value_or(DiarizationQuality::fast);
}
void Settings::setDiarizationQuality(DiarizationQuality quality) {
    store("diarizationQuality", std::string(rawValue(quality)));
}

bool Settings::includeTimecodes() const { return readBool(defaults_, "includeTimecodes", true); }
void Settings::setIncludeTimecodes(bool include) { store("includeTimecodes", include); }

std::vector<ExportFormat> Settings::exportFormats() const {
    std::vector<ExportFormat> formats;
    // Strings that name no known format are dropped without a log; storedStrings logs only
    // non-strings.
    for (const std::string& raw : storedStrings(defaults_, "exportFormats"))
        if (auto format = exportFormatFromRawValue(raw)) formats.push_back(*format);
    // An empty or fully invalid list reads as markdown alone, so the result is never empty.
    if (formats.empty()) formats.push_back(ExportFormat::markdown);
    return formats;
}
void Settings::setExportFormats(const std::vector<ExportFormat>& formats) {
    DefaultsArray raw;
    for (ExportFormat format : formats) raw.emplace_back(std::string(rawValue(format)));
    store("exportFormats", raw);
}

ExportScope Settings::exportScope() const {
    // Stored as the raw integer; a missing or inexact value gives the standard scope's raw value.
    return ExportScope(readInteger(defaults_, "exportScope", ExportScope::standard.rawValue));
}
void Settings::setExportScope(ExportScope scope) { store("exportScope", scope.rawValue); }

SummaryBlocks Settings::summaryBlocks() const {
    return SummaryBlocks{readInteger(defaults_, "summaryBlocks", SummaryBlocks::standard)};
}
void Settings::setSummaryBlocks(SummaryBlocks blocks) { store("summaryBlocks", blocks.rawValue); }

std::optional<std::filesystem::path> Settings::outputDirectory() const {
    const auto stored = defaults_.string("outputDirectoryPath");
    // An empty stored path counts as no folder, the same as a missing key.
    if (!stored || stored->empty()) return std::nullopt;
    return std::filesystem::path(*stored);
}
void Settings::setOutputDirectory(const std::optional<std::filesystem::path>& folder) {
    // Passing none removes the key instead of storing an empty path.
    if (folder)
        store("outputDirectoryPath", folder->string());
    else
        erase("outputDirectoryPath");
}

bool Settings::openWindowAtLaunch() const { return readBool(defaults_, "openWindowAtLaunch", true); }
void Settings::setOpenWindowAtLaunch(bool open) { store("openWindowAtLaunch", open); }

int64_t Settings::onboardingStep() const {
    const auto stored = defaults_.object("onboardingStep");
    // Only a value the store holds as an integer counts; anything else, missing included, reads 0.
    const int64_t* step = stored ? stored->get<int64_t>() : nullptr;
    return step ? *step : 0;
}
void Settings::setOnboardingStep(int64_t step) { store("onboardingStep", step); }

bool Settings::notifyWhenReady() const { return readBool(defaults_, "notifyWhenReady", false); }
void Settings::setNotifyWhenReady(bool notify) { store("notifyWhenReady", notify); }

bool Settings::deleteTemporaryCopies() const { return readBool(defaults_, "deleteTemporaryCopies", true); }
void Settings::setDeleteTemporaryCopies(bool remove) { store("deleteTemporaryCopies", remove); }

bool Settings::deleteTemporaryCopiesNow() {
    // Reads the standard defaults, not the injected defaults_, so it can be called without a
    // Settings instance.
    return readBool(platform::UserDefaults::standard(), "deleteTemporaryCopies", true);
}

// MARK: Updates

bool Settings::automaticUpdateChecks() const { return readBool(defaults_, "automaticUpdateChecks", true); }
void Settings::setAutomaticUpdateChecks(bool check) { store("automaticUpdateChecks", check); }

std::vector<std::string> Settings::skippedUpdateVersions() const {
    return storedStrings(defaults_, "skippedUpdateVersions");
}
void Settings::setSkippedUpdateVersions(const std::vector<std::string>& versions) {
    const size_t keep = static_cast<size_t>(MAX_SKIPPED_UPDATE_VERSIONS);
    // Keeps only the last MAX_SKIPPED_UPDATE_VERSIONS entries. With a limit of 3, the list a, b,
    // c, d, e is stored as c, d, e.
    const auto first = versions.size() > keep ? versions.end() - static_cast<std::ptrdiff_t>(keep) : versions.begin();
    store("skippedUpdateVersions", DefaultsArray(first, versions.end()));
}

std::optional<platform::Date> Settings::updateRemindAfter() const {
    const double seconds = defaults_.doubleValue("updateRemindAfter");
    // A missing key, zero, a negative value or a non-finite one means no reminder date.
    if (!(seconds > 0) || !std::isfinite(seconds)) return std::nullopt;
    return dateFromSeconds(seconds);
}
void Settings::setUpdateRemindAfter(const std::optional<platform::Date>& date) {
    if (date)
        store("updateRemindAfter", secondsSince1970(*date));
    else
        store("updateRemindAfter", int64_t{0});
}

SpeechEncoderPrecision Settings::speechEncoderPrecision() const {
    // A missing or unrecognised value gives int8.
    return speechEncoderPrecisionFromRawValue(readString(defaults_, "speechEncoderPrecision", ""))
        .value_or(SpeechEncoderPrecision::int8);
}
void Settings::setSpeechEncoderPrecision(SpeechEncoderPrecision precision) {
    store("speechEncoderPrecision", std::string(rawValue(precision)));
}

std::string Settings::modelRegistryURL() const { return readString(defaults_, "modelRegistryURL", ""); }
void Settings::setModelRegistryURL(const std::string& address) {
    // Trims only spaces and tabs, e.g. "  x\t" becomes "x"; an all-blank address is stored as an
    // empty string, not removed.
    const size_t first = address.find_first_not_of(" \t");
    const size_t last = address.find_last_not_of(" \t");
    store("modelRegistryURL", first == std::string::npos ? std::string() : address.substr(first, last - first + 1));
}

// MARK: Telegram

bool Settings::telegramEnabled() const { return readBool(defaults_, "telegramEnabled", false); }
void Settings::setTelegramEnabled(bool enabled) { store("telegramEnabled", enabled); }

std::optional<std::string> Settings::telegramToken() {
    return secret(SecretAccount::telegramToken, cachedTelegramToken_);
}
bool Settings::setTelegramToken(const std::optional<std::string>& token) {
    return setSecret(SecretAccount::telegramToken, cachedTelegramToken_, token);
}

std::string Settings::telegramBaseURL() const {
    return readString(defaults_, "telegramBaseURL", TelegramConfiguration::defaultBaseURL);
}
void Settings::setTelegramBaseURL(const std::string& address) { store("telegramBaseURL", address); }

std::string Settings::telegramProxyHost() const { return readString(defaults_, "telegramProxyHost", ""); }
void Settings::setTelegramProxyHost(const std::string& host) { store("telegramProxyHost", host); }

// The proxy port, update offset and owner chat id are read through the store's own integer
// reading.
int64_t Settings::telegramProxyPort() const { return defaults_.integer("telegramProxyPort"); }
void Settings::setTelegramProxyPort(int64_t port) { store("telegramProxyPort", port); }

int64_t Settings::telegramUpdateOffset() const { return defaults_.integer("telegramUpdateOffset"); }
void Settings::setTelegramUpdateOffset(int64_t offset) { store("telegramUpdateOffset", offset); }

std::vector<int64_t> Settings::telegramAllowedChats() const {
    std::vector<int64_t> chats;
    const auto stored = defaults_.array("telegramAllowedChats");
    if (!stored) return chats;
    // exactInteger accepts 12.0 as chat 12; 12.5 or a string is skipped and logged with its index.
    for (size_t index = 0; index < stored->size(); ++index) {
        if (auto chat = exactInteger((*stored)[index]))
            chats.push_back(*chat);
        else
            storedjson::logSkippedElement("telegramAllowedChats", std::to_string(index), "ожидался целый номер чата");
    }
    return chats;
}
void Settings::setTelegramAllowedChats(const std::vector<int64_t>& chats) {
    store("telegramAllowedChats", DefaultsArray(chats.begin(), chats.end()));
}

int64_t Settings::telegramOwnerChatID() const { return defaults_.integer("telegramOwnerChatID"); }
void Settings::setTelegramOwnerChatID(int64_t chatID) { store("telegramOwnerChatID", chatID); }

bool Settings::telegramReplySummary() const { return readBool(defaults_, "telegramReplySummary", true); }
void Settings::setTelegramReplySummary(bool reply) { store("telegramReplySummary", reply); }

bool Settings::telegramReplyFullText() const { return readBool(defaults_, "telegramReplyFullText", true); }
void Settings::setTelegramReplyFullText(bool reply) { store("telegramReplyFullText", reply); }

std::optional<std::string> Settings::telegramPeerName(int64_t chatID) const {
    const auto names = validEntries(defaults_, PEER_NAMES_KEY, isString, "ожидалась строка");
    const auto found = names.find(chatKey(chatID));
    if (found == names.end()) return std::nullopt;
    // The entry passed the isString filter, so the dereference has a string to read.
    return *found->second.get<std::string>();
}

std::optional<platform::Date> Settings::telegramAllowedAt(int64_t chatID) const {
    const auto dates = validEntries(defaults_, ALLOWED_DATES_KEY, isNumber, "ожидалось число");
    const auto found = dates.find(chatKey(chatID));
    if (found == dates.end()) return std::nullopt;
    // The entry passed isNumber, so number() has a value here.
    return dateFromSeconds(*number(found->second));
}

// The name is overwritten on every call, while the allowed date is set only the first time a chat
// is seen. Both maps are rebuilt from their valid entries, so mistyped entries are dropped from
// storage when they are written back.
void Settings::rememberTelegramPeer(int64_t chatID, const std::string& name) {
    const std::string key = chatKey(chatID);
    auto names = validEntries(defaults_, PEER_NAMES_KEY, isString, "ожидалась строка");
    names[key] = name;
    store(PEER_NAMES_KEY, names);
    auto dates = validEntries(defaults_, ALLOWED_DATES_KEY, isNumber, "ожидалось число");
    if (dates.count(key)) return;
    dates[key] = secondsSince1970(std::chrono::system_clock::now());
    store(ALLOWED_DATES_KEY, dates);
}

// MARK: Derived

bool Settings::isPostProcessingReady() {
    // With the local backend only the local endpoint's form decides; the enabled flag and the key
    // are not consulted.
    if (defaultLLMBackend() == LLMBackendChoice::local) return isWebAddress(localLLMEndpoint());
    if (!llmEnabled()) return false;
    llmAPIKey();  // the key does not decide, but a first check loads it like any reader would
    return isWebAddress(llmEndpoint());
}

// Silence trimming is always on. Polishing and summarising are switched on only when the language
// model is enabled and its endpoint is a web address; otherwise they keep PipelineOptions' own
// values.
PipelineOptions Settings::pipelineOptions() {
    PipelineOptions options;
    options.language = transcriptionLanguage();
    options.diarizationEnabled = diarizationEnabled();
    options.trimSilence = true;
    options.removeFillerWords = removeFillerWords();
    options.corrections = corrections();
    options.glossary = glossary();
    options.deleteTemporaryCopies = deleteTemporaryCopies();
    if (llmEnabled()) {
        llmAPIKey();  // read as the model's configuration would be; it does not decide
        if (isWebAddress(llmEndpoint())) {
            options.polishWithLLM = llmPolish();
            options.summarizeWithLLM = llmSummarize();
        }
    }
    return options;
}

std::filesystem::path Settings::fallbackOutputDirectory() const {
    if (auto folder = outputDirectory()) return *folder;
    // Used when no output folder is set: Documents/Lorvane in the home folder.
    return platform::folders::home() / "Documents" / "Lorvane";
}

// MARK: Secrets

std::optional<std::string> Settings::secret(const char* account, CachedSecret& cache) {
    std::lock_guard lock(secretsMutex_);
    if (!cache) {
        const auto secrets = secrets_.loadAll();
        const auto found = secrets.find(account);
        cache.emplace(found == secrets.end() ? std::nullopt : std::optional<std::string>(found->second));
    }
    return *cache;
}

bool Settings::setSecret(const char* account, CachedSecret& cache, const std::optional<std::string>& value) {
    std::lock_guard lock(secretsMutex_);
    auto secrets = secrets_.loadAll();
    bool saved = true;
    // A none or empty value deletes the account. If it was not stored there is nothing to save,
    // and the result stays true.
    if (value && !value->empty()) {
        secrets[account] = *value;
        saved = secrets_.saveAll(secrets);
    } else if (secrets.erase(account) > 0) {
        saved = secrets_.saveAll(secrets);
    }
    // The new value is used for the rest of the run even when it could not be stored.
    cache.emplace(value);
    return saved;
}

// Clears both caches under the same mutex, so the next secret read loads from the file again.
void Settings::forgetCachedSecrets() {
    std::lock_guard lock(secretsMutex_);
    cachedLLMKey_.reset();
    cachedTelegramToken_.reset();
}

}  // namespace lorvane
