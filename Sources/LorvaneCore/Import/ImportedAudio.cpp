/*
 * Deletes an imported WAV on request, leaves files that are not temporary alone, and only logs a
 * temporary file that the setting keeps.
 */
#include "LorvaneCore/Import/ImportedAudio.h"

#include "LorvaneCore/Log/Logger.h"

namespace lorvane {

void ImportedAudio::cleanUp(bool deleteTemporaryCopies) const {
    if (!isTemporary) return;
    if (!deleteTemporaryCopies) {
        log("Импорт: временный файл оставлен по настройке — " + url.filename().string());
        return;
    }
    std::error_code ignored;
    std::filesystem::remove(url, ignored);
}

}  // namespace lorvane
