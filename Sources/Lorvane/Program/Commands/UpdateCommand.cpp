/*
 * Checks the update channel for a newer version. When asked, it downloads and verifies that
 * version and hands it to a helper that replaces the application. UpdateCommandEnvironment bundles
 * the channel configuration, the installed bundle, the process ID, the launcher and the output
 * streams. runUpdateCommand runs checkAndInstall on a task and waits for its status.
 */
#include "Lorvane/Program/Commands/UpdateCommand.h"

#include "LorvaneCore/Update/UpdateHelperScript.h"
#include "LorvaneCore/Update/UpdateInstaller.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/LocalizedDescription.h"

#include <exception>
#include <unistd.h>

namespace lorvane {

namespace {

int checkAndInstall(bool install, const UpdateCommandEnvironment& environment) {
    const UpdateInstallerConfiguration& configuration = environment.configuration;
    std::FILE* output = environment.streams.output;
    std::FILE* errors = environment.streams.errors;
    // A bundle with no short version is compared as "0.0.0".
    const std::string installed = environment.bundle.shortVersion().value_or("0.0.0");

    writeLine(output, "Канал: " + configuration.manifestURL());
    UpdateManifest manifest;
    try {
        manifest = UpdateInstaller::fetchManifest(configuration);
    } catch (const std::exception& error) {
        writeLine(errors, std::string("Обновление: ") + platform::localizedDescription(error));
        return 1;
    }
    writeLine(output, "Установлено: " + installed);
    writeLine(output, "На канале:   " + manifest.version);
    if (manifest.notes && !manifest.notes->empty()) writeLine(output, "Что нового:  " + *manifest.notes);
    if (!UpdateInstaller::isNewer(manifest.version, installed)) {
        writeLine(output, "Это последняя версия.");
        return 0;
    }
    if (!install) {
        writeLine(output, "Есть версия новее. Поставить: --install-update");
        return 0;
    }

    const std::filesystem::path& appPath = environment.bundle.path();
    // Checked before downloading, so an application that cannot be replaced fails without fetching
    // the archive.
    if (!UpdateInstaller::appCanBeReplaced(appPath, configuration)) {
        writeLine(errors, "Приложение по пути " + appPath.string() + " заменить нельзя — нет прав на запись.");
        return 1;
    }
    writeLine(output,
              "Скачиваю " + UpdateInstaller::updateArchiveURL(manifest.version, configuration.channelPage) + "…");
    // Flushed before each long step so the progress lines appear before the download and the
    // launch.
    std::fflush(output);
    // A throw from prepare or from launch ends with status 1.
    try {
        const PreparedUpdate prepared = UpdateInstaller::prepare(manifest, appPath, configuration);
        writeLine(output, "Сумма сошлась, подпись проверена. Запускаю замену…");
        std::fflush(output);
        environment.launch(prepared, environment.pid, appPath);
    } catch (const std::exception& error) {
        writeLine(errors, std::string("Обновление: ") + platform::localizedDescription(error));
        return 1;
    }
    writeLine(output, "Готово. Приложение заменится через несколько секунд, лог: " + updateHelperLogPath().string());
    return 0;
}

}  // namespace

UpdateCommandEnvironment UpdateCommandEnvironment::standard() {
    UpdateCommandEnvironment environment{
        UpdateInstallerConfiguration::standard(), platform::MainBundle::current(), ::getpid(), {}, {}};
    // The configuration is captured by value because `environment` is a local that this function
    // returns, so a reference to it would not outlive the call.
    environment.launch = [configuration = environment.configuration](const PreparedUpdate& prepared, pid_t pid,
                                                                     const std::filesystem::path& appPath) {
        launchPreparedUpdate(prepared, pid, appPath, configuration);
    };
    return environment;
}

int runUpdateCommand(bool install, const UpdateCommandEnvironment& environment) {
    int code = 0;
    // The stop token is unused. `code` is captured by reference and stays valid because wait()
    // returns before this function does. Exceptions escaping checkAndInstall are reported here
    // with status 1.
    platform::Task task([&](std::stop_token) {
        try {
            code = checkAndInstall(install, environment);
        } catch (const std::exception& error) {
            writeLine(environment.streams.errors, std::string("Обновление: ") + platform::localizedDescription(error));
            code = 1;
        }
    });
    task.wait();
    return code;
}

}  // namespace lorvane
