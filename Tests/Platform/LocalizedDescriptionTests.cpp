/*
 * Tests localizedDescription, which gives an error's message in English or Russian. URLError codes
 * have fixed texts in both languages. POSIX, filesystem and generic-category system errors get a
 * Russian sentence built around the errno number and its name, and FileError gets messages that
 * name the file. Other exceptions keep what() in both languages. The language comes either from an
 * argument or from the process-wide setting changed by setDescriptionLanguage, which the last test
 * restores.
 */
#include "Platform/Files/FileError.h"
#include "Platform/Files/PosixError.h"
#include "Platform/Http/DomainError.h"
#include "Platform/Http/URLError.h"
#include "Platform/LocalizedDescription.h"

#include <cerrno>
#include <filesystem>
#include <future>
#include <stdexcept>
#include <system_error>

#include <gtest/gtest.h>

using platform::DescriptionLanguage;
using platform::localizedDescription;
using platform::http::URLError;

TEST(LocalizedDescription, EveryURLErrorCodeInBothLanguages) {
    using Code = URLError::Code;
    struct Case {
        URLError error;
        const char* english;
        const char* russian;
    };
    // what() is the English text itself; an unknown URLError with its own message shows that
    // message in English and appends it in parentheses to the generic Russian text;
    // dnsLookupFailed shares cannotFindHost's texts.
    const Case cases[] = {
        {URLError(Code::unknown), "An unknown error occurred.", "Произошла неизвестная ошибка."},
        {URLError(Code::unknown, "Failure when receiving data"), "Failure when receiving data",
         "Произошла неизвестная ошибка. (Failure when receiving data)"},
        {URLError(Code::cancelled), "cancelled", "отменено"},
        {URLError(Code::badURL), "unsupported URL", "неподдерживаемый адрес"},
        {URLError(Code::timedOut), "The request timed out.", "Время ожидания запроса истекло."},
        {URLError(Code::cannotFindHost), "A server with the specified hostname could not be found.",
         "Не удалось найти сервер с указанным именем."},
        {URLError(Code::cannotConnectToHost), "Could not connect to the server.", "Не удалось подключиться к серверу."},
        {URLError(Code::networkConnectionLost), "The network connection was lost.",
         "Сетевое соединение было потеряно."},
        {URLError(Code::dnsLookupFailed), "A server with the specified hostname could not be found.",
         "Не удалось найти сервер с указанным именем."},
        {URLError(Code::notConnectedToInternet), "The Internet connection appears to be offline.",
         "Похоже, нет подключения к интернету."},
        {URLError(Code::resourceUnavailable), "The requested resource is unavailable.",
         "Запрошенный ресурс недоступен."},
        {URLError(Code::secureConnectionFailed),
         "An SSL error has occurred and a secure connection to the server cannot be made.",
         "Произошла ошибка SSL, защищённое соединение с сервером установить нельзя."},
        {URLError(Code::serverCertificateUntrusted), "The certificate for this server is invalid.",
         "Сертификат этого сервера недействителен."},
        {URLError(Code::cannotCreateFile), "The file could not be created.", "Не удалось создать файл."},
        {URLError(Code::dataLengthExceedsMaximum), "The resource exceeds the maximum size.",
         "Ресурс больше допустимого размера."},
    };
    // English from localizedDescription must equal what(), so the error's own message is the
    // English source.
    for (const Case& c : cases) {
        EXPECT_STREQ(c.error.what(), c.english);
        EXPECT_EQ(localizedDescription(c.error, DescriptionLanguage::english), c.english);
        EXPECT_EQ(localizedDescription(c.error, DescriptionLanguage::russian), c.russian);
    }
}

TEST(LocalizedDescription, CommonPosixErrorsInBothLanguages) {
    struct Case {
        int code;
        const char* russian;
    };
    // EL2HLT gets the numbered unknown-error text instead of a name; inappropriateFileType is
    // PosixError's own constant.
    const Case cases[] = {
        {ENOENT, "Нет такого файла или каталога"},
        {EACCES, "Отказано в доступе"},
        {EPERM, "Операция не позволена"},
        {EEXIST, "Файл уже существует"},
        {ENOTDIR, "Это не каталог"},
        {EISDIR, "Это каталог"},
        {ENOSPC, "На устройстве не осталось места"},
        {EROFS, "Файловая система доступна только для чтения"},
        {EIO, "Ошибка ввода-вывода"},
        {EFBIG, "Файл слишком велик"},
        {EMLINK, "Слишком много ссылок"},
        {ELOOP, "Слишком много уровней символических ссылок"},
        {ENAMETOOLONG, "Слишком длинное имя файла"},
        {ENOTEMPTY, "Каталог не пуст"},
        {EXDEV, "Ссылка между разными устройствами"},
        {EDQUOT, "Превышена дисковая квота"},
        {EMFILE, "Слишком много открытых файлов"},
        {EINTR, "Системный вызов прерван"},
        {platform::PosixError::inappropriateFileType, "Неподходящий тип или формат файла"},
        {EL2HLT, "Неизвестная ошибка 51"},
    };
    for (const Case& c : cases) {
        const platform::PosixError error(c.code);
        const std::string number = std::to_string(c.code);
        // English is what() unchanged; only the part up to the dash is fixed here, and the name
        // after it is not checked.
        EXPECT_EQ(localizedDescription(error, DescriptionLanguage::english), error.what());
        EXPECT_TRUE(std::string(error.what())
                        .starts_with("The operation couldn’t be completed. (POSIX error " + number + " - "))
            << error.what();
        // Russian wraps the same number and a translated name in a fixed sentence, using an em
        // dash where English uses a hyphen.
        EXPECT_EQ(localizedDescription(error, DescriptionLanguage::russian),
                  "Не удалось завершить операцию. (Ошибка POSIX " + number + " — " + c.russian + ")");
    }
}

