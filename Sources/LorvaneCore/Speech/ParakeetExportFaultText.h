#pragma once

#include "Vokaline/ASR/Parakeet/Export/ParakeetExportFault.h"

#include <string>

namespace lorvane {

// What is wrong with the recognizer's export, in Russian: the counterpart of
// the package's English ParakeetExportFault::description().
std::string russianExportFaultText(const vokaline::ParakeetExportFault& fault);

}  // namespace lorvane
