#pragma once
// Written by tools/make-voice-model: the revision and the SHA-256 digests of the
// voice-model files (resources/voice-model). Do not edit by hand.
namespace speakers::voicemodelpins {

inline constexpr const char* kRevision = "535e6ce9a1aa99cfc424ce583270f66e228d1a9d";
inline constexpr const char* kMetadataSha256 = "731a2000f486b9835ed98efe43e043e47cd01dce24d8bdfbf49c30ac3c76a80f";
inline constexpr const char* kProjectionSha256 = "d08e98cf4b464f210c142ec5640be907d01dc509211241b3ba709332ceabccbf";

}  // namespace speakers::voicemodelpins
