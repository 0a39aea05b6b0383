/*
 * Builds each link-import failure with its Russian message. The link or the cause is also kept in
 * text(), so callers can read it apart from the message.
 */
#include "LorvaneCore/Import/LinkImportError.h"

namespace lorvane {

LinkImportError LinkImportError::unsupportedLink(const std::string& text) {
    return LinkImportError(Kind::unsupportedLink, "Не знаю, что делать со ссылкой: " + text, text);
}

LinkImportError LinkImportError::downloadFailed(const std::string& text) {
    return LinkImportError(Kind::downloadFailed, "Не удалось загрузить по ссылке: " + text, text);
}

// Carries no text: the message alone tells how to install a downloader or how to import the file
// by hand.
LinkImportError LinkImportError::downloaderMissing() {
    return LinkImportError(Kind::downloaderMissing,
                           "Для ссылок нужен внешний загрузчик. Установите его командой sudo apt install yt-dlp — или "
                           "скачайте запись сами и перетащите файл.");
}

LinkImportError LinkImportError::nothingDownloaded() {
    return LinkImportError(Kind::nothingDownloaded, "По ссылке ничего не загрузилось");
}

}  // namespace lorvane
