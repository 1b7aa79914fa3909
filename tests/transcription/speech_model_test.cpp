// The speech model's folder rules, engine choice and loading, on temporary
// folders and on the shipped PocketSphinx model.
#include "transcription/OnDeviceSpeechModel.h"
#include "transcription/OnDeviceTranscriber.h"

#include "support/LogLines.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace transcription;

namespace {

const QString kShipped = OnDeviceSpeechModel::packageModelFolder();

// Creates the parent folders first, because QFile::open does not. ASSERT_TRUE needs a void
// function and returns from this one alone, so a caller carries on after a failure.
void touch(const QString& path) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
}

// A folder laid out like the shipped model, with empty files.
void fakeModel(const QString& root, const QStringList& skip = {}, const QStringList& extra = {}) {
    // Paths are relative to the root, and an entry of skip must match one of them exactly to leave
    // that file out.
    QStringList files{"en-us/mdef",    "en-us/means",        "en-us/variances", "en-us/transition_matrices",
                      "en-us/sendump", "en-us-phone.lm.bin", "en-us.lm.bin",    "cmudict-en-us.dict"};
    for (const QString& f : files)
        if (!skip.contains(f)) touch(root + "/" + f);
    // Extra paths may name new subfolders: "b/mdef" creates the folder b beside en-us.
    for (const QString& f : extra) touch(root + "/" + f);
}

// A folder of symbolic links to the shipped model's files.
QString linkedModel(const testsupport::TempDir& dir) {
    // The space in the name also puts a path with a space through the environment variable and the
    // loader.
    const QString root = dir.file("linked model");
    QDir().mkpath(root);
    // Links the top-level entries, so en-us becomes a single link to a folder and its files are
    // reached through it. Without NoDotAndDotDot the list would also hold the folder itself and
    // its parent.
    for (const QFileInfo& f : QDir(kShipped).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot))
        QFile::link(f.absoluteFilePath(), root + "/" + f.fileName());
    return root;
}

// Saves an environment variable and puts it back at the end of the scope, even when an ASSERT
// leaves the test early. The environment belongs to the whole process, so a leftover value would
// reach later tests. The name is kept as a pointer, so pass a literal.
struct EnvGuard {
    explicit EnvGuard(const char* name) : name_(name), had_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name)) {}
    ~EnvGuard() {
        // qgetenv gives an empty array for an unset variable as well as for an empty one, so had_
        // decides between restoring and unsetting.
        if (had_)
            qputenv(name_, old_);
        else
            qunsetenv(name_);
    }
    const char* name_;
    bool had_;
    QByteArray old_;
};

// Records what a model reports, in order. The callbacks hold a pointer to this object, so it must
// not move or go away while the model can still report.
struct StatusLog {
    std::mutex mutex;
    std::vector<SttModelStatus> statuses;
    std::vector<SttEngine> engines;
    void wire(OnDeviceSpeechModel& m) {
        m.setOnStatus([this](const SttModelStatus& s) {
            std::lock_guard g(mutex);
            statuses.push_back(s);
        });
        m.setOnEngine([this](SttEngine e) {
            std::lock_guard g(mutex);
            engines.push_back(e);
        });
    }
};

}  // namespace

TEST(SpeechModelFolder, AcceptsExactlyOneOfEachPart) {
    testsupport::TempDir dir;
    struct Case {
        const char* name;
        QStringList skip;
        QStringList extra;
        const char* problem;  // empty: accepted
    };
    // Several problems are joined with "; " in the order acoustic model, language model,
    // dictionary, as the last case shows. The complete folder holds two *.lm.bin files and still
    // passes, because the phone model does not count as a word model.
    const Case cases[] = {
        {"complete", {}, {}, ""},
        {"no mdef",
         {"en-us/mdef"},
         {},
         "no acoustic model (a subfolder with mdef, means, variances and transition_matrices): en-us lacks mdef"},
        {"two dictionaries", {}, {"other.dict"}, "more than one dictionary (cmudict-en-us.dict, other.dict)"},
        {"phone model only",
         {"en-us.lm.bin"},
         {},
         "no word language model (*.lm.bin, *.lm or *.DMP); only a phone model (en-us-phone.lm.bin)"},
        {"two word models", {}, {"extra.DMP"}, "more than one word language model (en-us.lm.bin, extra.DMP)"},
        {"two acoustic models",
         {},
         {"b/mdef", "b/means", "b/variances", "b/transition_matrices"},
         "more than one acoustic model (b, en-us)"},
        {"nothing",
         {"en-us/mdef", "en-us/means", "en-us/variances", "en-us/transition_matrices", "en-us/sendump",
          "en-us-phone.lm.bin", "en-us.lm.bin", "cmudict-en-us.dict"},
         {"readme.txt"},
         "no acoustic model (a subfolder with mdef, means, variances and transition_matrices); no word language model "
         "(*.lm.bin, *.lm or *.DMP); no pronunciation dictionary (*.dict)"},
    };
    for (const auto& c : cases) {
        // Each case gets a folder named after it, so names must be unique. The one called
        // "complete" is used again after the loop.
        const QString root = dir.file(c.name);
        fakeModel(root, c.skip, c.extra);
        const SpeechModelFolder::Check check = SpeechModelFolder::validate(root);
        EXPECT_EQ(check.problem, c.problem) << c.name;
        // files is set exactly when the problem text is empty, so callers can test either one.
        EXPECT_EQ(check.files.has_value(), QString(c.problem).isEmpty()) << c.name;
    }
    const auto complete = SpeechModelFolder::validate(dir.file("complete"));
    EXPECT_EQ(complete.files->acousticModel, dir.file("complete") + "/en-us");
    EXPECT_EQ(complete.files->languageModel, dir.file("complete") + "/en-us.lm.bin");
    EXPECT_EQ(complete.files->dictionary, dir.file("complete") + "/cmudict-en-us.dict");

    EXPECT_EQ(SpeechModelFolder::validate(dir.file("missing")).problem, "the folder does not exist");
    touch(dir.file("plain"));
    EXPECT_EQ(SpeechModelFolder::validate(dir.file("plain")).problem, "not a folder");
}

