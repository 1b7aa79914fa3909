/*
 * Keeps a token either as a keyring item or in memory behind one interface. The keyring store
 * holds no copy: each read, write and clear goes to the keychain under the same service and
 * account pair. It keeps only a reference, so the keychain must outlive it.
 */
#include "account/TokenStore.h"

#include "account/QuillmereKeychain.h"

#include <QStringDecoder>

namespace account {

KeychainTokenStore::KeychainTokenStore(QString service, QString account)
    : KeychainTokenStore(std::move(service), std::move(account), QuillmereKeychain::shared()) {}

KeychainTokenStore::KeychainTokenStore(QString service, QString account, QuillmereKeychain& keychain)
    : service_(std::move(service)),
      account_(std::move(account)),
      keychain_(keychain) {}

std::optional<QString> KeychainTokenStore::read() {
    std::optional<QByteArray> bytes = keychain_.read(service_, account_);
    if (!bytes) return std::nullopt;
    // Stateless makes a sequence cut off at the end an error instead of input awaiting more bytes.
    // decode() converts only when assigned to a QString, so hasError() means something only after
    // that.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(*bytes);
    if (decoder.hasError()) return std::nullopt;
    return text;
}

bool KeychainTokenStore::write(const QString& token) { return keychain_.write(token.toUtf8(), service_, account_); }

void KeychainTokenStore::clear() {
    keychain_.deleteItem(service_, account_, QuillmereKeychain::Keyring::primary);
    keychain_.deleteItem(service_, account_, QuillmereKeychain::Keyring::legacy);
}

InMemoryTokenStore::InMemoryTokenStore(std::optional<QString> token) : token_(std::move(token)) {}

std::optional<QString> InMemoryTokenStore::read() { return token_; }

bool InMemoryTokenStore::write(const QString& token) {
    token_ = token;
    return true;
}

void InMemoryTokenStore::clear() { token_.reset(); }

}  // namespace account
