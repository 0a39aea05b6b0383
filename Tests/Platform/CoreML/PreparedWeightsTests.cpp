// The packed weights kept beside a graph file: made by the first load,
// mapped by the next ones, and made again (never used) when the copy is
// damaged, foreign or stale, with the same outputs either way; written only
// where the room's headroom stays free after them.
#include "ModelFixtures.h"
#include "Platform/ONNX/Detail/PreparedWeights.h"
#include "Platform/ONNX/Graph.h"
#include "Platform/ONNX/PreparedWeightsRoom.h"
#include "Support/TestEnvironment.h"

#include <cstring>
#include <functional>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <sys/types.h>

using namespace lorvane::testing;
using onnxgraph::Graph;
using onnxgraph::GraphLoadOptions;
namespace fs = std::filesystem;

namespace {

// The 8-bit conformer block: products on the 8-bit kernel's packed codes and
// on float panels.
const fs::path blockGraph = modelFixture("ConformerBlockInt8.mlmodelc") / "model.onnx";

struct Load {
    std::vector<float> output;
    uint64_t reused = 0, made = 0;  // forms read from the copy and made afresh
};

Load load(const fs::path& graphFile, const fs::path& copy,
          std::shared_ptr<const onnxgraph::PreparedWeightsRoom> room = nullptr) {
    GraphLoadOptions options;
    options.preparedWeightsFile = copy;
    options.preparedWeightsRoom = std::move(room);
    const onnxgraph::PreparedWeightsCounts before = onnxgraph::preparedWeightsCounts();
    auto graph = Graph::loadFile(graphFile, options);
    const onnxgraph::PreparedWeightsCounts after = onnxgraph::preparedWeightsCounts();
    return {lorvane::testing::outputOnRandomFrames(*graph, 3, 2), after.reused - before.reused,
            after.made - before.made};
}

// The output of a load that keeps no copy.
const std::vector<float>& plainOutput() {
    static const std::vector<float> output = load(blockGraph, {}).output;
    return output;
}

struct CopyOnDisk {
    ino_t inode = 0;
    int64_t modified = 0;
};

CopyOnDisk onDisk(const fs::path& file) {
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0) return {};
    return {status.st_ino, status.st_mtim.tv_sec * 1'000'000'000LL + status.st_mtim.tv_nsec};
}

class PreparedWeightsTest : public ::testing::Test {
protected:
    PreparedWeightsTest() { fs::copy_file(blockGraph, graph); }

    TemporaryFolder folder;
    const fs::path graph = folder / "model.onnx";
    const fs::path copy = folder / "model.onnx.packed";
};

void rewriteNumber(const fs::path& file, size_t index, uint64_t value) {
    std::string bytes = readFile(file);
    std::memcpy(bytes.data() + index * 8, &value, 8);
    writeFile(file, bytes);
}

}  // namespace

TEST_F(PreparedWeightsTest, AreMadeOnceThenMappedWithTheSameOutputs) {
    const Load first = load(graph, copy);
    EXPECT_EQ(first.output, plainOutput());
    EXPECT_GT(first.made, 0u);
    EXPECT_EQ(first.reused, 0u);
    ASSERT_TRUE(fs::is_regular_file(copy));
    const CopyOnDisk written = onDisk(copy);

    const Load second = load(graph, copy);
    EXPECT_EQ(second.output, plainOutput());
    EXPECT_EQ(second.made, 0u) << "the second load packed again";
    EXPECT_EQ(second.reused, first.made);
    EXPECT_EQ(onDisk(copy).inode, written.inode) << "a copy that served was written again";
    EXPECT_EQ(onDisk(copy).modified, written.modified);
}

