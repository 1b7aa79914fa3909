/*
 * Converts PCM bytes to float samples and strips recognizer markup from text. speechOnly cleans a
 * whole text with patterns, while spokenWords splits a hypothesis at spaces and puts each word
 * through spokenWord. The patterns are static, so they are built once, on first use.
 */
#include "transcription/SpeechText.h"

#include "core/Regex.h"
#include "core/Text.h"

#include <QStringList>
#include <QtEndian>

namespace transcription {

using core::text::Regex;
// The divisor maps -32768 to exactly -1.0 and 32767 to just below 1.0.
std::vector<float> floatSamples(QByteArrayView int16LE) {
    const qsizetype n = int16LE.size() / 2;
    std::vector<float> out(static_cast<std::size_t>(n));
    const char* data = int16LE.data();
    for (qsizetype i = 0; i < n; ++i)
        out[static_cast<std::size_t>(i)] = static_cast<float>(qFromLittleEndian<qint16>(data + 2 * i)) / 32768.0f;
    return out;
}

std::optional<QString> speechOnly(const QString& text) {
    static const Regex specialTokens(u"<\\|[^|<>]*?\\|>");
    static const Regex tags(u"<\\s*[A-Za-z][A-Za-z0-9_-]*\\s*>");
    static const Regex bracketed(u"\\[[^\\]]*\\]");
    static const Regex onlyParenthesised(u"^\\([^\\)]*\\)$");
    static const Regex whitespace(u"\\s+");

    QString s = specialTokens.removingMatches(text);
    s = tags.removingMatches(s);
    // A space takes the note's place so that its neighbours do not merge: "yes[NOISE]no" becomes
    // "yes no".
    s = bracketed.replacingMatches(s, u" ");
    s = core::text::trimmed(s);
    // The pattern is anchored at both ends, hence the trimming before it. "(coughs)" alone is
    // dropped, but "well (maybe) yes" keeps its parentheses.
    if (onlyParenthesised.matchesWhole(s)) return std::nullopt;
    s = core::text::trimmed(whitespace.replacingMatches(s, u" "));
    if (s.isEmpty()) return std::nullopt;
    return s;
}

std::optional<QString> spokenWord(const QString& word) {
    static const Regex alternate(u"\\(\\d+\\)$");
    static const QStringList fillers{QStringLiteral("<s>"), QStringLiteral("</s>"), QStringLiteral("<sil>"),
                                     QStringLiteral("[NOISE]"), QStringLiteral("[SPEECH]")};
    if (fillers.contains(word)) return std::nullopt;
    // A word that is nothing but an alternate mark, such as "(2)", ends up empty and is dropped.
    const QString w = alternate.removingMatches(word);
    if (w.isEmpty()) return std::nullopt;
    return w;
}

QString spokenWords(const QString& text) {
    QStringList words;
    for (const QString& w : text.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        if (auto s = spokenWord(w)) words << *s;
    return words.join(QLatin1Char(' '));
}

}  // namespace transcription
