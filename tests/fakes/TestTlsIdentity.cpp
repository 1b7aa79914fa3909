/*
 * Runs the openssl command line tool in a temporary folder to make a test authority and a leaf
 * certificate signed by it, then loads the PEM files into Qt objects. Callers come in through
 * shared(), which has makeIdentity() do the work once and keeps the outcome for the whole process.
 * Every openssl step goes through runOpenssl(), which turns a failure into text. The steps depend
 * on each other's files, so their order is fixed, and the files are gone once makeIdentity()
 * returns.
 */
#include "fakes/TestTlsIdentity.h"

#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

namespace fakes {

namespace {

bool runOpenssl(const QString& folder, const QStringList& arguments, QString* why) {
    QProcess process;
    process.setWorkingDirectory(folder);
    // openssl reports errors on stderr; merging the channels puts them into the readAll() below,
    // so the failure text carries the reason.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("openssl"), arguments);
    if (!process.waitForStarted(10000) || !process.waitForFinished(30000)) {
        if (why) *why = QStringLiteral("openssl did not run: ") + process.errorString();
        return false;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        if (why) *why = QStringLiteral("openssl failed: ") + QString::fromLocal8Bit(process.readAll());
        return false;
    }
    return true;
}

// An unreadable file gives an empty array, which then loads as a null certificate or key and is
// caught by the isNull() checks in makeIdentity().
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

std::optional<TestTlsIdentity> makeIdentity(QString* why) {
    QTemporaryDir dir;
    if (!dir.isValid()) {
        if (why) *why = QStringLiteral("no temporary folder");
        return std::nullopt;
    }
    const QString folder = dir.path();
    {
        // The inner scope closes the file, so the text is flushed to disk before openssl reads it
        // through -extfile.
        QFile extensions(dir.filePath(QStringLiteral("leaf.ext")));
        if (!extensions.open(QIODevice::WriteOnly)) return std::nullopt;
        extensions.write("basicConstraints=CA:FALSE\nsubjectAltName=IP:127.0.0.1,DNS:localhost\n");
    }
    // With -nodes the keys are written without encryption, so openssl asks for no pass phrase and
    // QSslKey needs none.
    const QStringList ec{QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                         QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
    // The chain stops at the first step that fails, so `why` keeps that step's message. The last
    // step signs leaf.csr with ca.pem and ca.key, so both earlier steps must have run.
    if (!runOpenssl(folder,
                    QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ec +
                        QStringList{QStringLiteral("-keyout"), QStringLiteral("ca.key"), QStringLiteral("-out"),
                                    QStringLiteral("ca.pem"), QStringLiteral("-days"), QStringLiteral("2"),
                                    QStringLiteral("-subj"), QStringLiteral("/CN=Quillmere test authority")},
                    why) ||
        !runOpenssl(folder,
                    QStringList{QStringLiteral("req")} + ec +
                        QStringList{QStringLiteral("-keyout"), QStringLiteral("leaf.key"), QStringLiteral("-out"),
                                    QStringLiteral("leaf.csr"), QStringLiteral("-subj"),
                                    QStringLiteral("/CN=127.0.0.1")},
                    why) ||
        !runOpenssl(folder,
                    {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), QStringLiteral("leaf.csr"),
                     QStringLiteral("-CA"), QStringLiteral("ca.pem"), QStringLiteral("-CAkey"),
                     QStringLiteral("ca.key"), QStringLiteral("-CAcreateserial"), QStringLiteral("-days"),
                     QStringLiteral("2"), QStringLiteral("-extfile"), QStringLiteral("leaf.ext"),
                     QStringLiteral("-out"), QStringLiteral("leaf.pem")},
                    why)) {
        return std::nullopt;
    }
    TestTlsIdentity identity;
    identity.authority = QSslCertificate(readAll(dir.filePath(QStringLiteral("ca.pem"))), QSsl::Pem);
    identity.certificate = QSslCertificate(readAll(dir.filePath(QStringLiteral("leaf.pem"))), QSsl::Pem);
    identity.key = QSslKey(readAll(dir.filePath(QStringLiteral("leaf.key"))), QSsl::Ec, QSsl::Pem);
    if (identity.authority.isNull() || identity.certificate.isNull() || identity.key.isNull()) {
        if (why) *why = QStringLiteral("openssl's files did not load");
        return std::nullopt;
    }
    return identity;
}

}  // namespace

std::optional<TestTlsIdentity> TestTlsIdentity::shared(QString* why) {
    static QString failure;
    // `failure` has to be declared first because this initializer writes to it. A failure is kept
    // as well: later calls do not run openssl again and report the same text.
    static const std::optional<TestTlsIdentity> identity = makeIdentity(&failure);
    if (!identity && why) *why = failure;
    return identity;
}

}  // namespace fakes
