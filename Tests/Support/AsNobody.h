#pragma once

#include <filesystem>
#include <functional>

namespace lorvane::testing {

// Tests run as root, whom no permission bit stops. To see a permission error
// a test runs its body in a child that has become nobody.

// Exit statuses exitStatusAsNobody gives besides the body's own.
inline constexpr int couldNotBecomeNobody = 120;
inline constexpr int bodyThrew = 121;

// Lets every user pass through `folder` and each folder above it up to the
// test HOME's parent, so nobody can reach what the test set up.
void letOthersReach(const std::filesystem::path& folder);

// Runs `body` in a forked child that first drops root for nobody (uid and gid
// 65534; as another user it stays who it is) and exits with what `body`
// returns. Gives that exit status, couldNotBecomeNobody, bodyThrew for an
// exception that left `body`, or -1 when the child did not exit normally.
int exitStatusAsNobody(const std::function<int()>& body);

}  // namespace lorvane::testing
