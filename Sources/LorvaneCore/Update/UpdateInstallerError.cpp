/*
 * Factory functions for each error kind, each building the message shown to the user. Only
 * httpStatus carries a status code, and only extractionFailed and invalidBundle keep a detail, so
 * equality compares exactly those payloads.
 */
#include "LorvaneCore/Update/UpdateInstallerError.h"

namespace lorvane {

UpdateInstallerError::UpdateInstallerError(Kind kind, const std::string& description, long statusCode,
                                           std::string detail)
    : std::runtime_error(description), kind_(kind), statusCode_(statusCode), detail_(std::move(detail)) {}

UpdateInstallerError UpdateInstallerError::httpStatus(long code) {
    // The code goes both into the text and into statusCode(); for example 404 is shown as "…HTTP
    // 404." and statusCode() returns 404.
    return {Kind::httpStatus, "Сервер обновлений вернул ошибку HTTP " + std::to_string(code) + ".", code};
}

UpdateInstallerError UpdateInstallerError::extractionFailed(const std::string& detail) {
    // The detail is appended to the message and also kept on its own, so callers and equality can
    // use it without parsing what().
    return {Kind::extractionFailed, "Не удалось распаковать обновление: " + detail, 0, detail};
}

UpdateInstallerError UpdateInstallerError::invalidBundle(const std::string& detail) {
    return {Kind::invalidBundle, "Проверка нового приложения не пройдена: " + detail, 0, detail};
}

// This and the kinds below carry no payload: status 0 and an empty detail, so any two errors of
// the same such kind compare equal.
UpdateInstallerError UpdateInstallerError::network() {
    return {Kind::network, "Не удалось скачать обновление. Проверьте подключение к интернету."};
}

UpdateInstallerError UpdateInstallerError::invalidManifest() {
    return {Kind::invalidManifest, "Манифест обновления повреждён или имеет неизвестный формат."};
}

UpdateInstallerError UpdateInstallerError::archiveTooLarge() {
    return {Kind::archiveTooLarge, "Архив обновления превышает допустимый размер."};
}

UpdateInstallerError UpdateInstallerError::checksumMismatch() {
    return {Kind::checksumMismatch, "Контрольная сумма архива не совпала. Приложение не будет заменено."};
}

UpdateInstallerError UpdateInstallerError::appNotWritable() {
    return {Kind::appNotWritable,
            "Не удаётся заменить приложение на месте. Перенесите его в папку, куда у вас есть право записи, и "
            "запустите оттуда."};
}

}  // namespace lorvane
