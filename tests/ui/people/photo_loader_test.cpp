// People's photos over real TLS from a loopback fake: a good picture arrives
// cropped to size and shows on the person's page; bodies, redirects, pixel
// counts and broken images that are out of bounds keep the initials and are
// not asked again; nothing carries a cookie or the session token; at most
// four downloads run at once.
#include "PeopleTestBed.h"
#include "fakes/FakeHttpServer.h"
#include "fakes/TestTlsIdentity.h"
#include "support/PrintQString.h"
#include "support/TestSupport.h"
#include "ui/people/PersonAvatar.h"
#include "ui/people/PersonView.h"
#include "ui/people/PhotoLoader.h"

#include <QBuffer>
#include <QSignalSpy>
#include <QTest>
#include <QtEndian>

#include <gtest/gtest.h>

namespace {

using fakes::FakeHttpServer;
using fakes::FakeResponse;
using ui::peopleview::PhotoLoader;

// Drives a PhotoLoader against a fake HTTPS server on the loopback address, with pictures that the
// helpers at the top build in memory. The fixture hands the loader the authority of a shared test
// identity, and its load() polls photo() until a picture is there or hasFailed() turns true, so a
// test registers its routes first and then asks. The requests the server recorded are the evidence
// for cookies, redirects, repeats and parallel downloads. The last test makes its own server and
// loader and judges the painted pixels of a person's page.
QByteArray encodedImage(const QSize& size, const char* format, const QColor& colour = Qt::red) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// CRC-32 as PNG defines it, worked bit by bit from the low end: the register starts with all bits
// set and is inverted at the end. The made-up chunks need a matching sum, or a decoder may reject
// them before it looks at the size they claim.
quint32 pngCrc(const QByteArray& bytes) {
    quint32 crc = 0xffffffffu;
    for (char c : bytes) {
        // The cast matters where char is signed: 0x89 would widen to 0xffffff89 and disturb the
        // upper 24 bits.
        crc ^= quint8(c);
        // The bracket on the right is all ones when the low bit is set and zero otherwise, so a
        // register of 1 becomes 0xedb88320 and a register of 2 becomes 1.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return crc ^ 0xffffffffu;
}

// The length counts the data alone, while the CRC covers type and data. The 13 byte IHDR therefore
// carries a length of 13 and takes 4 + 4 + 13 + 4 = 25 bytes.
QByteArray pngChunk(const QByteArray& type, const QByteArray& data) {
    QByteArray out(4, '\0');
    qToBigEndian(quint32(data.size()), out.data());
    out += type + data;
    QByteArray crc(4, '\0');
    qToBigEndian(pngCrc(type + data), crc.data());
    return out + crc;
}

// A PNG whose header claims `side` × `side` pixels, with no real picture behind it.
QByteArray claimedPng(int side) {
    // The last three bytes stay zero: standard compression, standard filtering, no interlacing.
    QByteArray header(13, '\0');
    qToBigEndian(quint32(side), header.data());
    qToBigEndian(quint32(side), header.data() + 4);
    header[8] = 8;  // bit depth
    header[9] = 6;  // RGBA
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) + pngChunk("IDAT", QByteArray(64, 'x')) +
           pngChunk("IEND", {});
}

struct PhotoLoaderTest : ::testing::Test {
    std::optional<fakes::TestTlsIdentity> tls;
    std::unique_ptr<FakeHttpServer> server;
    // Declared last and so destroyed first, while the server it may still be talking to is alive.
    std::unique_ptr<PhotoLoader> loader;