TEST(SpeechModelFolder, TheShippedModelIsValid) {
    const auto check = SpeechModelFolder::validate(kShipped);
    // Must be an ASSERT: the next line dereferences files, which is empty for a refused folder.
    ASSERT_TRUE(check.files) << check.problem.toStdString();
    EXPECT_TRUE(check.files->languageModel.endsWith("/en-us.lm.bin"));
}

TEST(SpeechModelEngine, SelectionFollowsTheRequest) {
    testsupport::TempDir dir;
    fakeModel(dir.file("good"));
    fakeModel(dir.file("bad"), {"cmudict-en-us.dict"});
    using R = SttEngineRequest;
    const QString pinned = "pinned (QUILLMERE_STT_MODEL or caller)";
    struct Case {
        std::optional<R> request;
        SttEngineSelection selection;
    };
    // The package folder comes back just as given, and "/pkg" needs no files for that. A custom
    // folder is validated during selection, though: the bad one falls back to the package and its
    // problem becomes the reason.
    const Case cases[] = {
        {std::nullopt, {SttEngine::pocketSphinxEnUS, "/pkg", "the default"}},
        {R{SttEngine::pocketSphinxEnUS, {}}, {SttEngine::pocketSphinxEnUS, "/pkg", pinned}},
        {R{SttEngine::customModel, dir.file("good")}, {SttEngine::customModel, dir.file("good"), pinned}},
        {R{SttEngine::customModel, dir.file("bad")},
         {SttEngine::pocketSphinxEnUS, "/pkg",
          "QUILLMERE_STT_MODEL folder not usable here: no pronunciation dictionary (*.dict)"}},
    };
    for (const auto& c : cases) EXPECT_EQ(OnDeviceSpeechModel::selectEngine(c.request, "/pkg"), c.selection);
}

TEST(SpeechModelEngine, TheEnvironmentPinsAFolderOfLinksToTheShippedFiles) {
    testsupport::TempDir dir;
    const QString linked = linkedModel(dir);
    // The guard has to come before qputenv, or it would save the test's own value as the old one.
    EnvGuard guard("QUILLMERE_STT_MODEL");
    qputenv("QUILLMERE_STT_MODEL", linked.toUtf8());
    testsupport::LogLines log;
    // Declared before the model, which gets a pointer to it, so that it is destroyed after the
    // model.
    WarmUpHistory history;
    // With no request passed in, the engine is taken from the environment variable, which
    // therefore has to be set by now.
    OnDeviceSpeechModel model(std::nullopt, {kShipped, &history});
    StatusLog got;
    // Wired before prewarm(), or the loading status would be missed.
    got.wire(model);
    EXPECT_EQ(model.requestedEngine(), (SttEngineRequest{SttEngine::customModel, linked}));
    model.prewarm();
    EXPECT_EQ(model.engine(), SttEngine::customModel);
    EXPECT_EQ(got.engines, std::vector<SttEngine>{SttEngine::customModel});
    EXPECT_EQ(got.statuses, (std::vector<SttModelStatus>{SttModelStatus::loadingModel(), SttModelStatus::ready()}));
    EXPECT_EQ(log.count("STT", "engine: custom-model (pinned (QUILLMERE_STT_MODEL or caller))"), 1);
    EXPECT_EQ(log.countContaining("STT", "model ready: engine=custom-model source=pinned init="), 1);
    EXPECT_EQ(log.countContaining("STT", "load breakdown: decoder="), 1);

    model.prewarm();  // loaded: nothing reported, a warm check recorded
    EXPECT_EQ(got.statuses.size(), 2u);
    const auto runs = history.runs();
    ASSERT_EQ(runs.size(), 2u);
    // compiled tells a real load from a warm check: true for the first prewarm(), false for the
    // second, which found the model in memory.
    EXPECT_TRUE(runs[0].models.at(0).compiled);
    EXPECT_EQ(runs[0].models.at(0).name, "custom-model");
    EXPECT_FALSE(runs[1].models.at(0).compiled);
}

