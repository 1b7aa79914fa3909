#pragma once
// Verbose recognition logging: on when QUILLMERE_STT_DEBUG is present, whatever
// its value (an empty value counts). Read once, on first use.
namespace transcription {

bool sttDebug();

}  // namespace transcription