// Whatever stands where the copy should be, the load gives the same outputs
// from forms it makes, and leaves a copy the next load uses whole.
TEST_F(PreparedWeightsTest, ADamagedForeignOrMisplacedCopyIsMadeAgain) {
    load(graph, copy);
    const std::string good = readFile(copy);
    const fs::path other = folder / "other.onnx";
    fs::copy_file(modelFixture("ConformerBlockInt8Dynamic.mlmodelc") / "model.onnx", other);
    load(other, folder / "other.onnx.packed");
    struct Case {
        const char* name;
        std::function<void()> damage;
    };
    const auto withHeaderChecksum = [&](size_t index, uint64_t value) {
        rewriteNumber(copy, index, value);
        const std::string bytes = readFile(copy);
        rewriteNumber(copy, 13,
                      onnxgraph::preparedChecksum({reinterpret_cast<const std::byte*>(bytes.data()), 13 * 8}));
    };
    uint64_t dataStart = 0;
    std::memcpy(&dataStart, good.data() + 10 * 8, 8);
    const Case cases[] = {
        {"cut in half", [&] { fs::resize_file(copy, good.size() / 2); }},
        {"cut inside its header", [&] { fs::resize_file(copy, 100); }},
        {"empty", [&] { fs::resize_file(copy, 0); }},
        {"a byte of the weights changed",
         [&] {
             std::string bytes = good;
             bytes[dataStart + 5] ^= 0x10;
             writeFile(copy, bytes);
         }},
        {"a byte of the table changed",
         [&] {
             std::string bytes = good;
             bytes[140] ^= 0x01;
             writeFile(copy, bytes);
         }},
        {"a header claiming a huge table", [&] { withHeaderChecksum(9, uint64_t(1) << 62); }},
        {"a header claiming more data than the file holds", [&] { withHeaderChecksum(11, good.size()); }},
        {"another graph's copy",
         [&] { fs::copy_file(folder / "other.onnx.packed", copy, fs::copy_options::overwrite_existing); }},
        {"a named pipe",
         [&] {
             fs::remove(copy);
             ASSERT_EQ(::mkfifo(copy.c_str(), 0600), 0);
         }},
    };
    ASSERT_EQ(load(graph, copy).made, 0u) << "the good copy does not serve";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(copy);
        writeFile(copy, good);
        c.damage();
        const Load damaged = load(graph, copy);
        EXPECT_EQ(damaged.output, plainOutput());
        EXPECT_EQ(damaged.reused, 0u);
        const Load after = load(graph, copy);
        EXPECT_EQ(after.output, plainOutput());
        EXPECT_EQ(after.made, 0u) << "the copy was not made again";
    }
}

// A graph file written anew (here: another graph of the same widths put in
// its place) makes the copy of no use: its forms are those of the new file.
TEST_F(PreparedWeightsTest, AGraphFileWrittenAnewMakesItsCopyOfNoUse) {
    load(graph, copy);
    const fs::path otherGraph = modelFixture("ConformerBlockInt8Dynamic.mlmodelc") / "model.onnx";
    const std::vector<float> otherOutput = load(otherGraph, {}).output;
    ASSERT_NE(otherOutput, plainOutput());
    fs::copy_file(otherGraph, graph, fs::copy_options::overwrite_existing);
    const Load changed = load(graph, copy);
    EXPECT_EQ(changed.output, otherOutput);
    EXPECT_EQ(changed.reused, 0u);
    EXPECT_EQ(load(graph, copy).made, 0u);
}

// No copy and no error where none can be written: a missing folder (a
// read-only one refuses the same call), a folder in the copy's place.
TEST_F(PreparedWeightsTest, APlaceThatCannotBeWrittenKeepsNoCopyAndTheLoadGoesOn) {
    const Load missing = load(graph, folder / "missing" / "model.onnx.packed");
    EXPECT_EQ(missing.output, plainOutput());
    EXPECT_FALSE(fs::exists(folder / "missing"));

    fs::create_directory(copy);
    EXPECT_EQ(load(graph, copy).output, plainOutput());
    EXPECT_TRUE(fs::is_directory(copy)) << "what stood in the copy's place was removed";
}

namespace {

// A room whose volume has `freeBytes` free (none: unreadable), which records
// the folders it is asked about and the copies it is told were not kept.
struct InjectedRoom {
    std::shared_ptr<onnxgraph::PreparedWeightsRoom> room = std::make_shared<onnxgraph::PreparedWeightsRoom>();
    std::vector<fs::path> asked;
    std::vector<onnxgraph::PreparedWeightsNotKept> notKept;

