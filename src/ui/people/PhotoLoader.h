#pragma once
// People's photos, fetched from addresses that come from the directory or
// another account: outside input. So a photo goes out with no cookie and no
// token, follows only https redirects, is bounded in bytes and pixels, and is
// decoded off the window's thread. Until it arrives, and on any failure, the
// initials stay.
#include "core/Http.h"

#include <QFuture>
#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QSet>
#include <QSslCertificate>
#include <QString>

#include <deque>
#include <memory>

namespace ui::peopleview {

class PhotoLoader final : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxDownloads = 4;
    static constexpr int kMaxRedirects = 3;
    static constexpr qint64 kMaxBodyBytes = 5 * 1024 * 1024;
    static constexpr int kDecodeLimitMiB = 32;
    static constexpr int kMaxSide = 4096;
    static constexpr int kCachedImages = 256;

    // `trusted`: authorities to trust besides the system's (a test's own).
    explicit PhotoLoader(QList<QSslCertificate> trusted = {}, QObject* parent = nullptr);
    ~PhotoLoader() override;

    // The loader of the window's thread, kept for the life of the process.
    static PhotoLoader& shared();

    // The photo cropped to a square of `pixelSize` when it has arrived; else a
    // null image, and the download starts unless it is running, queued, or has
    // failed before. An address that is not https starts nothing.
    QImage photo(const QString& address, int pixelSize);
    bool hasFailed(const QString& address) const { return failed_.contains(address); }
    int downloadsRunning() const { return running_; }

Q_SIGNALS:
    // Any size of this address is ready: ask photo() again.
    void photoReady(const QString& address);
    void photoFailed(const QString& address);

private:
    struct Wanted {
        QString address;
        int pixelSize = 0;
    };

    static QFuture<QImage> decodeOnPool(QByteArray bytes, int pixelSize);
    void startQueued();
    QCoro::Task<> download(Wanted wanted);
    void remember(const QString& key, const QImage& image);

    core::HttpClient client_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::deque<Wanted> queue_;
    QSet<QString> pending_;  // keys queued or running
    QSet<QString> failed_;   // addresses, not tried again this run
    QHash<QString, QImage> images_;
    std::deque<QString> recency_;  // keys, most recent last
    QList<std::shared_ptr<core::HttpCancellation>> inFlight_;
    int running_ = 0;
};

}  // namespace ui::peopleview
