#include "core/Base64.h"

#include <sodium.h>

namespace core::base64 {

std::optional<QByteArray> decodeStrict(QByteArrayView text) {
    if (text.isEmpty()) return QByteArray();
    QByteArray out(text.size() / 4 * 3 + 3, Qt::Uninitialized);
    size_t length = 0;
    const char* end = nullptr;
    const int rc = sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), size_t(out.size()), text.data(),
                                     size_t(text.size()), nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL);
    if (rc != 0 || end != text.data() + text.size()) return std::nullopt;
    out.truncate(qsizetype(length));
    return out;
}

std::optional<QByteArray> decodeStrict(const QString& text) {
    for (QChar c : text)
        if (c.unicode() > 0x7F) return std::nullopt;
    return decodeStrict(QByteArrayView(text.toLatin1()));
}

QString encode(const QByteArray& bytes) { return QString::fromLatin1(bytes.toBase64()); }

}  // namespace core::base64
