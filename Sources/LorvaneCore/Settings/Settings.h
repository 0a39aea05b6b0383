#pragma once

#include "LorvaneCore/Diarization/DiarizationQuality.h"
#include "LorvaneCore/Export/ExportFormat.h"
#include "LorvaneCore/Export/ExportScope.h"
#include "LorvaneCore/Glossary/GlossaryTerm.h"
#include "LorvaneCore/Language/InterfaceLanguage.h"
#include "LorvaneCore/Pipeline/PipelineOptions.h"
#include "LorvaneCore/PostProcessing/LLMBackendChoice.h"
#include "LorvaneCore/Secrets/SecretStore.h"
#include "LorvaneCore/Settings/LLMPreset.h"
#include "LorvaneCore/Settings/SettingsObserver.h"
#include "LorvaneCore/Shared/SpeechEncoderPrecision.h"
#include "LorvaneCore/Shared/TranscriptionLanguage.h"
#include "LorvaneCore/Summary/SummaryBlocks.h"
#include "LorvaneCore/Summary/UserProfile.h"
#include "LorvaneCore/Text/TranscriptCorrection.h"
#include "Platform/Concurrency/ObserverList.h"
#include "Platform/Date.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform {
class DefaultsValue;
class UserDefaults;
}  // namespace platform

namespace lorvane {

// The user's settings: one typed property per defaults key, each with its
// default and its reading of missing or malformed stored values, so no caller
// ever sees a raw stored value. Every read asks the store afresh. The
// language-model key and the bot token live in the secrets file instead; they
// are read from it once and cached (the cache is guarded by a lock).
//
// Stored lists are read leniently: an element that does not read is skipped
// with the log line "Настройки: пропускаю элемент <key>[<index>] — <reason>"
// and the others are kept, so the next save keeps them too.
class Settings {
public:
    // Secrets (the language-model key, the bot token) live in `secrets`.
    explicit Settings(platform::UserDefaults& defaults, const SecretStore& secrets = SecretStore::shared());
    Settings(const Settings&) = delete;
    Settings& operator=(const Settings&) = delete;

    // Over the standard defaults; made on first use, never released.
    static Settings& shared();

    platform::UserDefaults& defaults() const { return defaults_; }

    // Watches one key: the observer, held weakly, is told on the main queue
    // after each write through this object that changed the key's stored value.
    // One released before the main queue gets to it is not told.
    void addObserver(const std::string& key, const std::shared_ptr<SettingsObserver>& observer);
    void removeObserver(const std::string& key, const SettingsObserver* observer);

    InterfaceLanguage interfaceLanguage() const;
    void setInterfaceLanguage(InterfaceLanguage language);
    TranscriptionLanguage transcriptionLanguage() const;
    void setTranscriptionLanguage(TranscriptionLanguage language);

    bool llmEnabled() const;
    void setLLMEnabled(bool enabled);
    std::string llmEndpoint() const;
    void setLLMEndpoint(const std::string& endpoint);
    std::string llmModel() const;
    void setLLMModel(const std::string& model);
    std::optional<std::string> llmAPIKey();
    // False when the secrets file had to be written and could not be; the new
    // key is used for the rest of the run either way.
    bool setLLMAPIKey(const std::optional<std::string>& key);
    bool llmPolish() const;
    void setLLMPolish(bool polish);
    bool llmSummarize() const;
    void setLLMSummarize(bool summarize);
    LLMBackendChoice defaultLLMBackend() const;
    void setDefaultLLMBackend(LLMBackendChoice backend);
    std::string localLLMEndpoint() const;
    void setLocalLLMEndpoint(const std::string& endpoint);
    std::string localLLMModel() const;
    void setLocalLLMModel(const std::string& model);
    std::string defaultTemplateID() const;
    void setDefaultTemplateID(const std::string& templateID);

    UserProfile userProfile() const;
    void setUserProfile(const UserProfile& profile);
    std::vector<GlossaryTerm> glossary() const;
    void setGlossary(const std::vector<GlossaryTerm>& terms);
    // Normalised both ways (trimmed, equal sources merged, at most 512 rules).
    std::vector<TranscriptCorrection> corrections() const;
    void setCorrections(const std::vector<TranscriptCorrection>& rules);

    bool removeFillerWords() const;
    void setRemoveFillerWords(bool remove);
    bool diarizationEnabled() const;
    void setDiarizationEnabled(bool enabled);
    DiarizationQuality diarizationQuality() const;
    void setDiarizationQuality(DiarizationQuality quality);
    bool includeTimecodes() const;
    void setIncludeTimecodes(bool include);
    // Unknown format names are dropped; an empty result is [markdown].
    std::vector<ExportFormat> exportFormats() const;
    void setExportFormats(const std::vector<ExportFormat>& formats);
    ExportScope exportScope() const;
    void setExportScope(ExportScope scope);
    SummaryBlocks summaryBlocks() const;
    void setSummaryBlocks(SummaryBlocks blocks);

