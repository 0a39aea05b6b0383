/*
 * Tests the model integrity check. Manifest rows are validated before any file is opened. Each
 * expected file must be a regular file, not a link, whose SHA-256 matches, with manifest digests
 * compared regardless of letter case. Strict folders must be real folders holding only listed
 * entries, and they are checked only after every file. FixtureModel builds a fresh folder and
 * manifest from ModelFixtureTree for each case, and integrityError turns a check into the
 * ModelIntegrityError it throws so a test can inspect its kind, path and text. The tests also
 * cover the per-file progress callback, read errors passing through as std::system_error, and the
 * single log line verifyModel writes on success.
 */
#include "LorvaneCore/Log/Logger.h"
#include "LorvaneCore/ModelIntegrity/ModelIntegrity.h"
#include "LorvaneCore/ModelIntegrity/ModelIntegrityError.h"
#include "ModelIntegrity/ModelFixtureTree.h"
#include "Support/TestEnvironment.h"

#include <algorithm>
#include <sys/stat.h>
#include <system_error>
#include <thread>

#include <gtest/gtest.h>

using namespace lorvane;
using lorvane::testing::independentSha256;
using lorvane::testing::ModelFixtureTree;
using lorvane::testing::TemporaryFolder;
using IntegrityErrorKind = ModelIntegrityError::Kind;
namespace fs = std::filesystem;

namespace {

// 64 hex characters, so it passes the digest shape rule but matches no fixture file.
const std::string validDigest(64, 'a');

// The error a check throws; fails the test when it succeeds or throws something else.
template <class Check>
ModelIntegrityError integrityError(Check check) {
    // Returns the error when one is thrown. When the check succeeds or throws another exception,
    // the test is marked failed instead.
    try {
        check();
    } catch (const ModelIntegrityError& error) {
        return error;
    } catch (const std::exception& error) {
        ADD_FAILURE() << "unexpected error: " << error.what();
    }
    ADD_FAILURE() << "the check passed";
    // This placeholder is returned only after a failure has been recorded, so callers can still
    // read its fields without crashing.
    return ModelIntegrityError::missingFile("<none>");
}

// A fixture model folder with its manifest.
struct FixtureModel {
    // Members are initialised in declaration order: the folder first, then root inside it, then
    // the files written below root. Reordering them would write to an unset path.
    TemporaryFolder folder;
    fs::path root = folder / "model";
    ModelManifest manifest = ModelFixtureTree::write(root);

    void verify(const fs::path& at) const {
        ModelIntegrity::verifyFiles(at, manifest.expectedFiles, manifest.strictDirectories);
    }
    void verify() const { verify(root); }
    // Replaces an expected file by another kind of node.
    void replace(const std::string& relativePath, const std::function<void(const fs::path&)>& make) const {
        // The old file is removed first, because the node made in its place would fail on an
        // existing path.
        fs::remove(root / relativePath);
        make(root / relativePath);
    }
};

// Mixes the fixture into a gtest Test so TEST_F bodies use folder, root and manifest directly.
class ModelIntegrityCheck : public ::testing::Test, public FixtureModel {};

}  // namespace

