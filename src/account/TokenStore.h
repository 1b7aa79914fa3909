#pragma once
// A store of one text token: the session token, the Google calendar refresh token.
#include <QString>

#include <optional>

namespace account {

class QuillmereKeychain;

class TokenStore {
public:
    virtual ~TokenStore() = default;
    virtual std::optional<QString> read() = 0;
    // Replaces any earlier token; false when it could not be stored.
    virtual bool write(const QString& token) = 0;
    virtual void clear() = 0;
};

// The token as a keyring item, UTF-8 encoded.
class KeychainTokenStore final : public TokenStore {
public:
    KeychainTokenStore(QString service, QString account);
    KeychainTokenStore(QString service, QString account, QuillmereKeychain& keychain);

    const QString& service() const { return service_; }
    const QString& account() const { return account_; }

    std::optional<QString> read() override;  // bytes that are not UTF-8 read as none
    bool write(const QString& token) override;
    void clear() override;  // both keyrings; the migration marker stays

private:
    QString service_;
    QString account_;
    QuillmereKeychain& keychain_;
};

// The token in memory, for tests. No lock: callers stay on one thread.
class InMemoryTokenStore final : public TokenStore {
public:
    InMemoryTokenStore() = default;
    explicit InMemoryTokenStore(std::optional<QString> token);

    std::optional<QString> read() override;
    bool write(const QString& token) override;
    void clear() override;

private:
    std::optional<QString> token_;
};

}  // namespace account
