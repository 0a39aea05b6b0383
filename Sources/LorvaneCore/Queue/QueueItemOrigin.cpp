/*
 * Turns a queue item's origin kind into the Russian line shown under the item and into the
 * library's record origin.
 */
#include "LorvaneCore/Queue/QueueItemOrigin.h"

namespace lorvane {

std::string QueueItemOrigin::title() const {
    switch (kind) {
        case Kind::local: return "С этого компьютера";
        case Kind::link: return "По ссылке";
        // A Telegram item without a sender name gets the shorter line.
        case Kind::telegram: return userName ? "Из Telegram, от " + *userName : "Из Telegram";
    }
    // Reached only for a kind outside the three enumerators.
    return {};
}

RecordOrigin QueueItemOrigin::recordOrigin() const {
    switch (kind) {
        case Kind::local: return RecordOrigin::local;
        case Kind::link: return RecordOrigin::link;
        case Kind::telegram: return RecordOrigin::telegram;
    }
    return RecordOrigin::local;
}

}  // namespace lorvane