TEST(LocalizedDescription, FileErrorsAndOtherErrors) {
    using Code = platform::FileError::Code;
    // English gives the error's own message, while Russian names the last path component; the
    // trailing slash in the corrupt path still yields Decoder.mlmodelc.
    const platform::FileError missing(Code::fileNoSuchFile, "/m/Encoder.mlmodelc", "Model file not found: Encoder");
    const platform::FileError corrupt(Code::fileReadCorruptFile, "/m/Decoder.mlmodelc/", "Missing coremldata.bin");
    EXPECT_EQ(localizedDescription(missing, DescriptionLanguage::english), "Model file not found: Encoder");
    EXPECT_EQ(localizedDescription(missing, DescriptionLanguage::russian), "Файл «Encoder.mlmodelc» не существует.");
    EXPECT_EQ(localizedDescription(corrupt, DescriptionLanguage::russian),
              "Файл «Decoder.mlmodelc» не удалось открыть: он повреждён или в неподходящем формате.");

    // Any other error keeps its own text in either language.
    const std::runtime_error other("Очередь пуста");
    for (const auto language : {DescriptionLanguage::english, DescriptionLanguage::russian})
        EXPECT_EQ(localizedDescription(other, language), "Очередь пуста");
}

TEST(LocalizedDescription, DomainAndStandardLibraryErrorsInBothLanguages) {
    namespace fs = std::filesystem;
    const auto denied = std::make_error_code(std::errc::permission_denied);
    struct Case {
        std::exception_ptr error;
        const char* russian;
    };
    // A DomainError with only a domain and code is described by both in Russian; filesystem_error
    // appends each of its paths' file names in «» after the POSIX text; a generic system_error
    // gives the POSIX text alone.
    const Case cases[] = {
        {std::make_exception_ptr(platform::DomainError("HTTP", 404)),
         "Не удалось завершить операцию. (Ошибка HTTP 404.)"},
        // A domain error with a text of its own keeps it.
        {std::make_exception_ptr(platform::DomainError("Lorvane", -3, "Refusing to remove /x")),
         "Refusing to remove /x"},
        {std::make_exception_ptr(
             fs::filesystem_error("cannot create directories", fs::path("/home/u/Экспорт"), denied)),
         "Не удалось завершить операцию. (Ошибка POSIX 13 — Отказано в доступе): «Экспорт»"},
        {std::make_exception_ptr(fs::filesystem_error("cannot copy", fs::path("/a/b.txt"), fs::path("/c/d.txt"),
                                                      std::make_error_code(std::errc::no_space_on_device))),
         "Не удалось завершить операцию. (Ошибка POSIX 28 — На устройстве не осталось места): «b.txt», «d.txt»"},
        {std::make_exception_ptr(fs::filesystem_error("cannot get current path", denied)),
         "Не удалось завершить операцию. (Ошибка POSIX 13 — Отказано в доступе)"},
        {std::make_exception_ptr(std::system_error(std::make_error_code(std::errc::no_such_file_or_directory))),
         "Не удалось завершить операцию. (Ошибка POSIX 2 — Нет такого файла или каталога)"},
    };
    // Each case travels as an exception_ptr, so one loop can catch every type as std::exception.
    for (const Case& c : cases) {
        try {
            std::rethrow_exception(c.error);
        } catch (const std::exception& error) {
            EXPECT_EQ(localizedDescription(error, DescriptionLanguage::english), error.what());
            EXPECT_EQ(localizedDescription(error, DescriptionLanguage::russian), c.russian);
        }
    }

    // A system error of another category has no POSIX text to give.
    const std::future_error broken(std::future_errc::broken_promise);
    // A future_error's category is not the generic one, so Russian falls back to what().
    EXPECT_EQ(localizedDescription(broken, DescriptionLanguage::russian), broken.what());
}

TEST(LocalizedDescription, TheLanguageSetAtStartIsTheDefault) {
    const URLError lost(URLError::Code::networkConnectionLost);
    // English is the default before any call to setDescriptionLanguage.
    EXPECT_EQ(platform::descriptionLanguage(), DescriptionLanguage::english);
    EXPECT_EQ(localizedDescription(lost), "The network connection was lost.");
    // The setting is process-wide, so the test sets English back at the end to keep later tests
    // unaffected.
    platform::setDescriptionLanguage(DescriptionLanguage::russian);
    EXPECT_EQ(localizedDescription(lost), "Сетевое соединение было потеряно.");
    EXPECT_EQ(localizedDescription(platform::PosixError(ENOENT)),
              "Не удалось завершить операцию. (Ошибка POSIX 2 — Нет такого файла или каталога)");
    platform::setDescriptionLanguage(DescriptionLanguage::english);
}