    InjectedRoom(const InjectedRoom&) = delete;
    InjectedRoom(uint64_t headroomBytes, std::optional<int64_t> freeBytes) {
        room->headroomBytes = headroomBytes;
        room->freeSpace = [this, freeBytes](const fs::path& folder) {
            asked.push_back(folder);
            return freeBytes;
        };
        room->notKept = [this](const onnxgraph::PreparedWeightsNotKept& report) { notKept.push_back(report); };
    }
};

}  // namespace

// A fresh copy is written only when the headroom stays free after it, the
// free space read as the room reads it; otherwise none is kept, the room is
// told, and the load runs from the forms it made, with the same outputs. A
// figure that cannot be read stops no copy (as it stops no download).
TEST_F(PreparedWeightsTest, AreWrittenOnlyWhenTheHeadroomStaysFreeAfterThem) {
    load(graph, folder / "measured.packed");
    const auto copyBytes = static_cast<int64_t>(fs::file_size(folder / "measured.packed"));
    constexpr int64_t headroom = 5'000'000;
    struct Case {
        const char* name;
        std::optional<int64_t> freeBytes;
        bool kept;
    };
    const Case cases[] = {
        {"well above the line", copyBytes + headroom + (int64_t(1) << 30), true},
        {"exactly at the line", copyBytes + headroom, true},
        {"a byte below the line", copyBytes + headroom - 1, false},
        {"room for the copy but no headroom", copyBytes, false},
        {"less than the copy itself", copyBytes / 2, false},
        {"a full disk", 0, false},
        {"a figure that cannot be read", std::nullopt, true},
        {"a figure below zero", -1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(copy);
        InjectedRoom injected(headroom, c.freeBytes);
        const Load loaded = load(graph, copy, injected.room);
        EXPECT_EQ(loaded.output, plainOutput());
        EXPECT_GT(loaded.made, 0u);
        EXPECT_EQ(fs::exists(copy), c.kept);
        EXPECT_EQ(injected.asked, std::vector<fs::path>{folder.path()}) << "the copy's folder's volume";
        ASSERT_EQ(injected.notKept.size(), c.kept ? 0u : 1u);
        if (!c.kept) {
            EXPECT_EQ(injected.notKept[0].file, copy);
            EXPECT_EQ(injected.notKept[0].copyBytes, static_cast<uint64_t>(copyBytes));
            EXPECT_EQ(injected.notKept[0].freeBytes, *c.freeBytes);
            EXPECT_EQ(injected.notKept[0].headroomBytes, static_cast<uint64_t>(headroom));
        }
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder.path())) names.insert(entry.path().filename());
        std::set<std::string> expected = {"model.onnx", "measured.packed"};
        if (c.kept) expected.insert("model.onnx.packed");
        EXPECT_EQ(names, expected);
        const Load next = load(graph, copy);
        EXPECT_EQ(next.output, plainOutput());
        EXPECT_EQ(next.reused > 0, c.kept);
    }
}

// Without room for a fresh copy, a copy the load could not use (here:
// another graph's) does not stay taking space; one it read its forms from
// stays as it is, and no room is asked about it.
TEST_F(PreparedWeightsTest, WithoutRoomAnUnusableCopyGoesAndAServingOneStays) {
    const fs::path other = folder / "other.onnx";
    fs::copy_file(modelFixture("ConformerBlockInt8Dynamic.mlmodelc") / "model.onnx", other);
    load(other, copy);
    ASSERT_TRUE(fs::is_regular_file(copy));
    InjectedRoom full(1'000'000, 0);
    EXPECT_EQ(load(graph, copy, full.room).output, plainOutput());
    EXPECT_FALSE(fs::exists(copy)) << "the other graph's copy was left";
    EXPECT_EQ(full.notKept.size(), 1u);

    load(graph, copy);
    const CopyOnDisk written = onDisk(copy);
    InjectedRoom stillFull(1'000'000, 0);
    const Load served = load(graph, copy, stillFull.room);
    EXPECT_EQ(served.output, plainOutput());
    EXPECT_EQ(served.made, 0u);
    EXPECT_EQ(onDisk(copy).inode, written.inode);
    EXPECT_EQ(onDisk(copy).modified, written.modified);
    EXPECT_TRUE(stillFull.asked.empty());
    EXPECT_TRUE(stillFull.notKept.empty());
}
