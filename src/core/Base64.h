#pragma once
// Standard base64 (RFC 4648 alphabet, padded, no line breaks), as the script
// bridge carries bytes and stored voice vectors hold their floats.
#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

namespace core::base64 {

// Nothing unless the whole text is valid padded standard base64: only the
// 64 characters of the alphabet and the padding, never a byte or character
// outside ASCII. Both overloads keep the same rule.
std::optional<QByteArray> decodeStrict(QByteArrayView text);
std::optional<QByteArray> decodeStrict(const QString& text);
// The same texts, decoded faster but in time that depends on the bytes: only
// for what is no secret (ciphertexts, signatures, public keys).
std::optional<QByteArray> decodeStrictPublic(const QString& text);
QString encode(const QByteArray& bytes);
// The same text, written faster through a table whose reads depend on the
// bytes: only for what is no secret (a sealed record's ciphertext).
QString encodePublic(const QByteArray& bytes);

}  // namespace core::base64
