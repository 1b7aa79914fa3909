#include "transcription/SpeechText.h"

#include "core/Text.h"

#include <QStringList>
#include <QtEndian>

#include <unicode/regex.h>

#include <memory>

namespace transcription {
namespace {

// A compiled ICU pattern shared by all threads; matchers are made per call.
class Pattern {
public:
    explicit Pattern(const char16_t* pattern) {
        UErrorCode status = U_ZERO_ERROR;
        pattern_.reset(icu::RegexPattern::compile(icu::UnicodeString(pattern), 0, status));
        if (U_FAILURE(status)) pattern_.reset();
    }

    QString replaceAll(const QString& text, const char16_t* replacement) const {
        if (!pattern_) return text;
        UErrorCode status = U_ZERO_ERROR;
        const icu::UnicodeString input(reinterpret_cast<const UChar*>(text.utf16()), int32_t(text.size()));
        std::unique_ptr<icu::RegexMatcher> m(pattern_->matcher(input, status));
        if (U_FAILURE(status)) return text;
        const icu::UnicodeString out = m->replaceAll(icu::UnicodeString(replacement), status);
        if (U_FAILURE(status)) return text;
        return QString(reinterpret_cast<const QChar*>(out.getBuffer()), out.length());
    }

    bool matches(const QString& text) const {
        if (!pattern_) return false;
        UErrorCode status = U_ZERO_ERROR;
        const icu::UnicodeString input(reinterpret_cast<const UChar*>(text.utf16()), int32_t(text.size()));
        std::unique_ptr<icu::RegexMatcher> m(pattern_->matcher(input, status));
        return U_SUCCESS(status) && m->matches(status) && U_SUCCESS(status);
    }

private:
    std::unique_ptr<icu::RegexPattern> pattern_;
};

}  // namespace

std::vector<float> floatSamples(QByteArrayView int16LE) {
    const qsizetype n = int16LE.size() / 2;
    std::vector<float> out(static_cast<std::size_t>(n));
    const char* data = int16LE.data();
    for (qsizetype i = 0; i < n; ++i)
        out[static_cast<std::size_t>(i)] = static_cast<float>(qFromLittleEndian<qint16>(data + 2 * i)) / 32768.0f;
    return out;
}

std::optional<QString> speechOnly(const QString& text) {
    static const Pattern specialTokens(u"<\\|[^|<>]*?\\|>");
    static const Pattern tags(u"<\\s*[A-Za-z][A-Za-z0-9_-]*\\s*>");
    static const Pattern bracketed(u"\\[[^\\]]*\\]");
    static const Pattern onlyParenthesised(u"^\\([^\\)]*\\)$");
    static const Pattern whitespace(u"\\s+");

    QString s = specialTokens.replaceAll(text, u"");
    s = tags.replaceAll(s, u"");
    s = bracketed.replaceAll(s, u" ");
    s = core::text::trimmed(s);
    if (onlyParenthesised.matches(s)) return std::nullopt;
    s = core::text::trimmed(whitespace.replaceAll(s, u" "));
    if (s.isEmpty()) return std::nullopt;
    return s;
}

std::optional<QString> spokenWord(const QString& word) {
    static const Pattern alternate(u"\\(\\d+\\)$");
    static const QStringList fillers{QStringLiteral("<s>"), QStringLiteral("</s>"), QStringLiteral("<sil>"),
                                     QStringLiteral("[NOISE]"), QStringLiteral("[SPEECH]")};
    if (fillers.contains(word)) return std::nullopt;
    const QString w = alternate.replaceAll(word, u"");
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
