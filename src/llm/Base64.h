#pragma once
// Standard base64 (RFC 4648 alphabet, padded, no line breaks), as the script
// bridge carries bytes.
#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

namespace llm::base64 {

// Nothing unless the whole text is valid padded standard base64.
std::optional<QByteArray> decodeStrict(QByteArrayView text);
std::optional<QByteArray> decodeStrict(const QString& text);
QString encode(const QByteArray& bytes);

}  // namespace llm::base64