TEST(ModelIntegrityManifest, IsValidatedBeforeAnyFileIsOpened) {
    // The root does not exist and the bad row comes last: validation still speaks first.
    const fs::path missingRoot = "/nonexistent/model";
    // Each call prepends a valid row whose file is missing on disk. An error other than
    // missingFile for that row therefore shows validation ran over all rows before any file was
    // opened.
    const auto failure = [&](std::vector<ModelFileDigest> rows, std::vector<std::string> strict = {}) {
        rows.insert(rows.begin(), {"Decoder.mlmodelc/model.mil", validDigest});
        return integrityError([&] { ModelIntegrity::verifyFiles(missingRoot, rows, strict); });
    };

    // Rejected shapes: empty, absolute, "." or ".." components, an empty component, and a trailing
    // slash.
    for (const std::string path : {"", "/a", "a/../b", "a/./b", "a//b", "a/", "..", "a/."}) {
        SCOPED_TRACE("path \"" + path + "\"");
        const auto row = failure({{path, validDigest}});
        EXPECT_EQ(row.kind(), IntegrityErrorKind::invalidManifestPath);
        EXPECT_EQ(row.path(), path);
        EXPECT_STREQ(row.what(), ("Speech model integrity manifest contains an unsafe path: " + path).c_str());
        // Strict folder names follow the same path rules as file rows.
        const auto strict = failure({}, {"Decoder.mlmodelc", path});
        EXPECT_EQ(strict.kind(), IntegrityErrorKind::invalidManifestPath);
        EXPECT_EQ(strict.path(), path);
    }
    // Digests of 63 or 65 characters, one with a non-hex letter, and an empty one are all refused.
    // They share the unsafe-path kind and message prefix.
    for (const std::string& digest :
         {std::string(63, 'a'), std::string(65, 'a'), std::string(63, 'a') + "g", std::string()}) {
        SCOPED_TRACE("digest \"" + digest + "\"");
        EXPECT_STREQ(failure({{"a/b.bin", digest}}).what(),
                     "Speech model integrity manifest contains an unsafe path: invalid SHA-256 digest for a/b.bin");
    }
    // A repeated path is refused even when the two rows give different digests.
    const auto duplicate = failure({{"a/b.bin", validDigest}, {"a/b.bin", std::string(64, 'b')}});
    EXPECT_EQ(duplicate.kind(), IntegrityErrorKind::invalidManifestPath);
    EXPECT_TRUE(std::string(duplicate.what()).ends_with("duplicate file path: a/b.bin")) << duplicate.what();

    // Accepted paths reach the disk, where the first row is missing.
    for (const std::string path : {"a/b.c", "a/x...y", "...", ".hidden/.x"}) {
        SCOPED_TRACE("path \"" + path + "\"");
        const auto accepted = failure({{path, validDigest}});
        EXPECT_EQ(accepted.kind(), IntegrityErrorKind::missingFile);
        EXPECT_EQ(accepted.path(), "Decoder.mlmodelc/model.mil");
    }
}

// 4 folders with 5 files each, plus the vocabulary, give the 21 rows in this order. The strict
// folders are exactly the four model folders.
TEST(ModelIntegrityManifest, CompiledInManifestHasTheModelsShape) {
    const ModelManifest& manifest = ModelIntegrity::parakeetV3Manifest();
    const std::vector<std::string> folders = {"Decoder.mlmodelc", "Encoder.mlmodelc", "JointDecisionv3.mlmodelc",
                                              "Preprocessor.mlmodelc"};
    std::vector<std::string> expectedPaths;
    for (const auto& folder : folders) {
        for (const char* file :
             {"analytics/coremldata.bin", "coremldata.bin", "metadata.json", "model.mil", "weights/weight.bin"}) {
            expectedPaths.push_back(folder + "/" + file);
        }
    }
    expectedPaths.push_back("parakeet_vocab.json");

    std::vector<std::string> paths;
    for (const auto& row : manifest.expectedFiles) paths.push_back(row.relativePath);
    EXPECT_EQ(paths, expectedPaths);
    EXPECT_EQ(manifest.strictDirectories, folders);
    EXPECT_EQ(manifest.expectedFiles.front().sha256,
              "4238c4e81ecd0dc94bd7dfbb60f7e2cc824107c1ffe0387b8607b72833dba350");
    EXPECT_EQ(manifest.expectedFiles.back().sha256, "7ec60e05f1b24480736ec0eed40900f4626bce1fa9a60fd700ec7e2a59198735");
    EXPECT_EQ(ModelIntegrity::parakeetV3Repository, "Orrisant/parakeet-tdt-0.6b-v3-coreml");
    EXPECT_EQ(ModelIntegrity::parakeetV3RepositoryCommit, "aed02740059203c4a87495924f685de3722ae9ce");

    // Every row passes the path and digest rules and none repeats: on a folder
    // that does not exist the check gets as far as the first file.
    const auto error = integrityError([&] { ModelIntegrity::verifyParakeetV3Model("/nonexistent/model"); });
    EXPECT_EQ(error.kind(), IntegrityErrorKind::missingFile);
    EXPECT_EQ(error.path(), expectedPaths.front());
}

