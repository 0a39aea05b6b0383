// lorvane-sign-update <installation folder> <private key PEM>
// Writes the folder's signature files; the updater refuses an installation
// whose signature does not hold under the build's public key.
#include "LorvaneCore/Update/UpdateConstants.h"
#include "LorvaneCore/Update/UpdateSignature.h"

#include <cstdio>
#include <exception>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("Использование: lorvane-sign-update <папка установки> <закрытый ключ PEM>\n", stderr);
        return 2;
    }
    try {
        lorvane::signInstallation(argv[1], argv[2], lorvane::UPDATE_BUNDLE_IDENTIFIER);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
