/*
 * Fetches photos over HTTPS, decodes them on a pool thread and keeps recent ones in memory.
 * photo() answers from the cache or queues the wanted size; startQueued() starts downloads up to
 * the limit, and each finished download records its result, emits a signal and starts the next.
 * Failures are remembered by address, cached images and pending work by address and size. The
 * bookkeeping has no locks, so it belongs to the loader's own thread; only the decoding leaves it.
 */
#include "ui/people/PhotoLoader.h"

#include "core/Log.h"
#include "core/OnThreadPool.h"
#include "ui/people/PersonAvatar.h"

#include <QBuffer>
#include <QImageReader>
#include <QPointer>

#include <QCoroFuture>

#include <algorithm>
#include <optional>

namespace ui::peopleview {

namespace {

// One address at 44 and at 88 pixels gives two keys, so each size is downloaded and cached by
// itself.
QString photoKey(const QString& address, int pixelSize) {
    return address + QLatin1Char('@') + QString::number(pixelSize);
}

// Decodes on a pool thread. Refuses what is not an image, anything over the
// side or allocation limits, and crops the rest to a centred square.
QImage decodedPhoto(const QByteArray& bytes, int pixelSize) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAllocationLimit(PhotoLoader::kDecodeLimitMiB);
    reader.setAutoTransform(true);
    // The size is read from the image's header before any pixels are decoded, so an oversized
    // picture is refused cheaply. A format that cannot tell its size is refused too.
    const QSize size = reader.size();
    if (!size.isValid() || size.width() > PhotoLoader::kMaxSide || size.height() > PhotoLoader::kMaxSide) return {};
    const QImage image = reader.read();
    if (image.isNull()) return {};
    // Scaled until the shorter side fits, then cut in the middle: 400 × 300 at 100 becomes 133 ×
    // 100, and the copy starts at x = 16.
    const QImage scaled = image.scaled(pixelSize, pixelSize, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    return scaled.copy((scaled.width() - pixelSize) / 2, (scaled.height() - pixelSize) / 2, pixelSize, pixelSize);
}

// Made outside the download's coroutine: its callbacks then stay out of the frame.
core::HttpRequest boundedPhotoRequest(const QUrl& url, const std::shared_ptr<core::HttpCancellation>& cancellation,
                                      const std::shared_ptr<QByteArray>& received,
                                      const std::shared_ptr<bool>& tooLarge) {
    core::HttpRequest request;
    request.url = url;
    request.timeoutMs = 30000;
    request.followRedirects = false;
    request.cancellation = cancellation;
    // A body that announces more than the limit is cancelled before it is collected. A missing or
    // unreadable length passes here and is caught by the count in onData.
    request.onHead = [cancellation, tooLarge](const core::HttpResponse& head) {
        bool known = false;
        const qint64 announced = head.header("Content-Length").toLongLong(&known);
        if (known && announced > PhotoLoader::kMaxBodyBytes) {
            *tooLarge = true;
            cancellation->cancel();
        }
    };
    // Counts what really arrives, whatever length was announced. The flag is set before
    // cancelling, so chunks still delivered afterwards are dropped and download() can tell why the
    // request ended.
    request.onData = [cancellation, received, tooLarge](const QByteArray& chunk) {
        if (*tooLarge) return;
        if (received->size() + chunk.size() > PhotoLoader::kMaxBodyBytes) {
            *tooLarge = true;
            received->clear();
            cancellation->cancel();
            return;
        }
        received->append(chunk);
    };
    return request;
}

bool isRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

QFuture<QImage> PhotoLoader::decodeOnPool(QByteArray bytes, int pixelSize) {
    return core::onThreadPool([bytes = std::move(bytes), pixelSize] { return decodedPhoto(bytes, pixelSize); });
}

PhotoLoader::PhotoLoader(QList<QSslCertificate> trusted, QObject* parent)
    : QObject(parent),
      client_(core::Clock::system(), core::HttpClientOptions{false, std::move(trusted)}) {}

PhotoLoader::~PhotoLoader() {
    // Downloads still running end as cancelled and find the loader gone.
    *alive_ = false;
    // The flag is cleared before the cancelling, so a download resumed by it returns without
    // touching the loader's members.
    const auto flights = inFlight_;
    for (const auto& cancellation : flights) cancellation->cancel();
}

PhotoLoader& PhotoLoader::shared() {
    // Held by pointer and not deleted, so no destructor runs for it during static destruction at
    // exit.
    static PhotoLoader* loader = new PhotoLoader();
    return *loader;
}

QImage PhotoLoader::photo(const QString& address, int pixelSize) {
    if (pixelSize <= 0 || !isLoadablePhotoAddress(address) || failed_.contains(address)) return {};
    const QString key = photoKey(address, pixelSize);
    const auto found = images_.constFind(key);
    if (found != images_.cend()) {
        // Most recent last.
        const auto at = std::find(recency_.begin(), recency_.end(), key);
        if (at != recency_.end() && std::next(at) != recency_.end()) {
            recency_.erase(at);
            recency_.push_back(key);
        }
        return *found;
    }
    // The key is marked pending before the download starts, so repeated calls, as from repaints,
    // do not queue the same size twice.
    if (!pending_.contains(key)) {
        pending_.insert(key);
        queue_.push_back({address, pixelSize});
        startQueued();
    }
    return {};
}

void PhotoLoader::startQueued() {
    while (running_ < kMaxDownloads && !queue_.empty()) {
        Wanted next = std::move(queue_.front());
        queue_.pop_front();
        ++running_;
        download(std::move(next));
    }
}

QCoro::Task<> PhotoLoader::download(Wanted wanted) {
    // Copied into the coroutine's frame: the flag must still be readable after the loader is gone.
    const std::shared_ptr<bool> alive = alive_;
    const QString key = photoKey(wanted.address, wanted.pixelSize);
    auto cancellation = std::make_shared<core::HttpCancellation>();
    inFlight_.append(cancellation);

    QUrl url(wanted.address);
    QByteArray body;
    bool ok = false;
    // Hops 0 to 3 allow the first request and three redirects; a further redirect ends the loop
    // with ok still false. The scheme is tested on each hop, so a redirect away from https stops
    // before anything is sent.
    for (int hop = 0; hop <= kMaxRedirects; ++hop) {
        if (url.scheme() != QLatin1String("https")) break;
        // Fresh for each hop, so the body of a redirect does not end up in the photo's bytes.
        auto received = std::make_shared<QByteArray>();
        auto tooLarge = std::make_shared<bool>(false);
        core::HttpRequest request = boundedPhotoRequest(url, cancellation, received, tooLarge);
        const core::HttpResult result = co_await client_.send(std::move(request));
        if (!*alive) co_return;
        const core::HttpResponse* response = result.response();
        if (!response || *tooLarge) break;
        if (isRedirect(response->status)) {
            const QByteArray location = response->header("Location");
            if (location.isEmpty()) break;
            // Location may be relative; it is resolved against the address that sent it.
            url = url.resolved(QUrl::fromEncoded(location));
            continue;
        }
        if (response->isSuccess()) {
            body = std::move(*received);
            ok = true;
        }
        break;
    }
    inFlight_.removeOne(cancellation);

    QImage image;
    if (ok) {
        image = co_await decodeOnPool(std::move(body), wanted.pixelSize);
        if (!*alive) co_return;
    }
    // The slot and key are released and the result stored before a signal goes out, so a slot that
    // calls photo() at once sees the outcome. A failure blocks every size of the address.
    --running_;
    pending_.remove(key);
    if (image.isNull()) {
        // The address is not asked again this run; its initials stay.
        failed_.insert(wanted.address);
        core::Log::people().debug(QStringLiteral("a photo did not load; the initials stay"));
        Q_EMIT photoFailed(wanted.address);
    } else {
        remember(key, image);
        Q_EMIT photoReady(wanted.address);
    }
    startQueued();
}

// A download runs only for a key neither cached nor pending, so recency_ holds each key once and
// matches images_. The 257th image pushes out the one unused for longest.
void PhotoLoader::remember(const QString& key, const QImage& image) {
    images_.insert(key, image);
    recency_.push_back(key);
    while (recency_.size() > static_cast<size_t>(kCachedImages)) {
        images_.remove(recency_.front());
        recency_.pop_front();
    }
}

}  // namespace ui::peopleview

#include "moc_PhotoLoader.cpp"