// The callback runs once per verified file with done counting 1 to 21 and total 21, always on the
// calling thread.
TEST_F(ModelIntegrityCheck, PassesAndReportsEachFileOnTheCallersThread) {
    std::vector<std::pair<int, int>> reports;
    const auto caller = std::this_thread::get_id();
    bool sameThread = true;
    ModelIntegrity::verifyFiles(root, manifest.expectedFiles, manifest.strictDirectories, [&](int done, int total) {
        reports.emplace_back(done, total);
        sameThread = sameThread && std::this_thread::get_id() == caller;
    });
    std::vector<std::pair<int, int>> expected;
    for (int i = 1; i <= 21; ++i) expected.emplace_back(i, 21);
    EXPECT_EQ(reports, expected);
    EXPECT_TRUE(sameThread);

    int calls = 0;
    // With no rows and no strict folders, a missing root raises no error and the callback is never
    // called.
    ModelIntegrity::verifyFiles(folder / "nothing-here", {}, {}, [&](int, int) { ++calls; });
    EXPECT_EQ(calls, 0);
}

// Every fixture digest is computed independently through OpenSSL, so sha256Hex must agree with it.
// This includes the large file of 3 MiB plus 12,345 bytes, which ends partway through a 1 MiB
// chunk.
TEST_F(ModelIntegrityCheck, DigestsMatchAnIndependentComputation) {
    for (const auto& row : manifest.expectedFiles) {
        SCOPED_TRACE(row.relativePath);
        EXPECT_EQ(ModelIntegrity::sha256Hex(root / row.relativePath, row.relativePath), row.sha256);
    }
    // Confirms the fixture really has that odd size, so the partial last chunk is exercised.
    EXPECT_EQ(fs::file_size(root / ModelFixtureTree::largeFile), ModelFixtureTree::largeFileBytes);

    // The published vectors, through both routes.
    const std::vector<std::pair<std::string, std::string>> vectors = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    };
    for (const auto& [bytes, digest] : vectors) {
        lorvane::testing::writeFile(folder / "vector", bytes);
        EXPECT_EQ(independentSha256(bytes), digest);
        EXPECT_EQ(ModelIntegrity::sha256Hex(folder / "vector", "vector"), digest);
    }
}

// Upper-case manifest digests are accepted.
TEST_F(ModelIntegrityCheck, ManifestDigestsInUpperCaseMatch) {
    for (auto& row : manifest.expectedFiles)
        std::transform(row.sha256.begin(), row.sha256.end(), row.sha256.begin(), ::toupper);
    EXPECT_NO_THROW(verify());
}

// Flips the low bit of byte (2 << 20) + 5 = 2,097,157 and upper-cases that row's digest. The error
// still reports the lower-case expected value, so reported digests are normalised.
TEST_F(ModelIntegrityCheck, ChangedByteIsADigestMismatch) {
    const std::string path = ModelFixtureTree::largeFile;
    std::string changed = ModelFixtureTree::contentsFor(path);
    changed[(2u << 20) + 5] ^= 0x01;  // in the third 1 MiB chunk
    lorvane::testing::writeFile(root / path, changed);
    auto& row = *std::find_if(manifest.expectedFiles.begin(), manifest.expectedFiles.end(),
                              [&](const auto& r) { return r.relativePath == path; });
    const std::string expected = row.sha256;
    std::transform(row.sha256.begin(), row.sha256.end(), row.sha256.begin(), ::toupper);

    const auto error = integrityError([&] { verify(); });
    EXPECT_EQ(error.kind(), IntegrityErrorKind::digestMismatch);
    EXPECT_EQ(error.expected(), expected);
    EXPECT_EQ(error.actual(), independentSha256(changed));
    EXPECT_STREQ(error.what(), ("Speech model integrity check failed for " + path + ": expected " + expected +
                                ", got " + independentSha256(changed))
                                   .c_str());
}

