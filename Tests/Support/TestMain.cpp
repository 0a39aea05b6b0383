// Every test process runs in a home of its own: a fresh temporary HOME with
// its own XDG folders and a fixed time zone, removed when the process ends,
// and without the proxy variables of the shell that started it (the HTTP
// client honours them, and every server a test talks to is on 127.0.0.1).
// Tests that read CI, or that are about proxies, set or clear them themselves.
#include "Support/TestEnvironment.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

class TemporaryHome : public ::testing::Environment {
public:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "lorvane-test-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        home_ = pattern;
        ::setenv("HOME", home_.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home_ / ".local/share").c_str(), 1);
        ::setenv("XDG_STATE_HOME", (home_ / ".local/state").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (home_ / ".cache").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home_ / ".config").c_str(), 1);
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        for (const char* proxy : {"http_proxy", "https_proxy", "all_proxy", "no_proxy", "HTTP_PROXY", "HTTPS_PROXY",
                                  "ALL_PROXY", "NO_PROXY"})
            ::unsetenv(proxy);
    }
    void TearDown() override {
        lorvane::testing::runBeforeRemovingTestHome();
        if (std::getenv("LORVANE_KEEP_TEST_HOME")) return;
        std::error_code error;
        std::filesystem::remove_all(home_, error);
    }

private:
    std::filesystem::path home_;
};

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new TemporaryHome);
    return RUN_ALL_TESTS();
}
