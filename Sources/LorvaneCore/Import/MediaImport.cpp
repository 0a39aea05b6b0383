/*
 * Converts media into the recognizer's WAV by running ffmpeg, and clears old leftovers out of the
 * import folder. importAudio finds ffmpeg through locateFFmpeg, which probes the candidates and
 * keeps the first runnable one under a mutex. It then writes a freshly named WAV into the folder
 * made by makeTemporaryDirectory and checks its length with durationOfWAV before returning it.
 * sweepTemporaryFiles lists that folder, judges each entry's age with statx against the injected
 * clock, and removes what is old and not kept.
 */
#include "LorvaneCore/Import/MediaImport.h"

#include "LorvaneCore/Import/Detail/ExternalTool.h"
#include "LorvaneCore/Import/MediaImportError.h"
#include "LorvaneCore/Language/InterfaceLanguage.h"
#include "LorvaneCore/Log/Logger.h"
#include "LorvaneCore/Shared/Timecode.h"
#include "Platform/Audio/AudioFile.h"
#include "Platform/Files/Folders.h"
#include "Platform/Files/PrivateFiles.h"
#include "Platform/Process/ChildProcess.h"

#include <charconv>
#include <fcntl.h>
#include <sys/stat.h>

namespace lorvane {

namespace fs = std::filesystem;

namespace {

// "-version" exits 0; both output streams go nowhere and there is no time limit.
bool isRunnable(const fs::path& ffmpeg) {
    platform::ChildProcessOptions options;
    options.executable = ffmpeg;
    options.arguments = {"-version"};
    options.output = platform::ChildStream::discard;
    options.errors = platform::ChildStream::discard;
    try {
        // A start that fails throws std::system_error, which counts as not runnable, so
        // locateFFmpeg moves on to the next candidate.
        return platform::ChildProcess::start(options).wait() == 0;
    } catch (const std::system_error&) {
        return false;
    }
}

// "%.1f" whatever the locale says.
std::string oneDecimal(double value) {
    char text[64];
    // to_chars ignores the locale, so 12.34 gives "12.3" even where the decimal mark is a comma.
    auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 1);
    return std::string(text, result.ptr);
}

void removeIgnoringFailure(const fs::path& path) {
    std::error_code ignored;
    fs::remove(path, ignored);
}

// An entry that statx cannot read keeps these defaults: no known age, size 0, not a folder, so the
// sweep removes it as a file.
struct EntryFacts {
    std::optional<MediaImport::Clock::time_point> created;
    std::uintmax_t size = 0;
    bool isFolder = false;
};

MediaImport::Clock::time_point timeFrom(const struct statx_timestamp& stamp) {
    return MediaImport::Clock::time_point(std::chrono::duration_cast<MediaImport::Clock::duration>(
        std::chrono::seconds(stamp.tv_sec) + std::chrono::nanoseconds(stamp.tv_nsec)));
}

// The birth time where the file system keeps one, else the later of the last
// change and modification (never earlier than the real creation). Links are
// examined themselves.
EntryFacts factsOf(const fs::path& entry) {
    EntryFacts facts;
    struct statx status {};
    if (::statx(AT_FDCWD, entry.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &status) != 0) {
        return facts;
    }
    facts.isFolder = S_ISDIR(status.stx_mode);
    // Folders count as 0, so the freed total covers only plain files at the top level, not what
    // remove_all frees inside folders.
    facts.size = facts.isFolder ? 0 : status.stx_size;
    if (status.stx_mask & STATX_BTIME) {
        facts.created = timeFrom(status.stx_btime);
    } else if ((status.stx_mask & (STATX_MTIME | STATX_CTIME)) == (STATX_MTIME | STATX_CTIME)) {
        facts.created = std::max(timeFrom(status.stx_mtime), timeFrom(status.stx_ctime));
    }
    return facts;
}

// Paths are compared after lexical normalisation only, with no filesystem access, so a kept path
// must be spelled the way the listing spells it.
bool isKept(const fs::path& entry, bool isFolder, const std::set<fs::path>& keeping) {
    const std::string name = entry.lexically_normal().string();
    for (const auto& kept : keeping) {
        const std::string keptName = kept.lexically_normal().string();
        if (keptName == name) return true;
        // A folder is kept when a kept path lies inside it: ".../Lorvane/AB12" holds
        // ".../Lorvane/AB12/x.m4a" because the next character is '/', while ".../Lorvane/AB123/x"
        // does not match.
        if (isFolder && keptName.size() > name.size() && keptName.starts_with(name) && keptName[name.size()] == '/') {
            return true;
        }
    }
    return false;
}

}  // namespace

MediaImport::MediaImport(std::vector<fs::path> ffmpegCandidates, std::function<Clock::time_point()> now)
    : ffmpegCandidates_(std::move(ffmpegCandidates)), now_(std::move(now)) {}

MediaImport& MediaImport::shared() {
    // Lives as long as the process.
    static MediaImport* import = new MediaImport();
    return *import;
}

std::vector<fs::path> MediaImport::standardFFmpegCandidates() {
    std::vector<fs::path> candidates;
    std::error_code error;
    // /proc/self/exe names the running program; if it cannot be read, the program's own folder is
    // left out of the list.
    fs::path program = fs::read_symlink("/proc/self/exe", error);
    if (!error) candidates.push_back(program.parent_path() / "ffmpeg");
    candidates.emplace_back("/usr/local/bin/ffmpeg");
    candidates.emplace_back("/usr/bin/ffmpeg");
    return candidates;
}