    void SetUp() override {
        QString why;
        tls = fakes::TestTlsIdentity::shared(&why);
        // A fatal failure in SetUp keeps the test body from running, so the tests can use the
        // members without checking them.
        ASSERT_TRUE(tls) << why.toStdString();
        server = std::make_unique<FakeHttpServer>(*tls);
        ASSERT_TRUE(server->isListening());
        loader = std::make_unique<PhotoLoader>(QList<QSslCertificate>{tls->authority});
    }
    QString address(const QString& path) const { return server->url(path).toString(); }
    // Asks until the address settles; true when the photo arrived.
    bool load(const QString& at, int pixelSize, QImage* out = nullptr) {
        QImage image = loader->photo(at, pixelSize);
        testsupport::waitUntil(
            [&] {
                image = loader->photo(at, pixelSize);
                return !image.isNull() || loader->hasFailed(at);
            },
            15000);
        // A null image comes from a refusal as well as from a wait that ran out after 15 s, which
        // is why the test of refusals also checks hasFailed().
        if (out) *out = image;
        return !image.isNull();
    }
};

TEST_F(PhotoLoaderTest, AGoodPhotoArrivesCroppedToSizeWithNoCookieOrToken) {
    server->route("GET", QStringLiteral("/wide.jpg"),
                  FakeResponse::text(200, encodedImage({120, 60}, "JPG"), "image/jpeg")
                      .withHeader("Set-Cookie", "tracker=1; Path=/"));
    server->route("GET", QStringLiteral("/second.png"),
                  FakeResponse::text(200, encodedImage({30, 30}, "PNG", Qt::blue), "image/png"));

    QImage photo;
    ASSERT_TRUE(load(address(QStringLiteral("/wide.jpg")), 56, &photo));
    EXPECT_EQ(photo.size(), QSize(56, 56));
    // JPEG is lossy, so the red is compared with a margin and not with 255.
    EXPECT_GT(QColor(photo.pixel(28, 28)).red(), 200);
    ASSERT_TRUE(load(address(QStringLiteral("/second.png")), 56));

    // The cookie the first answer set is not sent back.
    for (const fakes::RecordedRequest& r : server->requests()) {
        EXPECT_FALSE(r.hasHeader("cookie")) << r.path.toStdString();
        EXPECT_FALSE(r.hasHeader("authorization")) << r.path.toStdString();
    }
    // Kept: asking again downloads nothing.
    const auto asked = server->requests().size();
    EXPECT_FALSE(loader->photo(address(QStringLiteral("/wide.jpg")), 56).isNull());
    EXPECT_EQ(server->requests().size(), asked);
}

TEST_F(PhotoLoaderTest, OutOfBoundsAnswersKeepTheInitialsAndAreNotAskedAgain) {
    // A good picture with 6 MiB behind it: decodable, were the body not cut off.
    const QByteArray picture = encodedImage({8, 8}, "PNG");
    const QByteArray padding(6 * 1024 * 1024, '\0');
    server->route("GET", QStringLiteral("/big"), FakeResponse::text(200, picture + padding, "image/png"));
    // The same bytes in chunks, with no length announced, so the excess shows only as the data
    // comes in.
    server->route("GET", QStringLiteral("/big-unannounced"), FakeResponse::chunkedBody(200, {picture, padding}));
    server->route("GET", QStringLiteral("/downgrade"),
                  FakeResponse::empty(302).withHeader("Location", "http://127.0.0.1:9/a.png"));
    // 20000 × 20000 is 400 million pixels, about 1.6 GB at four bytes each, claimed by an answer
    // of 121 bytes.
    server->route("GET", QStringLiteral("/huge.png"), FakeResponse::text(200, claimedPng(20000), "image/png"));
    // Signature and IHDR take the first 33 bytes, so the size can still be read and the picture
    // breaks off after it.
    server->route("GET", QStringLiteral("/corrupt.png"),
                  FakeResponse::text(200, encodedImage({40, 40}, "PNG").left(60), "image/png"));
    server->route("GET", QStringLiteral("/not-an-image"), FakeResponse::text(200, "<html>hello</html>", "text/html"));
    server->route("GET", QStringLiteral("/missing"), FakeResponse::empty(404));
    // /hop0 leads to /hop1 and so on up to /hop4, which is four redirects. The last stop serves a
    // good picture, so the number of hops is what has to make this address fail.
    for (int i = 0; i < 4; ++i) {
        server->route("GET", QStringLiteral("/hop%1").arg(i),
                      FakeResponse::empty(302).withHeader("Location", QStringLiteral("/hop%1").arg(i + 1).toUtf8()));
    }
    server->route("GET", QStringLiteral("/hop4"), FakeResponse::text(200, encodedImage({8, 8}, "PNG"), "image/png"));

    for (const QString& path :
         {QStringLiteral("/big"), QStringLiteral("/big-unannounced"), QStringLiteral("/downgrade"),
          QStringLiteral("/huge.png"), QStringLiteral("/corrupt.png"), QStringLiteral("/not-an-image"),
          QStringLiteral("/missing"), QStringLiteral("/hop0")}) {
        const QString at = address(path);
        EXPECT_FALSE(load(at, 28)) << path.toStdString();
        EXPECT_TRUE(loader->hasFailed(at)) << path.toStdString();
        const auto asked = server->requests().size();
        EXPECT_TRUE(loader->photo(at, 28).isNull());
        // Another size of the same address must not start a new download either: the failure
        // belongs to the address, not to the size.
        EXPECT_TRUE(loader->photo(at, 44).isNull());
        QCoreApplication::processEvents();
        EXPECT_EQ(server->requests().size(), asked) << path.toStdString();
    }
    // Three redirects are followed, a fourth is not.
    EXPECT_TRUE(server->requests("GET", QStringLiteral("/hop4")).isEmpty());
    EXPECT_EQ(server->requests("GET", QStringLiteral("/hop3")).size(), 1);
}

TEST_F(PhotoLoaderTest, OnlyHttpsStartsADownloadAndAtMostFourRunAtOnce) {
    for (const QString& at : {QStringLiteral("http://127.0.0.1:%1/a.png").arg(server->port()),
                              QStringLiteral("ftp://127.0.0.1/a.png"), QStringLiteral("not a url"), QString()}) {
        EXPECT_TRUE(loader->photo(at, 28).isNull());
    }
    EXPECT_EQ(loader->downloadsRunning(), 0);

    // These answers do not come, so a download that has started keeps its place and the fifth and
    // sixth have to wait.
    server->route("GET", QStringLiteral("/slow/*"), FakeResponse::hang());
    for (int i = 0; i < 6; ++i) loader->photo(address(QStringLiteral("/slow/%1").arg(i)), 28);
    ASSERT_TRUE(server->waitForRequests(4, 15000));
    // Leaves time for a fifth request to show up, since waiting for four would also succeed with
    // more on the way.
    QTest::qWait(200);
    EXPECT_EQ(server->requests().size(), 4);
    EXPECT_EQ(loader->downloadsRunning(), PhotoLoader::kMaxDownloads);

    // Ending the loader with downloads in flight is safe.
    loader.reset();
    QCoreApplication::processEvents();
}

struct PersonViewPhotoTest : ::testing::Test, peopleuitest::PeopleScreenBed {};

TEST_F(PersonViewPhotoTest, TheDirectorysPhotoReplacesTheInitialsOnThePersonsPage) {
    QString why;
    const auto tls = fakes::TestTlsIdentity::shared(&why);
    ASSERT_TRUE(tls) << why.toStdString();
    FakeHttpServer server(*tls);
    server.route("GET", QStringLiteral("/carol.png"),
                 FakeResponse::text(200, encodedImage({64, 64}, "PNG", Qt::green), "image/png"));
    PhotoLoader loader(QList<QSslCertificate>{tls->authority});

    people::DirectoryPerson carol = peopleuitest::colleague(QStringLiteral("d1"), QStringLiteral("Carol Diaz"),
                                                            QStringLiteral("carol@example.com"));
    carol.photoURL = server.url(QStringLiteral("/carol.png")).toString();
    sources->colleagues = {carol};
    startWith({}, /*signedIn=*/true);

    // The view gets a plain pointer to the loader and is declared after it, so it is destroyed
    // first.
    ui::peopleview::PersonView view(*state, QStringLiteral("email:carol@example.com"), {}, nullptr, &loader);
    view.resize(700, 600);
    view.show();
    auto* avatar = view.findChild<ui::peopleview::PersonAvatar*>();
    ASSERT_NE(avatar, nullptr);
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            const QImage shown = avatar->grab().toImage();
            return QColor(shown.pixel(shown.width() / 2, shown.height() / 2)).green() > 200;
        },
        15000));
}

}  // namespace
