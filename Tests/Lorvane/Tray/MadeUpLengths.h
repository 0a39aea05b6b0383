#pragma once

#include "Lorvane/Program/MediaDurations.h"

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace lorvane::testing {

// Playing times a test makes up, by file name, and an opener for
// MediaDurations that answers from them. The opener shares the table, so a
// file still being opened on a pool worker when the test ends reads a live
// table, not a fixture already gone.
class MadeUpLengths {
public:
    void set(std::map<std::string, double> lengths) {
        const std::lock_guard lock(table_->mutex);
        table_->lengths = std::move(lengths);
    }

    void set(const std::string& name, double seconds) {
        const std::lock_guard lock(table_->mutex);
        table_->lengths[name] = seconds;
    }

    MediaDurations::Opener opener() const {
        return [table = table_](const std::filesystem::path& file) -> std::optional<double> {
            const std::lock_guard lock(table->mutex);
            const auto found = table->lengths.find(file.filename().string());
            if (found == table->lengths.end()) return std::nullopt;
            return found->second;
        };
    }

private:
    struct Table {
        std::mutex mutex;
        std::map<std::string, double> lengths;
    };
    std::shared_ptr<Table> table_ = std::make_shared<Table>();
};

}  // namespace lorvane::testing