    std::optional<std::filesystem::path> outputDirectory() const;
    void setOutputDirectory(const std::optional<std::filesystem::path>& folder);
    bool openWindowAtLaunch() const;
    void setOpenWindowAtLaunch(bool open);
    // How far the first-run introduction got: 0 to 4, 4 when it is done. 0 when
    // nothing is stored or the stored value is not an integer.
    int64_t onboardingStep() const;
    void setOnboardingStep(int64_t step);
    bool notifyWhenReady() const;
    void setNotifyWhenReady(bool notify);
    bool deleteTemporaryCopies() const;
    void setDeleteTemporaryCopies(bool remove);

    bool automaticUpdateChecks() const;
    void setAutomaticUpdateChecks(bool check);
    std::vector<std::string> skippedUpdateVersions() const;
    // Keeps only the last MAX_SKIPPED_UPDATE_VERSIONS entries.
    void setSkippedUpdateVersions(const std::vector<std::string>& versions);
    std::optional<platform::Date> updateRemindAfter() const;
    void setUpdateRemindAfter(const std::optional<platform::Date>& date);
    // "speechEncoderPrecision": int8 unless "float32" is stored; read by whoever starts the speech engine.
    SpeechEncoderPrecision speechEncoderPrecision() const;
    void setSpeechEncoderPrecision(SpeechEncoderPrecision precision);
    std::string modelRegistryURL() const;
    // Stores the address with blanks and tabs trimmed at both ends (line breaks stay).
    void setModelRegistryURL(const std::string& address);

    bool telegramEnabled() const;
    void setTelegramEnabled(bool enabled);
    std::optional<std::string> telegramToken();
    // False when the secrets file had to be written and could not be.
    bool setTelegramToken(const std::optional<std::string>& token);
    std::string telegramBaseURL() const;
    void setTelegramBaseURL(const std::string& address);
    // "" means no proxy.
    std::string telegramProxyHost() const;
    void setTelegramProxyHost(const std::string& host);
    int64_t telegramProxyPort() const;
    void setTelegramProxyPort(int64_t port);
    int64_t telegramUpdateOffset() const;
    void setTelegramUpdateOffset(int64_t offset);
    std::vector<int64_t> telegramAllowedChats() const;
    void setTelegramAllowedChats(const std::vector<int64_t>& chats);
    // 0 means no owner.
    int64_t telegramOwnerChatID() const;
    void setTelegramOwnerChatID(int64_t chatID);
    bool telegramReplySummary() const;
    void setTelegramReplySummary(bool reply);
    bool telegramReplyFullText() const;
    void setTelegramReplyFullText(bool reply);

    std::optional<std::string> telegramPeerName(int64_t chatID) const;
    std::optional<platform::Date> telegramAllowedAt(int64_t chatID) const;
    // Sets the chat's name; sets its admission date to now only when it has none.
    void rememberTelegramPeer(int64_t chatID, const std::string& name);

    // Whether a language model can be used now: the local backend needs an
    // http(s) local endpoint; the default one needs llmEnabled and an http(s)
    // endpoint. Model and key do not decide (the key is still read).
    bool isPostProcessingReady();

    // The pipeline options the stored settings ask for, read afresh: silence
    // trimming always on; the language-model steps only with "llmEnabled" and
    // an http(s) endpoint ("llmPolish" off and "llmSummarize" on when unset).
    PipelineOptions pipelineOptions();
    // outputDirectory, else ~/Documents/Lorvane (not created here).
    std::filesystem::path fallbackOutputDirectory() const;

    // The next read of either secret loads the secrets file again.
    void forgetCachedSecrets();

    // deleteTemporaryCopies read straight from the standard defaults, without
    // the shared instance, for code off the main thread.
    static bool deleteTemporaryCopiesNow();

private:
    // A secret as last read or written; an inner none means "no such entry".
    using CachedSecret = std::optional<std::optional<std::string>>;

    using Observers = platform::ObserverList<SettingsObserver>;

    // Every write to the defaults goes through these, so that the key's
    // observers hear of a change of its stored value.
    void store(const std::string& key, const platform::DefaultsValue& value);
    void erase(const std::string& key);
    void changing(const std::string& key, const std::function<void()>& write);

    std::optional<std::string> secret(const char* account, CachedSecret& cache);
    bool setSecret(const char* account, CachedSecret& cache, const std::optional<std::string>& value);

    platform::UserDefaults& defaults_;
    const SecretStore& secrets_;
    std::mutex secretsMutex_;
    CachedSecret cachedLLMKey_;
    CachedSecret cachedTelegramToken_;
    mutable std::mutex observersMutex_;
    std::map<std::string, std::shared_ptr<Observers>> observers_;
};

}  // namespace lorvane
