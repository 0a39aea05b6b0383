/*
 * Builds the English and Russian texts of POSIX errors from their numbers, and turns the current
 * errno into a PosixError.
 */
#include "Platform/Files/PosixError.h"

#include <cerrno>
#include <cstring>

namespace platform {

namespace {

std::string posixErrorText(int code) {
    // 79 is tested before strerror so that it reads as the file-type code the class gives it, not
    // as whatever the system calls that number.
    if (code == PosixError::inappropriateFileType) return "Inappropriate file type or format";
    return std::strerror(code);
}

// The Russian text of the codes a user meets; others are named by number.
std::string describeInRussian(int code) {
    // Only these codes have Russian text; the English side covers every number through strerror.
    switch (code) {
        case PosixError::inappropriateFileType: return "Неподходящий тип или формат файла";
        case EPERM: return "Операция не позволена";
        case ENOENT: return "Нет такого файла или каталога";
        case EINTR: return "Системный вызов прерван";
        case EIO: return "Ошибка ввода-вывода";
        case ENXIO: return "Нет такого устройства или адреса";
        case E2BIG: return "Слишком длинный список аргументов";
        case EBADF: return "Неверный дескриптор файла";
        case EAGAIN: return "Ресурс временно недоступен";
        case ENOMEM: return "Недостаточно памяти";
        case EACCES: return "Отказано в доступе";
        case EBUSY: return "Устройство или ресурс занято";
        case EEXIST: return "Файл уже существует";
        case EXDEV: return "Ссылка между разными устройствами";
        case ENODEV: return "Нет такого устройства";
        case ENOTDIR: return "Это не каталог";
        case EISDIR: return "Это каталог";
        case EINVAL: return "Недопустимый аргумент";
        case ENFILE: return "Слишком много открытых файлов в системе";
        case EMFILE: return "Слишком много открытых файлов";
        case ETXTBSY: return "Исполняемый файл занят";
        case EFBIG: return "Файл слишком велик";
        case ENOSPC: return "На устройстве не осталось места";
        case ESPIPE: return "Недопустимое позиционирование";
        case EROFS: return "Файловая система доступна только для чтения";
        case EMLINK: return "Слишком много ссылок";
        case EPIPE: return "Канал разорван";
        case ERANGE: return "Результат вне допустимого диапазона";
        case ENAMETOOLONG: return "Слишком длинное имя файла";
        case ENOTEMPTY: return "Каталог не пуст";
        case ELOOP: return "Слишком много уровней символических ссылок";
        case EOVERFLOW: return "Значение слишком велико для этого типа данных";
        case ENOTSUP: return "Операция не поддерживается";
        case ECONNRESET: return "Соединение сброшено другой стороной";
        case ETIMEDOUT: return "Время ожидания соединения истекло";
        case ECONNREFUSED: return "В соединении отказано";
        case EHOSTUNREACH: return "Узел недоступен";
        case EDQUOT: return "Превышена дисковая квота";
        case ECANCELED: return "Операция отменена";
        default: break;
    }
    // A code with no case here, such as 200 passed to posixError, gives "Неизвестная ошибка 200".
    return "Неизвестная ошибка " + std::to_string(code);
}

}  // namespace

// Example: code 2 gives "The operation couldn’t be completed. (POSIX error 2 - No such file or
// directory)", with the C library's text for ENOENT.
PosixError::PosixError(int code)
    : std::runtime_error("The operation couldn’t be completed. (POSIX error " + std::to_string(code) + " - " +
                         posixErrorText(code) + ")"),
      code_(code) {}

std::string PosixError::localizedDescription(DescriptionLanguage language) const {
    // Any language other than English gets the Russian form, which has the same shape with an em
    // dash.
    if (language == DescriptionLanguage::english) return what();
    return "Не удалось завершить операцию. (Ошибка POSIX " + std::to_string(code_) + " — " + describeInRussian(code_) +
           ")";
}

PosixError currentPosixError() {
    // errno is read once before anything else runs, since building the error's strings may change
    // it.
    const int number = errno;
    // Linux numbers its errors from 1 to 133; anything else is unknown here.
    if (number <= 0 || number > 133) return PosixError(PosixError::inputOutput);
    return PosixError(number);
}

// Unlike currentPosixError, this keeps any code as given, known or not.
PosixError posixError(int code) { return PosixError(code); }

}  // namespace platform
