/*
 * Gives the English possessive and the Russian "of" phrase that name each listed model. The
 * recognizer, and any value not tested first, gets the speech model's phrases.
 */
#include "LorvaneCore/ModelIntegrity/ListedModel.h"

namespace lorvane {

ListedModelName listedModelName(ListedModel model) {
    if (model == ListedModel::speakerModels) return {"The speaker model's", "модели разделения говорящих"};
    if (model == ListedModel::voiceActivity) return {"The voice activity model's", "модели поиска речи"};
    return {"The speech model's", "модели распознавания"};
}

}  // namespace lorvane
