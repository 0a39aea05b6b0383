/*
 * Helpers for permission tests under root: one widens folder modes so another user can reach a
 * test's files, the other runs a body in a forked child that has become nobody and reports its
 * exit status.
 */
#include "Support/AsNobody.h"

#include "Support/TestEnvironment.h"

#include <cerrno>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

namespace lorvane::testing {

namespace fs = std::filesystem;

void letOthersReach(const fs::path& folder) {
    // The folder that holds the test process's home.
    const fs::path top = fs::temp_directory_path();
    // Stops at the temporary folder, or at the filesystem root, where a path is its own parent.
    for (fs::path path = folder; path != top && path != path.parent_path(); path = path.parent_path()) {
        // Adds these mode bits and leaves any bits already set.
        fs::permissions(path, fs::perms(0755), fs::perm_options::add);
    }
}

int exitStatusAsNobody(const std::function<int()>& body) {
    const pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) {
        constexpr uid_t nobody = 65534;
        // Groups and gid go before the uid, because once the uid is nobody the process may no
        // longer change its groups. A process that is not root skips all three.
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setresgid(nobody, nobody, nobody) != 0 ||
                                 ::setresuid(nobody, nobody, nobody) != 0)) {
            ::_exit(couldNotBecomeNobody);
        }
        // Stays bodyThrew if body() throws, since the catch leaves it untouched.
        int status = bodyThrew;
        try {
            status = body();
        } catch (...) {
        }
        ::_exit(status);
    }
    int status = 0;
    // Retries when a signal interrupts the wait; any other error gives -1.
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace lorvane::testing
