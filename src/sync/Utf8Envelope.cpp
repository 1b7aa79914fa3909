#include "sync/Utf8Envelope.h"

#include <QStringEncoder>

#include <algorithm>
#include <cstring>
#include <optional>

namespace syncing {

namespace {

// Converted and let go per step: a few megabytes are held twice at a time.
constexpr qsizetype kStepChars = qsizetype(2) << 20;

// The UTF-8 size of the text; nothing when it holds a lone surrogate, which
// the encoder would replace.
std::optional<qsizetype> utf8Size(QStringView text) {
    qsizetype bytes = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < 0x80) {
            ++bytes;
        } else if (c < 0x800) {
            bytes += 2;
        } else if (QChar::isHighSurrogate(c)) {
            if (i + 1 == text.size() || !QChar::isLowSurrogate(text[i + 1].unicode())) return std::nullopt;
            bytes += 4;
            ++i;
        } else if (QChar::isLowSurrogate(c)) {
            return std::nullopt;
        } else {
            bytes += 3;
        }
    }
    return bytes;
}

}  // namespace

QByteArray okEnvelopeUtf8(QString&& text) {
    QString owned = std::exchange(text, QString());
    const std::optional<qsizetype> size = utf8Size(owned);
    if (!size || !owned.isDetached()) {
        QByteArray utf8 = owned.toUtf8();
        owned = QString();
        utf8.prepend(kOkEnvelopeHead, kOkEnvelopeHeadBytes);
        utf8.append('}');
        return utf8;
    }
    // Written from the end: the text shrinks as its UTF-8 grows, and the
    // allocator hands the freed end back (a large block is remapped, not copied).
    QByteArray utf8(kOkEnvelopeHeadBytes + *size + 1, Qt::Uninitialized);
    std::memcpy(utf8.data(), kOkEnvelopeHead, std::size_t(kOkEnvelopeHeadBytes));
    utf8[utf8.size() - 1] = '}';
    char* end = utf8.data() + kOkEnvelopeHeadBytes + *size;
    QStringEncoder encoder(QStringEncoder::Utf8, QStringEncoder::Flag::Stateless);
    while (!owned.isEmpty()) {
        qsizetype from = std::max<qsizetype>(0, owned.size() - kStepChars);
        if (from > 0 && QChar::isLowSurrogate(owned.at(from).unicode())) --from;
        const QStringView piece = QStringView(owned).sliced(from);
        char* start = end - *utf8Size(piece);
        encoder.appendToBuffer(start, piece);
        end = start;
        owned.truncate(from);
        owned.squeeze();
    }
    return utf8;
}

std::string_view okValueOf(const QByteArray& envelope) {
    if (envelope.size() < kOkEnvelopeHeadBytes + 1) return {};
    return std::string_view(envelope.constData() + kOkEnvelopeHeadBytes,
                            std::size_t(envelope.size() - kOkEnvelopeHeadBytes - 1));
}

}  // namespace syncing