std::optional<fs::path> MediaImport::locateFFmpeg() {
    {
        std::lock_guard lock(mutex_);
        if (rememberedFFmpeg_) return rememberedFFmpeg_;
    }
    // Probing runs outside the lock: two lookups at once may both probe, and
    // the first runnable result is the one kept.
    for (const auto& candidate : ffmpegCandidates_) {
        // The permission test runs first, so a missing or non-executable file never starts a child
        // process.
        if (!import::isExecutableFile(candidate)) continue;
        if (isRunnable(candidate)) {
            std::lock_guard lock(mutex_);
            // If another lookup stored its result in the meantime, that result stays and is
            // returned instead of this candidate.
            if (!rememberedFFmpeg_) rememberedFFmpeg_ = candidate;
            return rememberedFFmpeg_;
        }
        log("Импорт: " + candidate.string() + " не запускается, пробую следующий ffmpeg");
    }
    // Nothing is remembered after a failure, so the next call probes every candidate again.
    return std::nullopt;
}

fs::path MediaImport::temporaryDirectory() { return platform::folders::privateTemporary() / "Lorvane"; }

fs::path MediaImport::makeTemporaryDirectory() {
    const fs::path folder = platform::folders::makePrivateTemporary() / "Lorvane";
    platform::createPrivateDirectories(folder, 0700);
    // The replace option sets exactly owner read, write and execute, so an existing folder with
    // wider bits ends up at 0700.
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
    return folder;
}

std::optional<double> MediaImport::durationOfWAV(const fs::path& wav) {
    try {
        platform::AudioFile file(wav);
        const double rate = file.processingFormat().sampleRate;
        // !(rate > 0) also refuses a NaN rate; as an example, 480000 frames at 16000 Hz give 30 s.
        if (!(rate > 0)) return std::nullopt;
        return static_cast<double>(file.length()) / rate;
    } catch (const platform::AudioFileError&) {
        return std::nullopt;
    }
}

ImportedAudio MediaImport::importAudio(const fs::path& source, const Progress& progress, std::stop_token stop) {
    std::error_code error;
    if (!fs::exists(source, error)) throw MediaImportError::fileMissing(source);
    const auto ffmpeg = locateFFmpeg();
    if (!ffmpeg) throw MediaImportError::ffmpegMissing(source);

    // A folder that cannot be made shows up as ffmpeg failing to write.
    fs::path folder = temporaryDirectory();
    try {
        folder = makeTemporaryDirectory();
    } catch (const fs::filesystem_error&) {}
    // A source "talk.mp4" gives e.g. "1A2B3C4D-talk.wav"; the random prefix keeps two imports of
    // the same name apart.
    const fs::path wav = folder / (import::freshNamePrefix() + "-" + source.stem().string() + ".wav");

    const auto started = std::chrono::steady_clock::now();
    // -nostdin keeps ffmpeg off the inherited standard input and -vn drops video; the output is
    // mono, 16000 Hz, signed 16-bit PCM, and -y overwrites any file at that name.
    const import::ToolOutcome outcome = import::runCollectingErrors(
        *ffmpeg, {"-nostdin", "-hide_banner", "-loglevel", "error", "-i", source.string(), "-vn", "-ac", "1", "-ar",
                  "16000", "-c:a", "pcm_s16le", "-y", wav.string()});
    // A stop request takes precedence over a failure status, and any WAV written so far is
    // removed.
    if (stop.stop_requested()) {
        removeIgnoringFailure(wav);
        throw MediaImportError::cancelled();
    }
    if (outcome.status != 0) {
        removeIgnoringFailure(wav);
        throw MediaImportError::ffmpegFailed(outcome.status, outcome.errors);
    }
    const auto duration = durationOfWAV(wav);
    // A WAV that cannot be read or that holds zero frames is taken to mean the source had no audio
    // track.
    if (!duration || !(*duration > 0)) {
        removeIgnoringFailure(wav);
        throw MediaImportError::noAudioTrack(source);
    }
    if (progress) progress(1.0);
    // The steady clock is not moved by changes to the system time, so the logged figure is the
    // conversion's elapsed time.
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    log("Импорт: " + source.filename().string() + " → " + oneDecimal(*duration) + " с звука за " + oneDecimal(took) +
        " с");
    return ImportedAudio{wav, *duration, true};
}

void MediaImport::sweepTemporaryFiles(const std::set<fs::path>& keeping) const {
    // Entries created within the last 60 s of the injected clock's now are spared, e.g. a WAV that
    // an import is still writing.
    const Clock::time_point cutOff = now_() - std::chrono::seconds(60);
    std::error_code error;
    fs::directory_iterator listing(temporaryDirectory(), error);
    if (error) return;
    std::vector<fs::path> entries;
    // All names are gathered before anything is removed, so removals never disturb the listing; a
    // listing error stops the gathering, but what was gathered is still swept.
    for (; listing != fs::directory_iterator(); listing.increment(error)) {
        if (error) break;
        entries.push_back(listing->path());
    }
    int64_t removed = 0;
    std::uintmax_t freed = 0;
    for (const auto& entry : entries) {
        const EntryFacts facts = factsOf(entry);
        if (isKept(entry, facts.isFolder, keeping)) continue;
        if (facts.created && *facts.created > cutOff) continue;
        std::error_code failure;
        if (facts.isFolder) {
            fs::remove_all(entry, failure);
        } else {
            fs::remove(entry, failure);
        }
        // A failed removal is skipped silently and not counted.
        if (failure) continue;
        ++removed;
        freed += facts.size;
    }
    if (removed == 0) return;
    log("Временные файлы: убрано " + std::to_string(removed) + " " + pluralizeRU(removed, "файл", "файла", "файлов") +
        ", освобождено " + formattedByteCount(freed, InterfaceLanguage::russian));
}

}  // namespace lorvane
