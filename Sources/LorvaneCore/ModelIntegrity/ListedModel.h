#pragma once

namespace lorvane {

// The models fetched file by file from a hub repository with its listing.
enum class ListedModel { recognizer, speakerModels, voiceActivity };

// How the texts for the user name one of these models.
struct ListedModelName {
    const char* englishOwner;  // "The speech model's"
    const char* russianOf;     // "модели распознавания"
};

ListedModelName listedModelName(ListedModel model);

}  // namespace lorvane
