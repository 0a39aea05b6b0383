#pragma once

#include <optional>
#include <string>

namespace lorvane {

// What a post-processing job does: a structured summary with a template,
// polishing of the paragraphs, or the readable version. Equal when both are
// the same kind and, for summaries, have the same template identifier.
class PostProcessingKind {
public:
    static PostProcessingKind summary(std::string templateID) {
        return PostProcessingKind(Tag::summary, std::move(templateID));
    }
    static PostProcessingKind polish() { return PostProcessingKind(Tag::polish, std::nullopt); }
    static PostProcessingKind readable() { return PostProcessingKind(Tag::readable, std::nullopt); }

    bool isSummary() const { return tag_ == Tag::summary; }
    bool isPolish() const { return tag_ == Tag::polish; }
    bool isReadable() const { return tag_ == Tag::readable; }
    // The template of a summary job.
    const std::optional<std::string>& templateID() const { return templateID_; }
    // "конспект", "причёсывание" or "читаемый текст", for the failure line.
    const char* word() const { return isSummary() ? "конспект" : isPolish() ? "причёсывание" : "читаемый текст"; }
    // "summary", "polish" or "readable", as the state file writes it.
    const char* rawValue() const { return isSummary() ? "summary" : isPolish() ? "polish" : "readable"; }

    friend bool operator==(const PostProcessingKind&, const PostProcessingKind&) = default;

private:
    enum class Tag { summary, polish, readable };
    PostProcessingKind(Tag tag, std::optional<std::string> templateID)
        : tag_(tag), templateID_(std::move(templateID)) {}
    Tag tag_;
    std::optional<std::string> templateID_;
};

}  // namespace lorvane
