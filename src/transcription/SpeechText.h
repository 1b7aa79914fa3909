#pragma once
// Turning capture PCM into recognizer input, and recognizer output into text.
#include <QByteArrayView>
#include <QString>

#include <optional>
#include <vector>

namespace transcription {

// Signed 16-bit little-endian PCM to samples ÷ 32768; an odd last byte is ignored.
std::vector<float> floatSamples(QByteArrayView int16LE);

// The text without recognizer annotations (special tokens, tags, bracketed
// notes), whitespace collapsed; nothing when no speech is left.
std::optional<QString> speechOnly(const QString& text);

// One recognizer word as it should enter the text: the pronunciation
// alternate ("the(2)") removed, and nothing for sentence marks, silence and
// noise fillers ("<s>", "</s>", "<sil>", "[NOISE]", "[SPEECH]").
std::optional<QString> spokenWord(const QString& word);
// The same for a whole hypothesis of space-separated words.
QString spokenWords(const QString& text);

}  // namespace transcription
