#include "Support/TestEnvironment.h"
#include "TestPaths.h"

#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace lorvane::testing {

fs::path testHome() {
    const char* home = std::getenv("HOME");
    return home ? fs::path(home) : fs::temp_directory_path();
}

namespace {

std::vector<std::function<void()>>& workBeforeRemovingTestHome() {
    static std::vector<std::function<void()>> work;
    return work;
}

}  // namespace

void beforeRemovingTestHome(std::function<void()> work) { workBeforeRemovingTestHome().push_back(std::move(work)); }

void runBeforeRemovingTestHome() {
    for (const auto& work : workBeforeRemovingTestHome()) work();
}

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
        // The runtime folder of the program's sockets, private as the desktop's
        // is, and a session bus that is not there: nothing reaches the machine's.
        const std::filesystem::path runtime = home_ / "run";
        if (::mkdir(runtime.c_str(), 0700) != 0) std::abort();
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (home_ / "no-session-bus").string()).c_str(), 1);
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        for (const char* proxy : {"http_proxy", "https_proxy", "all_proxy", "no_proxy", "HTTP_PROXY", "HTTPS_PROXY",
                                  "ALL_PROXY", "NO_PROXY"})
            ::unsetenv(proxy);
    }
    void TearDown() override {
        runBeforeRemovingTestHome();
        if (std::getenv("LORVANE_KEEP_TEST_HOME")) return;
        std::error_code error;
        std::filesystem::remove_all(home_, error);
    }

private:
    std::filesystem::path home_;
};

}  // namespace

void addTemporaryHomeEnvironment() { ::testing::AddGlobalTestEnvironment(new TemporaryHome); }

TemporaryFolder::TemporaryFolder() {
    std::random_device device;
    std::mt19937_64 generator(device());
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate = testHome() / ("tmp-" + std::to_string(generator() % 100000000));
        std::error_code error;
        if (fs::create_directories(candidate, error)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
}

TemporaryFolder::~TemporaryFolder() {
    std::error_code error;
    fs::remove_all(path_, error);
}

ScopedEnvironment::ScopedEnvironment(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) previous_ = old;
    if (value)
        ::setenv(name_.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

ScopedEnvironment::~ScopedEnvironment() {
    if (previous_)
        ::setenv(name_.c_str(), previous_->c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

unsigned fileMode(const fs::path& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return 0;
    return status.st_mode & 07777;
}

void writeFile(const fs::path& path, const std::string& contents) {
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path.string());
    out << contents;
}

void backdate(const fs::path& path, std::chrono::seconds age) {
    const timespec then{::time(nullptr) - static_cast<time_t>(age.count()), 0};
    const timespec times[2] = {then, then};
    if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
        throw std::runtime_error("cannot backdate " + path.string());
}

fs::path sourceDirectory() { return LORVANE_SOURCE_DIR; }
fs::path binaryDirectory() { return LORVANE_BINARY_DIR; }

}  // namespace lorvane::testing
