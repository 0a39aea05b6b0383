// Prepares a signed 60 MiB update of incompressible files from a local update
// channel: download with hashing, unpacking and the signature check over every
// file. Reports throughput and how much the process's peak resident memory grew
// (the archive streams to disk; nothing holds it whole).
#include "LorvaneCore/Update/UpdateInstaller.h"
#include "Platform/Files/FileContents.h"
#include "Platform/Files/PrivateFiles.h"
#include "Platform/Process/ChildProcess.h"
#include "TestPaths.h"
#include "UpdateServer/UpdateServer.h"

#include <cstdio>
#include <sys/resource.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

namespace {

namespace fs = std::filesystem;

std::string fixture(const std::string& name) {
    return platform::readFileContents(fs::path(LORVANE_UPDATE_FIXTURES) / name);
}

long peakResidentKilobytes() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void PrepareSignedUpdate(benchmark::State& state) {
    const fs::path root = fs::temp_directory_path() / ("update-preparation-benchmark-" + std::to_string(::getpid()));
    const fs::path app = root / "apps" / "lorvane";
    fs::create_directories(app / "bin");
    platform::writeFileAtomically("ID=com.quarnesh.lorvane\nVERSION=1.4.2\n", app / "lorvane-release", 0644);
    {
        lorvane::testing::UpdateServer server;
        const std::string archive = fixture("large.zip");
        server.serve("Lorvane-1.4.3.zip", lorvane::testing::UpdateServer::Reply::ok(archive));
        lorvane::UpdateInstallerConfiguration configuration = lorvane::UpdateInstallerConfiguration::standard();
        configuration.channelPage = server.channelPage();
        configuration.signingPublicKey = fixture("public-key.txt").substr(0, 64);
        configuration.temporaryFolder = root / "tmp";
        const lorvane::UpdateManifest manifest{"1.4.3", fixture("large.sha256").substr(0, 64), std::nullopt};

        const long peakBefore = peakResidentKilobytes();
        for (auto _ : state) {
            const lorvane::PreparedUpdate prepared = lorvane::UpdateInstaller::prepare(manifest, app, configuration);
            state.PauseTiming();
            fs::remove_all(prepared.workDirectory);
            state.ResumeTiming();
        }
        state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(archive.size()));
        state.counters["peak_rss_growth_MiB"] = static_cast<double>(peakResidentKilobytes() - peakBefore) / 1024.0;
    }
    fs::remove_all(root);
}

// The same archive through tools a user might pick instead: curl fetches it
// from the same local channel, sha256sum hashes it and unzip unpacks it (no
// signature check, so ours does more work: it also hashes every unpacked file).
void PrepareWithCommonTools(benchmark::State& state) {
    const fs::path root = fs::temp_directory_path() / ("update-tools-benchmark-" + std::to_string(::getpid()));
    fs::create_directories(root);
    lorvane::testing::UpdateServer server;
    const std::string archive = fixture("large.zip");
    server.serve("Lorvane-1.4.3.zip", lorvane::testing::UpdateServer::Reply::ok(archive));
    const std::string script = "set -e; cd '" + root.string() + "'; rm -rf out Lorvane.zip; " +
                               "/usr/bin/curl -sf -o Lorvane.zip '" + server.channelPage() +
                               "Lorvane-1.4.3.zip'; /usr/bin/sha256sum Lorvane.zip > /dev/null; " +
                               "/usr/bin/unzip -q Lorvane.zip -d out";
    for (auto _ : state) {
        platform::ChildProcessOptions options;
        options.executable = "/bin/sh";
        options.arguments = {"-c", script};
        if (platform::ChildProcess::start(options).wait() != 0) state.SkipWithError("the tools failed");
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(archive.size()));
    fs::remove_all(root);
}

}  // namespace

BENCHMARK(PrepareSignedUpdate)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(PrepareWithCommonTools)->Unit(benchmark::kMillisecond)->UseRealTime();
