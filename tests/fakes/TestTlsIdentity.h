#pragma once
// A throwaway certificate authority and a server certificate for 127.0.0.1,
// made with the openssl tool when a test starts, so that a fake can speak TLS
// and a client can trust it without touching the system's store.
#include <QSslCertificate>
#include <QSslKey>
#include <QString>

#include <optional>

namespace fakes {

struct TestTlsIdentity {
    QSslCertificate authority;
    QSslCertificate certificate;
    QSslKey key;

    // Made once per process; nothing when openssl is missing or fails (`why` says what).
    static std::optional<TestTlsIdentity> shared(QString* why = nullptr);
};

}  // namespace fakes
