/*
 * Caches the lookup in a function-local static, which C++ initialises once even when threads race.
 */
#include "transcription/SttDebug.h"

#include <cstdlib>

namespace transcription {

bool sttDebug() {
    static const bool on = std::getenv("QUILLMERE_STT_DEBUG") != nullptr;
    return on;
}

}  // namespace transcription
