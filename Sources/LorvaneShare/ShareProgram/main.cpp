// lorvane-share FILE...: hands the audio and video files among its arguments
// to the running instance, starting the one installed beside it when none
// runs. It shows no text and writes no log; the exit status says whether the
// files were handed over (0, also when there was nothing to hand over) or not (1).
#include "LorvaneShare/ShareProgram/ShareHandoff.h"
#include "LorvaneShare/ShareProgram/SharedMedia.h"

#include <QtGlobal>
#include <exception>

int main(int argc, char** argv) {
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    try {
        const std::vector<std::string> arguments(argv + 1, argv + argc);
        std::error_code error;
        const std::filesystem::path workingDirectory = std::filesystem::current_path(error);
        const std::vector<std::string> files = lorvane::share::sharedMediaFiles(arguments, workingDirectory);
        if (files.empty()) return 0;
        const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
        if (error) return 1;
        return lorvane::share::handOverFiles(files, self.parent_path() / "lorvane") ? 0 : 1;
    } catch (const std::exception&) {
        return 1;
    }
}
