/*
 * Builds each MediaImportError kind with its Russian message and the fields its accessors expose.
 * The three file-related kinds keep the source path, ffmpegFailed keeps the exit status and
 * output, and cancelled keeps nothing but its text.
 */
#include "LorvaneCore/Import/MediaImportError.h"

namespace lorvane {

MediaImportError MediaImportError::fileMissing(const std::filesystem::path& source) {
    return MediaImportError(Kind::fileMissing, "Файл не найден: " + source.string(), source);
}

MediaImportError MediaImportError::noAudioTrack(const std::filesystem::path& source) {
    return MediaImportError(Kind::noAudioTrack, "В файле нет звуковой дорожки: " + source.filename().string(), source);
}

// The message is fixed and names no path; the path is kept only in source().
MediaImportError MediaImportError::ffmpegMissing(const std::filesystem::path& source) {
    return MediaImportError(Kind::ffmpegMissing,
                            "Не найден ffmpeg — без него приложение не умеет читать файлы. Обычно он ставится вместе "
                            "с программой; если её собирали вручную, установите его командой: sudo apt install ffmpeg",
                            source);
}

MediaImportError MediaImportError::ffmpegFailed(int status, const std::string& output) {
    // The source is left empty, since this kind carries the status and output instead.
    return MediaImportError(Kind::ffmpegFailed,
                            "Не удалось извлечь звук (код " + std::to_string(status) + "): " + output, {}, status,
                            output);
}

MediaImportError MediaImportError::cancelled() { return MediaImportError(Kind::cancelled, "Отменено"); }

}  // namespace lorvane
