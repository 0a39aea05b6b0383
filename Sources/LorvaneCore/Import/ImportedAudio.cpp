#include "LorvaneCore/Import/ImportedAudio.h"

#include "LorvaneCore/Log/Logger.h"
#include "LorvaneCore/Settings/Settings.h"

namespace lorvane {

void ImportedAudio::cleanUp() const {
    if (!isTemporary) return;
    if (!Settings::deleteTemporaryCopiesNow()) {
        log("Импорт: временный файл оставлен по настройке — " + url.filename().string());
        return;
    }
    std::error_code ignored;
    std::filesystem::remove(url, ignored);
}

}  // namespace lorvane