// Each case starts from a fresh fixture. verified records the last done count reported before the
// error, which shows how far the check got.
TEST(ModelIntegrityNodes, OtherThanPlainFilesAndFoldersAreRefused) {
    const std::string metadata = "Decoder.mlmodelc/metadata.json";
    struct Case {
        std::string name;
        std::function<void(FixtureModel&)> change;
        IntegrityErrorKind kind;
        std::string path;
    };
    const std::vector<Case> cases = {
        {"missing file, extras in a strict folder",
         [&](FixtureModel& t) {
             fs::remove(t.root / metadata);
             lorvane::testing::writeFile(t.root / "Encoder.mlmodelc/extra.bin", "x");
         },
         IntegrityErrorKind::missingFile, metadata},
        {"link to the right contents",
         [&](FixtureModel& t) {
             lorvane::testing::writeFile(t.folder / "elsewhere.json", ModelFixtureTree::contentsFor(metadata));
             // A link is refused even when its target holds the correct bytes, so links are not
             // followed.
             t.replace(metadata, [&](const fs::path& p) { fs::create_symlink(t.folder / "elsewhere.json", p); });
         },
         IntegrityErrorKind::invalidFileType, metadata},
        {"folder", [&](FixtureModel& t) { t.replace(metadata, [](const fs::path& p) { fs::create_directory(p); }); },
         IntegrityErrorKind::invalidFileType, metadata},
        {"named pipe",
         [&](FixtureModel& t) {
             t.replace(metadata, [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); });
         },
         IntegrityErrorKind::invalidFileType, metadata},
        {"link among a strict folder's entries",
         [&](FixtureModel& t) { fs::create_symlink("metadata.json", t.root / "Encoder.mlmodelc/alias.json"); },
         IntegrityErrorKind::invalidFileType, "Encoder.mlmodelc/alias.json"},
        {"strict folder that is a link to the right files",
         [&](FixtureModel& t) {
             fs::rename(t.root / "Preprocessor.mlmodelc", t.folder / "real-preprocessor");
             // A strict folder that is a link to the real files is refused as well.
             fs::create_directory_symlink(t.folder / "real-preprocessor", t.root / "Preprocessor.mlmodelc");
         },
         IntegrityErrorKind::invalidFileType, "Preprocessor.mlmodelc"},
        {"strict folder that is a file",
         [&](FixtureModel& t) {
             t.manifest.strictDirectories.push_back("Extra.mlmodelc");
             lorvane::testing::writeFile(t.root / "Extra.mlmodelc", "x");
         },
         IntegrityErrorKind::invalidFileType, "Extra.mlmodelc"},
        {"strict folder missing", [&](FixtureModel& t) { t.manifest.strictDirectories.push_back("Extra.mlmodelc"); },
         IntegrityErrorKind::missingFile, "Extra.mlmodelc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FixtureModel t;
        c.change(t);
        int verified = 0;
        const auto error = integrityError([&] {
            ModelIntegrity::verifyFiles(t.root, t.manifest.expectedFiles, t.manifest.strictDirectories,
                                        [&](int done, int) { verified = done; });
        });
        EXPECT_EQ(error.kind(), c.kind);
        EXPECT_EQ(error.path(), c.path);
        if (c.kind == IntegrityErrorKind::invalidFileType) {
            EXPECT_STREQ(
                error.what(),
                ("Speech model integrity check failed: " + c.path + " is not a regular file or directory").c_str());
        } else {
            EXPECT_STREQ(error.what(), ("Speech model integrity check failed: missing file " + c.path).c_str());
        }
        // Folder rules come after every file has been verified.
        const bool fileRow = c.path == metadata;
        EXPECT_EQ(verified, fileRow ? 2 : 21);
    }
}

