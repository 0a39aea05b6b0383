#pragma once

#include <optional>
#include <string>

namespace lorvane {

// What a post-processing job does: a structured summary with a template, or
// polishing of the paragraphs. Equal when both polish, or both summarise with
// the same template identifier.
class PostProcessingKind {
public:
    static PostProcessingKind summary(std::string templateID) { return PostProcessingKind(std::move(templateID)); }
    static PostProcessingKind polish() { return PostProcessingKind(std::nullopt); }

    bool isSummary() const { return templateID_.has_value(); }
    bool isPolish() const { return !templateID_; }
    // The template of a summary job.
    const std::optional<std::string>& templateID() const { return templateID_; }
    // "конспект" or "причёсывание", for the failure line.
    const char* word() const { return isSummary() ? "конспект" : "причёсывание"; }

    friend bool operator==(const PostProcessingKind&, const PostProcessingKind&) = default;

private:
    explicit PostProcessingKind(std::optional<std::string> templateID) : templateID_(std::move(templateID)) {}
    std::optional<std::string> templateID_;
};

}  // namespace lorvane
