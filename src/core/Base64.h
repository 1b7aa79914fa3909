#pragma once
// Standard base64 (RFC 4648 alphabet, padded, no line breaks), as the script
// bridge carries bytes and stored voice vectors hold their floats.
#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

namespace core::base64 {

// Nothing unless the whole text is valid padded standard base64.
std::optional<QByteArray> decodeStrict(QByteArrayView text);
std::optional<QByteArray> decodeStrict(const QString& text);
QString encode(const QByteArray& bytes);

}  // namespace core::base64