// Extras inside a strict folder are refused, with a deeper extra reported at its first unlisted
// component ("weights/old", not the file below it). Extras at the root or in a folder not listed
// as strict pass.
TEST(ModelIntegrityNodes, StrictFoldersHoldNothingElse) {
    struct Case {
        std::string name;
        std::string entry;
        bool folder;
        std::optional<std::string> unexpected;
    };
    const std::vector<Case> cases = {
        {"hidden file", "Encoder.mlmodelc/.hidden", false, "Encoder.mlmodelc/.hidden"},
        {"empty extra folder", "Encoder.mlmodelc/extra", true, "Encoder.mlmodelc/extra"},
        {"deep extra file", "JointDecisionv3.mlmodelc/weights/old/weight.bin", false,
         "JointDecisionv3.mlmodelc/weights/old"},
        {"extra file next to the vocabulary", "notes.txt", false, std::nullopt},
        {"extra folder next to the strict ones", "Old.mlmodelc/model.mil", false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FixtureModel t;
        if (c.folder) {
            fs::create_directories(t.root / c.entry);
        } else {
            lorvane::testing::writeFile(t.root / c.entry, "stray");
        }
        // The root spelled with a trailing "/" or a "./" piece names entries the same way.
        for (const fs::path& at : {t.root, fs::path(t.root.string() + "/"), t.folder / "." / "model"}) {
            SCOPED_TRACE(at.string());
            if (!c.unexpected) {
                EXPECT_NO_THROW(t.verify(at));
                continue;
            }
            const auto error = integrityError([&] { t.verify(at); });
            EXPECT_EQ(error.kind(), IntegrityErrorKind::unexpectedFile);
            EXPECT_EQ(error.path(), *c.unexpected);
            EXPECT_STREQ(error.what(),
                         ("Speech model integrity check failed: unexpected file " + *c.unexpected).c_str());
        }
    }
}

TEST(ModelIntegrityHashing, ReadErrorPassesAsASystemError) {
    // /proc/self/mem is a regular file whose first page cannot be read.
    EXPECT_THROW(ModelIntegrity::sha256Hex("/proc/self/mem", "mem"), std::system_error);
    // Read errors are not wrapped in ModelIntegrityError, whether hashing directly or through
    // verifyFiles.
    EXPECT_THROW(ModelIntegrity::verifyFiles("/proc/self", {{"mem", validDigest}}, {}), std::system_error);
}

// On success verifyModel logs exactly one line with the file count, repository and commit.
TEST_F(ModelIntegrityCheck, VerifiedModelIsLoggedOnceWithItsRepository) {
    LogCapture log;
    ModelIntegrity::verifyModel(root, manifest, ModelIntegrity::parakeetV3Repository,
                                ModelIntegrity::parakeetV3RepositoryCommit);
    const std::string line =
        "ASR: verified 21 model files from Orrisant/parakeet-tdt-0.6b-v3-coreml @ "
        "aed02740059203c4a87495924f685de3722ae9ce";
    const auto messages = log.messages();
    EXPECT_EQ(std::count(messages.begin(), messages.end(), line), 1) << ::testing::PrintToString(messages);

    // A failed check logs nothing.
    manifest.expectedFiles.resize(3);
    const auto before = log.messages().size();
    fs::remove(root / manifest.expectedFiles[2].relativePath);
    EXPECT_THROW(ModelIntegrity::verifyModel(root, manifest, "o/r", "c"), ModelIntegrityError);
    EXPECT_EQ(log.messages().size(), before);
}

// The compiled-in digests are checked in row order and stop at the first row. That row's actual
// digest is the fixture's own, which shows the fixture file was read and hashed, not skipped.
TEST_F(ModelIntegrityCheck, RealManifestRefusesTheFixtureAtItsFirstFile) {
    const auto error = integrityError([&] { ModelIntegrity::verifyParakeetV3Model(root); });
    EXPECT_EQ(error.kind(), IntegrityErrorKind::digestMismatch);
    EXPECT_EQ(error.path(), "Decoder.mlmodelc/analytics/coremldata.bin");
    EXPECT_EQ(error.expected(), "4238c4e81ecd0dc94bd7dfbb60f7e2cc824107c1ffe0387b8607b72833dba350");
    EXPECT_EQ(error.actual(), manifest.expectedFiles.front().sha256);
}
