// The voice-embedding model: its shipped files against their pins, strict
// parsing, the embedding itself, and the provider's fetch, verification and
// marker paths against a loopback hub.
#include "core/Http.h"
#include "fakes/FakeHttpServer.h"
#include "speakers/DspVoiceEmbeddingModel.h"
#include "speakers/VoiceEmbedding.h"
#include "speakers/VoiceMath.h"
#include "speakers/VoiceModelError.h"
#include "speakers/VoiceModelFiles.h"
#include "speakers/VoiceModelProvider.h"
#include "support/LogLines.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cmath>
#include <limits>
#include <numbers>

using namespace speakers;
using fakes::FakeHttpServer;
using fakes::FakeResponse;

namespace {

// An unreadable file comes back as an empty array rather than an error, so a missing resource
// shows up as a failed comparison. The pin test asserts that the bytes are not empty before it
// hashes them.
QByteArray shipped(const QString& path) {
    QFile file(VoiceModelFiles::resourceFolder() + u'/' + path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Takes a full path, unlike shipped(), which works within the resource folder. A missing file
// reads as empty and so can't equal the shipped bytes it is compared with.
QByteArray readModelFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Creates the parent folders first, because the model root doesn't exist in a fresh temporary
// folder, and replaces whatever the file held before.
void writeModelFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    // A fatal assertion needs a function returning void, and it leaves only this helper: the
    // calling test carries on.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// A 30 s window of vowel-like syllables at `pitchHz` with a few harmonics:
// 250 ms of sound, then 100 ms of silence, so the window has a quiet floor.
std::vector<float> voicedWindow(double pitchHz) {
    std::vector<float> w(VoiceEmbedding::kWindowSamples, 0.0f);
    for (std::size_t i = 0; i < w.size(); ++i) {
        // The pattern repeats every 5600 samples, 350 ms at 16 kHz: samples 0 to 3999 sound and
        // 4000 to 5599 keep the zero they started with.
        if (i % 5600 >= 4000) continue;
        // Time runs from the start of the window, not of the syllable, so two windows of different
        // pitch still have their silences in the same places.
        const double t = static_cast<double>(i) / 16000.0;
        double v = 0;
        for (int h = 1; h <= 8; ++h) v += std::sin(2 * std::numbers::pi * pitchHz * h * t) / h;
        // With weights of 1/h the eight harmonics add up to at most about 2.72, so the factor 0.1
        // keeps every sample within about 0.27 of zero.
        w[i] = static_cast<float>(0.1 * v);
    }
    return w;
}

// Both ends are included: maskOf(10, 30) sets 21 frames. The index isn't checked, so lastFrame
// must stay below kFramesPerWindow.
std::vector<float> maskOf(int firstFrame, int lastFrame) {
    std::vector<float> m(VoiceEmbedding::kFramesPerWindow, 0.0f);
    for (int f = firstFrame; f <= lastFrame; ++f) m[static_cast<std::size_t>(f)] = 1.0f;
    return m;
}

// ---- the files ------------------------------------------------------------------

TEST(VoiceModelFiles, ShippedFilesMatchTheirPins) {
    // The revision becomes a folder name and a part of the download address, so it must be a full
    // 40-digit lowercase hash and not a branch name or a short form.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{40}$")).match(VoiceModelFiles::revision()).hasMatch());
    ASSERT_EQ(VoiceModelFiles::files().size(), 2u);
    for (const VoiceModelFiles::File& file : VoiceModelFiles::files()) {
        const QByteArray bytes = shipped(file.path);
        ASSERT_FALSE(bytes.isEmpty()) << file.path.toStdString();
        EXPECT_EQ(VoiceModelFiles::sha256(bytes), file.sha256) << file.path.toStdString();
    }
    // With the revision as the last folder, files of another revision land in a different place
    // and never mix with these.
    EXPECT_TRUE(VoiceModelFiles::defaultRoot().endsWith(QStringLiteral("/models/voice-embedder/") +
                                                        VoiceModelFiles::revision()));
}

TEST(VoiceModelFiles, EachPartOfTheAddressIsOneEncodedSegment) {
    // The space in the base address is there to show that it comes out as %20, while the slash
    // inside the file's own path still separates two segments.
    const QUrl url =
        VoiceModelFiles::url(QUrl(QStringLiteral("https://hub.example/models/q v")), VoiceModelFiles::files()[1]);
    EXPECT_EQ(url.toString(QUrl::FullyEncoded), QStringLiteral("https://hub.example/models/q%20v/") +
                                                    VoiceModelFiles::revision() +
                                                    QStringLiteral("/voice-embedder/projection.f32"));
}

TEST(VoiceModelFiles, Sha256IsLowercaseHex) {
    // The case of the digits matters because digests are compared with the pins as plain strings.
    EXPECT_EQ(VoiceModelFiles::sha256("abc"),
              QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
}

// ---- strict parsing -------------------------------------------------------------

TEST(DspVoiceEmbeddingModel, MetadataRoundTripsAndAnythingElseIsAShapeError) {
    const DspVoiceEmbeddingModel::Parameters defaults;
    EXPECT_EQ(DspVoiceEmbeddingModel::Parameters::fromMetadata(defaults.toMetadata()).toMetadata(),
              defaults.toMetadata());
    // The comparison is byte for byte, so even a change of spacing or key order in toMetadata()
    // means a new shipped file and a new pin.
    EXPECT_EQ(shipped(VoiceModelFiles::metadataPath()), defaults.toMetadata());

    const QByteArray good = defaults.toMetadata();
    // Each replacement depends on the exact text toMetadata() writes. If a pattern stopped
    // matching, the metadata would stay good, fromFiles() would succeed and the loop below would
    // report it. The quoted "160" shows that a number given as a string isn't converted.
    const std::vector<QByteArray> bad{
        "",
        "not json",
        "[]",
        QByteArray(good).replace("quillmere-voice-embedder", "other"),
        QByteArray(good).replace("\"bands\": 128", "\"bands\": 64"),
        QByteArray(good).replace("\"sampleRate\": 16000", "\"sampleRate\": 8000"),
        QByteArray(good).replace("\"outputs\": 256", "\"outputs\": 192"),
        QByteArray(good).replace("\"minimumFrames\": 50", "\"minimumFrames\": 0"),
        QByteArray(good).replace("\"hopSamples\": 160", "\"hopSamples\": \"160\""),
        QByteArray(good).replace("\"fftSize\": 512", "\"fftSize\": 256"),  // smaller than the window
    };
    for (const QByteArray& metadata : bad) {
        try {
            // The projection is the good one, so only the metadata can be the cause of the error.
            DspVoiceEmbeddingModel::fromFiles(metadata, shipped(VoiceModelFiles::projectionPath()));
            ADD_FAILURE() << metadata.toStdString();
        } catch (const VoiceModelError& e) {
            EXPECT_EQ(e.description(), QStringLiteral("voice model output unexpected: no preprocessor_output_1"));
        }
    }
}

TEST(DspVoiceEmbeddingModel, AProjectionOfTheWrongSizeOrWithNonFiniteValuesIsAShapeError) {
    const QByteArray good = DspVoiceEmbeddingModel::Projection::identity().toBytes();
    // Two runs of 256 floats and a 256 by 256 matrix make 66048 values of 4 bytes, 264192 bytes in
    // all.
    EXPECT_EQ(good.size(), (256 + 256 + 256 * 256) * 4);
    QByteArray nan = good;
    const float notANumber = std::numeric_limits<float>::quiet_NaN();
    // Writing through data() detaches the copy, so `good` keeps its bytes. Float 1000 lies beyond
    // the first 512 values, in the matrix part of the size above.
    std::memcpy(nan.data() + 4 * 1000, &notANumber, 4);
    QByteArray zeroScale = good;
    // Float 300 falls in the second run of 256 values. Zero is finite, so a check for NaN alone
    // wouldn't refuse it.
    std::memset(zeroScale.data() + 4 * 300, 0, 4);
    // The first two are one float too short and one float too long, so the size has to match
    // exactly.
    for (const QByteArray& projection : {good.left(good.size() - 4), good + QByteArray(4, 0), nan, zeroScale}) {
        try {
            DspVoiceEmbeddingModel::fromFiles(DspVoiceEmbeddingModel::Parameters{}.toMetadata(), projection);
            ADD_FAILURE() << projection.size();
        } catch (const VoiceModelError& e) {
            EXPECT_EQ(e.description(), QStringLiteral("voice model output unexpected: speaker_embeddings"));
        }
    }
}

// ---- embedding --------------------------------------------------------------------

TEST(DspVoiceEmbeddingModel, OneEmbeddingPerMaskForTheFirst64) {
    const auto model = DspVoiceEmbeddingModel::fromFiles(shipped(VoiceModelFiles::metadataPath()),
                                                         shipped(VoiceModelFiles::projectionPath()));
    const std::vector<float> window = voicedWindow(140);
    EXPECT_TRUE(model->embed(window, {}).empty());

    // Six masks more than the limit, so the result must stop at 64 instead of growing with the
    // input.
    std::vector<std::vector<float>> masks(70, maskOf(0, 800));
    // The 21 frames set here are below the minimumFrames of 50 in the metadata. The mask still
    // takes up its place in the output, so later embeddings keep the index of their mask.
    masks[1] = maskOf(10, 30);  // too few frames: a zero vector
    const auto out = model->embed(window, masks);
    ASSERT_EQ(out.size(), 64u);
    for (const auto& e : out) EXPECT_EQ(e.size(), 256u);
    // A zero vector has no direction, so normalized() returns nothing for it. That is how a caller
    // can tell an unusable mask from a real voice.
    EXPECT_FALSE(VoiceMath::normalized(out[1]).has_value());
    ASSERT_TRUE(VoiceMath::normalized(out[0]).has_value());
    EXPECT_EQ(out[0], out[2]);  // the same mask gives the same bits

    // A window of the wrong length is a mistake by the caller and is thrown as
    // std::invalid_argument, not as a VoiceModelError about the files.
    EXPECT_THROW(model->embed(std::vector<float>(1000, 0.0f), masks), std::invalid_argument);
}

TEST(DspVoiceEmbeddingModel, TheMaskChoosesTheFramesThatCount) {
    const auto model = DspVoiceEmbeddingModel::fromFiles(shipped(VoiceModelFiles::metadataPath()),
                                                         shipped(VoiceModelFiles::projectionPath()));
    // Low voice for the first 15 s, high voice for the rest.
    std::vector<float> window = voicedWindow(110);
    const std::vector<float> high = voicedWindow(260);
    // Sample 240000 is 15 s in. It is 4800 samples into its 5600-sample cycle, inside a silence in
    // both windows, so the join makes no click that could colour an embedding.
    std::copy(high.begin() + 240000, high.end(), window.begin() + 240000);
    // The first and third masks both lie in the low voice but cover different frames, and frames
    // 861 to 899 around the join belong to no mask.
    const auto out = model->embed(window, {maskOf(0, 860), maskOf(900, 1766), maskOf(100, 700)});
    const auto low1 = VoiceMath::normalized(out[0]), high1 = VoiceMath::normalized(out[1]),
               low2 = VoiceMath::normalized(out[2]);
    ASSERT_TRUE(low1 && high1 && low2);
    EXPECT_GT(VoiceMath::cosine(*low1, *low2), 0.95);
    // Only the order is tested: the two voices must be less alike than two stretches of one voice,
    // with no fixed limit on how alike they may be.
    EXPECT_LT(VoiceMath::cosine(*low1, *high1), VoiceMath::cosine(*low1, *low2));
}

// ---- the provider against a loopback hub ------------------------------------------------

class VoiceModelProviderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(hub.isListening());
        // Each test starts with a hub that serves both files correctly. A test that needs another
        // answer calls serve() again for that file before it loads.
        for (const VoiceModelFiles::File& file : VoiceModelFiles::files()) serve(file, shipped(file.path));
    }

    QString hubPath(const VoiceModelFiles::File& file) const {
        return QStringLiteral("/models/") + VoiceModelFiles::revision() + u'/' + file.path;
    }
    void serve(const VoiceModelFiles::File& file, const QByteArray& bytes) {
        hub.route("GET", hubPath(file), FakeResponse::text(200, bytes, "application/octet-stream"));
    }
    void serve(const VoiceModelFiles::File& file, const FakeResponse& response) {
        hub.route("GET", hubPath(file), response);
    }
    int requestsFor(const VoiceModelFiles::File& file) const {
        return static_cast<int>(hub.requests("GET", hubPath(file)).size());
    }

    // The root lies inside the temporary folder, so tests never touch a real model folder. Without
    // the shipped copy the resource folder is an empty string, which leaves the hub as the only
    // source.
    VoiceModelSources sources(bool withShippedCopy = false) const {
        VoiceModelSources s;
        s.root = root();
        s.hubBase = hub.url(QStringLiteral("/models"));
        s.resourceFolder = withShippedCopy ? VoiceModelFiles::resourceFolder() : QString();
        return s;
    }
    QString root() const { return dir.file(QStringLiteral("models/voice-embedder/") + VoiceModelFiles::revision()); }
    QString local(const VoiceModelFiles::File& file) const { return root() + u'/' + file.path; }
    QString marker() const { return root() + QStringLiteral("/.verified"); }
    // Writes no marker, so a provider started after this still has to check the files.
    void placeGoodFiles() {
        for (const VoiceModelFiles::File& file : VoiceModelFiles::files())
            writeModelFile(local(file), shipped(file.path));
    }
    // Files in the model folder other than the model files and the marker.
    QStringList strayFiles() const {
        QStringList out;
        // Hidden files are listed too, since a temporary file whose name starts with a dot would
        // otherwise go unnoticed, as would the marker itself.
        QDirIterator it(root(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QString relative = QDir(root()).relativeFilePath(path);
            if (relative != QStringLiteral(".verified") && relative != VoiceModelFiles::metadataPath() &&
                relative != VoiceModelFiles::projectionPath())
                out << relative;
        }
        return out;
    }

    // Hands the exception back so that the test can compare its description. If the load succeeds,
    // the test is marked as failed and the result is null.
    std::exception_ptr loadFails(VoiceModelProvider& provider) {
        try {
            testsupport::runTask(provider.load());
        } catch (...) {
            return std::current_exception();
        }
        ADD_FAILURE() << "the load succeeded";
        return nullptr;
    }

    // These are references into the list, and the tests rely on its order: metadata first,
    // projection second.
    const VoiceModelFiles::File& metadata = VoiceModelFiles::files()[0];
    const VoiceModelFiles::File& projection = VoiceModelFiles::files()[1];
    testsupport::TempDir dir;
    FakeHttpServer hub;
    core::HttpClient http;
};

TEST_F(VoiceModelProviderTest, DownloadsBothFilesVerifiesThemAndMarksTheFolder) {
    testsupport::LogLines log;
    VoiceModelProvider provider(sources(), http);
    const auto model = testsupport::runTask(provider.load());
    ASSERT_TRUE(model);
    EXPECT_EQ(requestsFor(metadata), 1);
    EXPECT_EQ(requestsFor(projection), 1);
    EXPECT_TRUE(QFileInfo::exists(marker()));
    EXPECT_EQ(readModelFile(local(projection)), shipped(projection.path));
    // The installed file must not be readable by the group or by others.
    EXPECT_EQ(QFileInfo(local(projection)).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);
    EXPECT_TRUE(strayFiles().isEmpty()) << strayFiles().join(u' ').toStdString();
    EXPECT_EQ(log.count(QStringLiteral("Voice"),
                        QStringLiteral("voice model fetched (") + VoiceModelFiles::revision().left(8) + u')'),
              1);

    // Every later load hands out the same model without touching disk or network.
    QFile::remove(local(projection));
    // Comparing the pointers shows that it is the same object and not an equal one loaded anew.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(testsupport::runTask(provider.load()), model) << "load " << i + 2;
    EXPECT_EQ(hub.requests().size(), 2);
}

TEST_F(VoiceModelProviderTest, GoodFilesWithoutTheMarkerAreOnlyMarked) {
    placeGoodFiles();
    testsupport::LogLines log;
    VoiceModelProvider provider(sources(), http);
    EXPECT_TRUE(testsupport::runTask(provider.load()));
    EXPECT_TRUE(hub.requests().isEmpty());
    EXPECT_TRUE(QFileInfo::exists(marker()));
    // The line is logged when the folder gets its marker, even though nothing was downloaded here.
    EXPECT_EQ(log.countContaining(QStringLiteral("Voice"), QStringLiteral("voice model fetched (")), 1);
}

TEST_F(VoiceModelProviderTest, OnlyTheDamagedFileIsFetchedAgain) {
    placeGoodFiles();
    writeModelFile(local(projection), QByteArray("damaged"));
    VoiceModelProvider provider(sources(), http);
    EXPECT_TRUE(testsupport::runTask(provider.load()));
    EXPECT_EQ(requestsFor(metadata), 0);
    EXPECT_EQ(requestsFor(projection), 1);
    EXPECT_EQ(readModelFile(local(projection)), shipped(projection.path));
}

TEST_F(VoiceModelProviderTest, AGoodShippedCopyMeansNoRequests) {
    // The projection isn't written at all, so this one load covers both a damaged file and a
    // missing one.
    writeModelFile(local(metadata), QByteArray("damaged"));
    VoiceModelProvider provider(sources(true), http);
    EXPECT_TRUE(testsupport::runTask(provider.load()));
    EXPECT_TRUE(hub.requests().isEmpty());
    EXPECT_EQ(readModelFile(local(metadata)), shipped(metadata.path));
    EXPECT_TRUE(QFileInfo::exists(marker()));
}

TEST_F(VoiceModelProviderTest, WithTheMarkerNothingIsCheckedOrFetched) {
    placeGoodFiles();
    // The marker is empty: its presence is what counts.
    writeModelFile(marker(), QByteArray());
    VoiceModelProvider provider(sources(), http);
    testsupport::runTask(provider.fetchIfNeeded());
    EXPECT_TRUE(testsupport::runTask(provider.load()));
    EXPECT_TRUE(hub.requests().isEmpty());
}

TEST_F(VoiceModelProviderTest, AFileDamagedAfterTheMarkerFailsOnceThenIsFetchedAgain) {
    placeGoodFiles();
    writeModelFile(marker(), QByteArray());
    // The marker vouches for a file that has since been cut to 1000 bytes. Loading still verifies
    // the bytes it reads, so the damage is found there.
    writeModelFile(local(projection), shipped(projection.path).left(1000));
    VoiceModelProvider provider(sources(), http);
    EXPECT_EQ(core::describe(loadFails(provider)),
              QStringLiteral("voice model file failed its checksum: voice-embedder/projection.f32"));
    EXPECT_TRUE(hub.requests().isEmpty());
    // Removing the marker is what lets the next load check the folder again and fetch the
    // projection. If it stayed, each load would fail in the same way.
    EXPECT_FALSE(QFileInfo::exists(marker()));

    // The same provider is used again, so a failed load must not be remembered the way a
    // successful one is.
    EXPECT_TRUE(testsupport::runTask(provider.load()));
    EXPECT_EQ(requestsFor(projection), 1);
    EXPECT_TRUE(QFileInfo::exists(marker()));
}

TEST_F(VoiceModelProviderTest, RefusedDownloadsLeaveNoMarkerAndNoTemporaryFile) {
    struct Case {
        const char* name;
        FakeResponse response;
        // An empty text means that any failure will do, as for the cut connection, where the
        // wording isn't fixed.
        QString error;
    };
    const QByteArray good = shipped(projection.path);
    QByteArray wrong = good;
    // Flipping one bit keeps the length right, so only the checksum can refuse this body.
    wrong[100] = static_cast<char>(wrong[100] ^ 1);
    const QString path = projection.path;
    // The two oversize cases differ in how the size becomes known: a chunked body doesn't announce
    // its length, so the 16 MiB limit has to hold while the data arrives.
    const std::vector<Case> cases{
        {"404", FakeResponse::text(404, "missing"),
         QStringLiteral("voice model download failed: ") + path + ": HTTP 404"},
        {"checksum", FakeResponse::text(200, wrong, "application/octet-stream"),
         QStringLiteral("voice model file failed its checksum: ") + path},
        {"oversize", FakeResponse::text(200, QByteArray(17 * 1024 * 1024, 'x'), "application/octet-stream"),
         QStringLiteral("voice model download failed: ") + path + ": larger than 16 MiB"},
        {"oversize, chunked", FakeResponse::chunkedBody(200, QList<QByteArray>(17, QByteArray(1024 * 1024, 'x'))),
         QStringLiteral("voice model download failed: ") + path + ": larger than 16 MiB"},
        {"cut", FakeResponse::truncatedBody(200, good.left(5000)), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Puts the metadata in place again, so the projection is the only file that each case has
        // to fetch.
        placeGoodFiles();
        writeModelFile(local(projection), QByteArray("the old, damaged copy"));
        QFile::remove(marker());
        serve(projection, c.response);
        VoiceModelProvider provider(sources(), http);
        const QString error = core::describe(loadFails(provider));
        if (!c.error.isEmpty()) {
            EXPECT_EQ(error, c.error);
        }
        EXPECT_FALSE(QFileInfo::exists(marker()));
        // The old bytes must survive a refused download, which means that new data may replace the
        // file only after it has passed its checks.
        EXPECT_EQ(readModelFile(local(projection)), QByteArray("the old, damaged copy"));
        EXPECT_TRUE(strayFiles().isEmpty()) << strayFiles().join(u' ').toStdString();
    }

    // A later load, once the hub serves the file, fetches only what is missing.
    serve(projection, good);
    // Forgets the requests made by the cases above, so the counts below belong to the last load
    // alone.
    hub.clearRequests();
    VoiceModelProvider provider(sources(), http);
    EXPECT_TRUE(testsupport::runTask(provider.load()));
    EXPECT_EQ(requestsFor(metadata), 0);
    EXPECT_EQ(requestsFor(projection), 1);
}

TEST_F(VoiceModelProviderTest, WithoutAHubAMissingFileCannotBeHad) {
    VoiceModelSources s = sources();
    s.hubBase = QUrl();
    VoiceModelProvider provider(s, http);
    // Both files are missing, and the error names the metadata because it comes first in the list.
    EXPECT_EQ(core::describe(loadFails(provider)),
              QStringLiteral("voice model download failed: voice-embedder/metadata.json: no download address"));
    EXPECT_TRUE(hub.requests().isEmpty());

    // The program's own copy is enough.
    s.resourceFolder = VoiceModelFiles::resourceFolder();
    // The failed load left nothing usable in the folder, so with no hub address both files must
    // come from the resource folder.
    VoiceModelProvider shippedOnly(s, http);
    EXPECT_TRUE(testsupport::runTask(shippedOnly.load()));
}

TEST_F(VoiceModelProviderTest, ConcurrentLoadsShareOneLoad) {
    // The 200 ms delay keeps the first load under way while the second one starts.
    serve(projection, FakeResponse::text(200, shipped(projection.path), "application/octet-stream").withDelay(200));
    VoiceModelProvider provider(sources(), http);
    std::shared_ptr<VoiceEmbeddingModel> first, second;
    int done = 0;
    // The captured references live in the lambda object and not in the coroutine's frame, so
    // `wait` has to outlive both tasks.
    auto wait = [&](std::shared_ptr<VoiceEmbeddingModel>& out) -> QCoro::Task<> {
        out = co_await provider.load();
        ++done;
    };
    // A QCoro task starts at once and runs to its first suspension, so both loads are under way
    // before the event loop is run below.
    [[maybe_unused]] auto a = wait(first);
    [[maybe_unused]] auto b = wait(second);
    ASSERT_TRUE(testsupport::waitUntil([&] { return done == 2; }, 10000));
    EXPECT_TRUE(first);
    EXPECT_EQ(first, second);
    // Two separate loads would have asked the hub for the projection twice.
    EXPECT_EQ(requestsFor(projection), 1);
}

}  // namespace
