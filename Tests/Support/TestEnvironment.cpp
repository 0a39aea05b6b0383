/*
 * Gives every test process, and each test within it, a HOME of its own. TemporaryHome, a global
 * GoogleTest environment, makes one mkdtemp folder for the run, points HOME and the XDG variables
 * at it, and removes it at the end. HomePerTest, an event listener, gives each test a numbered
 * folder below it and switches back after the test. Work registered through beforeRemovingTestHome
 * runs before each of these removals, so it runs after every test and again at the end. The other
 * functions are small file and environment helpers used by tests.
 */
#include "Support/TestEnvironment.h"
#include "TestPaths.h"

#include <cerrno>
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

// Reads HOME at each call, so inside a test it gives that test's folder; it falls back to the
// system temporary folder when HOME is unset.
fs::path testHome() {
    const char* home = std::getenv("HOME");
    return home ? fs::path(home) : fs::temp_directory_path();
}

namespace {

std::vector<std::function<void()>>& workBeforeRemovingTestHome() {
    // A function-local static is built on first use, so registrations made from static
    // initializers in other files always find it constructed.
    static std::vector<std::function<void()>> work;
    return work;
}

}  // namespace

void beforeRemovingTestHome(std::function<void()> work) { workBeforeRemovingTestHome().push_back(std::move(work)); }

void runBeforeRemovingTestHome() {
    // Runs every registered item each time it is called, so each item must tolerate running once
    // per test and once more at the end.
    for (const auto& work : workBeforeRemovingTestHome()) work();
}

namespace {

// Points HOME and the XDG folders at `home`, with a private runtime folder
// for the program's sockets, as the desktop's is.
void useHome(const fs::path& home) {
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (home / ".local/state").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home / ".cache").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    const fs::path runtime = home / "run";
    // EEXIST is accepted because useHome is applied again to the process home after each test; any
    // other failure aborts the run.
    if (::mkdir(runtime.c_str(), 0700) != 0 && errno != EEXIST) std::abort();
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
}

// The process's home, made when the tests start and removed when they end.
fs::path processHome;

class TemporaryHome : public ::testing::Environment {
public:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "lorvane-test-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place, which is why it is given the string's own buffer.
        if (!::mkdtemp(pattern.data())) std::abort();
        processHome = pattern;
        useHome(processHome);
        // A session bus that is not there: nothing reaches the machine's.
        ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (processHome / "no-session-bus").string()).c_str(), 1);
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        for (const char* proxy : {"http_proxy", "https_proxy", "all_proxy", "no_proxy", "HTTP_PROXY", "HTTPS_PROXY",
                                  "ALL_PROXY", "NO_PROXY"})
            ::unsetenv(proxy);
    }
    // Any LORVANE_KEEP_TEST_HOME value keeps the folder; removal errors are ignored.
    void TearDown() override {
        runBeforeRemovingTestHome();
        if (std::getenv("LORVANE_KEEP_TEST_HOME")) return;
        std::error_code error;
        fs::remove_all(processHome, error);
    }
};

// A fresh home below the process's for each test, as each test has when
// CTest runs it in a process of its own: a test of a whole-binary run never
// finds what an earlier one left in its folders.
class HomePerTest : public ::testing::EmptyTestEventListener {
public:
    void OnTestStart(const ::testing::TestInfo&) override {
        // processHome stays empty until TemporaryHome has set it up, and then no per-test home is
        // made.
        if (processHome.empty()) return;
        // Numbers run from 1, giving test-1, test-2 and so on; unlike the runtime folder, an
        // existing folder aborts the run.
        home_ = processHome / ("test-" + std::to_string(++tests_));
        if (::mkdir(home_.c_str(), 0700) != 0) std::abort();
        useHome(home_);
    }
    void OnTestEnd(const ::testing::TestInfo&) override {
        if (home_.empty()) return;
        // Pending work runs while HOME still names the test's folder, and HOME returns to the
        // process home before that folder is removed.
        runBeforeRemovingTestHome();
        useHome(processHome);
        if (!std::getenv("LORVANE_KEEP_TEST_HOME")) {
            std::error_code error;
            fs::remove_all(home_, error);
        }
        home_.clear();
    }

private:
    fs::path home_;
    int tests_ = 0;
};

}  // namespace

// GoogleTest takes ownership of both objects.
void addTemporaryHomeEnvironment() {
    ::testing::AddGlobalTestEnvironment(new TemporaryHome);
    ::testing::UnitTest::GetInstance()->listeners().Append(new HomePerTest);
}

TemporaryFolder::TemporaryFolder() {
    std::random_device device;
    std::mt19937_64 generator(device());
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Names look like "tmp-42017823" below the current test's HOME. create_directories returns
        // false for a folder that already exists, so a name collision tries another, up to 100
        // times in all.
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
    // A variable that was unset leaves previous_ empty, and the destructor unsets it again; a
    // variable set to an empty string is restored as empty.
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
    // Keeps the setuid, setgid and sticky bits as well as rwx, so a missing file and mode 0 both
    // give 0.
    return status.st_mode & 07777;
}

void writeFile(const fs::path& path, const std::string& contents) {
    // Creates any missing parent folders, then truncates an existing file.
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path.string());
    out << contents;
}

void backdate(const fs::path& path, std::chrono::seconds age) {
    // Whole seconds only: the time is now minus age, with zero nanoseconds.
    const timespec then{::time(nullptr) - static_cast<time_t>(age.count()), 0};
    const timespec times[2] = {then, then};
    // The two entries are access and modification times, and AT_SYMLINK_NOFOLLOW sets a link's own
    // times.
    if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
        throw std::runtime_error("cannot backdate " + path.string());
}

fs::path sourceDirectory() { return LORVANE_SOURCE_DIR; }
fs::path binaryDirectory() { return LORVANE_BINARY_DIR; }

}  // namespace lorvane::testing
