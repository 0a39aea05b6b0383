/*
 * Maps a decoder variant to the catalogue's compiled file name: v2 to the V2 bundle, every other
 * value to the first one.
 */
#include "Vokaline/ASR/Cohere/CohereDecoderVariant.h"

#include "Vokaline/Hub/Catalogue/ModelNames.h"

namespace vokaline {

std::string_view compiledFileName(CohereDecoderVariant variant) {
    return variant == CohereDecoderVariant::v2 ? ModelNames::CohereTranscribe::decoderCacheExternalV2CompiledFile
                                               : ModelNames::CohereTranscribe::decoderCacheExternalCompiledFile;
}

}  // namespace vokaline