TEST(SpeechModelEngine, ABrokenPinnedFolderFallsBackToTheShippedModel) {
    testsupport::TempDir dir;
    // One missing file is enough to make the folder unusable. The model then loads the shipped
    // files and logs the reason together with the engine.
    fakeModel(dir.file("broken"), {"en-us/mdef"});
    EnvGuard guard("QUILLMERE_STT_MODEL");
    qputenv("QUILLMERE_STT_MODEL", dir.file("broken").toUtf8());
    testsupport::LogLines log;
    WarmUpHistory history;
    OnDeviceSpeechModel model(std::nullopt, {kShipped, &history});
    model.prewarm();
    EXPECT_EQ(model.engine(), SttEngine::pocketSphinxEnUS);
    EXPECT_TRUE(model.isLoaded());
    EXPECT_EQ(log.count("STT",
                        "engine: pocketsphinx-en-us (QUILLMERE_STT_MODEL folder not usable here: no acoustic model "
                        "(a subfolder with mdef, means, variances and transition_matrices): en-us lacks mdef)"),
              1);
    EXPECT_EQ(log.countContaining("STT", "source=bundled"), 1);
}

TEST(SpeechModelEngine, AMissingShippedModelFailsWithoutCrashingAndPrewarmRetries) {
    testsupport::TempDir dir;
    EnvGuard guard("QUILLMERE_STT_MODEL");
    // Unset, so that the default engine is chosen and looks in the package folder, which here does
    // not exist.
    qunsetenv("QUILLMERE_STT_MODEL");
    testsupport::LogLines log;
    WarmUpHistory history;
    auto model =
        std::make_shared<OnDeviceSpeechModel>(std::nullopt, OnDeviceSpeechModel::Options{dir.file("gone"), &history});
    StatusLog got;
    got.wire(*model);
    model->prewarm();
    const QString message = "no usable speech model in " + dir.file("gone") +
                            " (the folder does not exist); install the package pocketsphinx-en-us";
    // Loading and then failed, so two entries. The ASSERT protects the indexing below.
    ASSERT_EQ(got.statuses.size(), 2u);
    EXPECT_EQ(got.statuses[1], SttModelStatus::failed(message));
    EXPECT_EQ(got.statuses[1].userMessage(), "Transcription unavailable: " + message);
    EXPECT_TRUE(model->loadFailed());
    EXPECT_EQ(log.count("STT", "model load FAILED (pocketsphinx-en-us): " + message), 1);
    EXPECT_EQ(history.runs().at(0).models.at(0).outcome, WarmUpRun::Outcome::failed);

    // After a failed load openStream() returns null at once. The count staying at 2 shows that it
    // did not try to load again.
    EXPECT_EQ(model->openStream({}, {}), nullptr);  // no new attempt
    EXPECT_EQ(got.statuses.size(), 2u);
    // An explicit prewarm() does retry and adds another loading and failed pair: 2 + 2 = 4, with
    // the new loading status at index 2.
    model->prewarm();  // tries again
    EXPECT_EQ(got.statuses.size(), 4u);
    EXPECT_EQ(got.statuses[2], SttModelStatus::loadingModel());

    // Both tracks of a recording stop with the failed-open diagnostics.
    auto transcriber = OnDeviceTranscriber::create(model);
    QStringList diagnostics;
    std::mutex mutex;
    transcriber->setOnDiagnostic([&](const QString& d) {
        std::lock_guard g(mutex);
        diagnostics << d;
    });
    capture::AudioChunk c;
    c.pcm = QByteArray(3200, '\0');
    // The chunk has its default track here, which the expected diagnostics show to be You. The
    // empty callback is enough because no segment can come without a stream.
    transcriber->accept(c, {});
    c.track = sessions::Session::Track::them;
    transcriber->accept(c, {});
    // Both opens must have failed before the list is compared, since diagnostics are added from a
    // callback.
    transcriber->waitUntilDrained();
    EXPECT_EQ(diagnostics, (QStringList{"STT You: stream open FAILED (model unavailable)",
                                        "STT Them: stream open FAILED (model unavailable)"}));
    EXPECT_EQ(SttHealth::warnings(transcriber->stats(), core::Date::now()),
              (QStringList{"You: transcription stopped", "Them: transcription stopped"}));
}
