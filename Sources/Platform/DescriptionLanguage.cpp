/*
 * Holds the process-wide default description language in one atomic, so threads can set and read
 * it without a lock.
 */
#include "Platform/DescriptionLanguage.h"

#include <atomic>

namespace platform {

namespace {
std::atomic<DescriptionLanguage> processLanguage{DescriptionLanguage::english};
}  // namespace

void setDescriptionLanguage(DescriptionLanguage language) { processLanguage.store(language); }

DescriptionLanguage descriptionLanguage() { return processLanguage.load(); }

}  // namespace platform
