// Trains the projection of the voice-embedding model on synthetic voices and
// writes the two model files and the header that pins their digests.
//
//   build/tools/make-voice-model/make-voice-model [--out resources/voice-model]
//       [--pins src/speakers/VoiceModelPins.h] [--cache <folder>] [--jobs 4]
//       [--shrinkage 0.5] [--power -0.2] [--dimensions 0] [--validate]
//
// Each training voice (an espeak-ng variant spoken with one of three English
// accents; an accent is part of a voice) reads training sentences into 30 s
// windows; the model's own statistics of each window's mask are the samples.
// The projection is linear discriminant analysis with a shrunk within-class
// covariance; each discriminant is scaled by its eigenvalue to the given
// power, so that the few directions that set voices far apart (pitch and
// formant scale) do not drown the finer ones. The voices the tests use are
// never trained on; after training, the tool prints the score table of those
// held-out voices, reading sentences of their own. --validate trains on half
// the variants instead and scores the other half, which is how the settings
// were chosen.
#include "../../tests/speakers/SpeechFixtures.h"
#include "speakers/DspVoiceEmbeddingModel.h"
#include "speakers/VoiceEmbedding.h"
#include "speakers/VoiceMath.h"

#include <Eigen/Dense>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSaveFile>
#include <QtEndian>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

using speakers::DspVoiceEmbeddingModel;
using speakers::Span;
using speakers::VoiceEmbedding;

namespace {

// ---- what is trained on, and what is held out -------------------------------------

// British English is asked for as "en": espeak-ng 1.51 ignores the variant of
// "en-gb+…", so every such voice is the plain British voice, which the tests
// use as "en-gb+m7".
const QStringList kAccents{QStringLiteral("en-us"), QStringLiteral("en"), QStringLiteral("en-gb-scotland")};

// Every espeak-ng variant except the held-out ones (f2, klatt, m3, m7),
// "fast" (the plain voice, which the held-out "en-gb+m7" is) and "Mr serious",
// whose file name has a space.
const QStringList kTrainingVariants{
    "Alex",      "Alicia",    "Andrea",    "Andy",      "Annie",       "AnxiousAndy",  "Demonic",      "Denis",
    "Diogo",     "Gene",      "Gene2",     "Henrique",  "Hugo",        "Jacky",        "Lee",          "Marco",
    "Mario",     "Michael",   "Mike",      "Nguyen",    "RicishayMax", "RicishayMax2", "RicishayMax3", "Storm",
    "Tweaky",    "UniRobot",  "adam",      "anika",     "anikaRobot",  "announcer",    "antonio",      "aunty",
    "belinda",   "benjamin",  "boris",     "caleb",     "croak",       "david",        "ed",           "edward",
    "edward2",   "f1",        "f3",        "f4",        "f5",          "grandma",      "grandpa",      "gustave",
    "iven",      "iven2",     "iven3",     "iven4",     "john",        "kaukovalta",   "klatt2",       "klatt3",
    "klatt4",    "klatt5",    "klatt6",    "linda",     "m1",          "m2",           "m4",           "m5",
    "m6",        "m8",        "marcelo",   "max",       "michel",      "miguel",       "norbert",      "pablo",
    "paul",      "pedro",     "quincy",    "rob",       "robert",      "robosoft",     "robosoft2",    "robosoft3",
    "robosoft4", "robosoft5", "robosoft6", "robosoft7", "robosoft8",   "sandro",       "shelby",       "steph",
    "steph2",    "steph3",    "travis",    "victor",    "whisper",     "whisperf",     "zac",
};

const QStringList kHeldOutVoices{QStringLiteral("en-us+f2"), QStringLiteral("en-us+klatt"), QStringLiteral("en-us+m3"),
                                 QStringLiteral("en-gb+m7")};

const QStringList kTrainingSentences{
    "The quarterly report shows that revenue grew faster than we expected in the spring.",
    "Please remember to lock the side door when you leave the building tonight.",
    "I have been reading about how bridges are designed to survive strong winds.",
    "Our team will present the new onboarding flow at the meeting next Thursday.",
    "The garden behind the library is full of tomatoes and sunflowers this year.",
    "Can we move the review to the afternoon, since the morning is already packed?",
    "A good cup of coffee makes the first hour of the day much easier.",
    "The delivery truck arrived early, so the boxes are waiting in the hallway.",
    "We need a clearer plan for testing before we ship the next version.",
    "My sister visited the mountains last winter and came back with lots of photos.",
    "The network was slow all morning because of maintenance in the data center.",
    "Let us write down the action items so nobody forgets what they agreed to.",
    "The museum opens a new exhibition about ancient maps on the first of June.",
    "I would like to hear what the support team thinks about this proposal.",
    "Traffic on the highway was heavy, which is why I joined a few minutes late.",
    "The recipe calls for two cups of flour, one egg and a pinch of salt.",
    "If the numbers look right, we can sign the agreement by the end of the week.",
    "Several customers asked whether the app will work without an internet connection.",
    "The orchestra practised the final movement again and again until it was perfect.",
    "We should budget some time for fixing the small bugs that users keep reporting.",
    "The weather forecast says it will rain on Saturday, so the picnic may move indoors.",
    "Thank you all for the feedback, it helped us shape the second draft.",
    "Our office plants need watering twice a week during the hot summer months.",
    "The engineers replaced the old cooling fans, and the servers are quieter now.",
    "Before the workshop, please read the short article I shared on Monday.",
    "The train to the coast leaves every hour from the central station.",
    "I think the design looks cleaner now that the buttons are the same size.",
    "Every new hire gets a mentor for the first three months on the job.",
    "The printer ran out of toner right before the board meeting started.",
    "We celebrated the launch with pizza and a short speech from the director.",
};

// Sentences of the held-out table, read by no training voice.
const QStringList kEvaluationSentences{
    "Good morning everyone, let us start with a quick round of updates from each group.",
    "The contract draft is almost ready, but legal still has a few questions about liability.",
    "I checked the logs and the errors stopped right after we rolled back the change.",
    "Our booth at the trade fair attracted more visitors than the year before.",
    "We could save money by sharing one cloud account across the three projects.",
    "The interviews went well, and two candidates will come back for a second round.",
    "Please keep the meeting notes short, nobody reads the long versions anyway.",
    "The roof repair will take another week because the materials arrived late.",
    "Let me summarise what we decided so that everyone leaves with the same picture.",
    "The customer wants a demo on Friday, so we have to fix the login screen first.",
    "I am worried that the schedule leaves no room for holidays in December.",
    "We finally found the cause of the memory leak in the image cache.",
};

constexpr int kRate = 16000;
constexpr double kGapSeconds = 0.4;

// ---- speech clips ---------------------------------------------------------------

bool run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished();
        return false;
    }
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

struct Clip {
    QString voice;
    QString text;
    std::vector<float> samples;  // trimmed of the silence around the speech
};

QString clipPath(const QString& cache, const QString& voice, const QString& text) {
    const QByteArray key = (voice + u'\n' + text).toUtf8();
    return cache + u'/' + QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha1).toHex()) +
           QStringLiteral(".pcm");
}

bool synthesise(const QString& cache, const QString& voice, const QString& text) {
    const QString path = clipPath(cache, voice, text);
    if (QFile::exists(path)) return true;
    const QString wav = path + QStringLiteral(".wav"), tmp = path + QStringLiteral(".tmp");
    const bool ok = run(QStringLiteral("espeak-ng"), {QStringLiteral("-v"), voice, QStringLiteral("-w"), wav, text}) &&
                    run(QStringLiteral("sox"),
                        {QStringLiteral("-D"), wav, QStringLiteral("-r"), QStringLiteral("16000"), QStringLiteral("-c"),
                         QStringLiteral("1"), QStringLiteral("-b"), QStringLiteral("16"), QStringLiteral("-e"),
                         QStringLiteral("signed-integer"), QStringLiteral("-t"), QStringLiteral("raw"), tmp}) &&
                    QFile::rename(tmp, path);
    QFile::remove(wav);
    return ok;
}

// Makes every missing clip, `jobs` at a time.
bool synthesiseAll(const QString& cache, const std::vector<std::pair<QString, QString>>& wanted, int jobs) {
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::vector<std::thread> threads;
    for (int j = 0; j < jobs; ++j) {
        threads.emplace_back([&] {
            for (std::size_t i = next++; i < wanted.size() && !failed; i = next++)
                if (!synthesise(cache, wanted[i].first, wanted[i].second)) failed = true;
        });
    }
    for (std::thread& t : threads) t.join();
    return !failed;
}

Clip loadClip(const QString& cache, const QString& voice, const QString& text) {
    std::vector<std::int16_t> pcm = speakerfixtures::readPcm(clipPath(cache, voice, text));
    const auto audible = [](std::int16_t s) { return std::abs(static_cast<int>(s)) > 100; };
    const auto first = std::find_if(pcm.begin(), pcm.end(), audible);
    const auto last = std::find_if(pcm.rbegin(), pcm.rend(), audible).base();
    Clip clip{voice, text, {}};
    for (auto it = first; it < last; ++it) clip.samples.push_back(static_cast<float>(*it) / 32768.0f);
    return clip;
}

// ---- windows and their statistics --------------------------------------------------

struct Window {
    std::vector<float> samples;  // 30 s
    std::vector<Span> spans;     // speaker 0
};

// The clips laid end to end from 0.3 s with 0.4 s gaps, as far as 30 s go, at `gainDb`.
Window layOut(const std::vector<const Clip*>& clips, double gainDb) {
    Window w;
    w.samples.assign(VoiceEmbedding::kWindowSamples, 0.0f);
    const auto gain = static_cast<float>(std::pow(10.0, gainDb / 20.0));
    std::size_t at = static_cast<std::size_t>(0.3 * kRate);
    for (const Clip* clip : clips) {
        if (at >= w.samples.size()) break;
        const std::size_t end = std::min(at + clip->samples.size(), w.samples.size());
        for (std::size_t i = at; i < end; ++i) w.samples[i] = std::clamp(clip->samples[i - at] * gain, -1.0f, 1.0f);
        w.spans.push_back(
            Span{static_cast<std::int64_t>(at * 1000 / kRate), static_cast<std::int64_t>(end * 1000 / kRate), 0});
        at = end + static_cast<std::size_t>(kGapSeconds * kRate);
    }
    return w;
}

struct Sample {
    std::vector<float> raw;
    double seconds = 0;
};

// The model's statistics of the window's one mask (nothing when it has none).
std::optional<Sample> statistics(DspVoiceEmbeddingModel& identity, const Window& w) {
    const std::vector<VoiceEmbedding::Mask> masks = VoiceEmbedding::masks(w.spans, 0);
    if (masks.empty()) return std::nullopt;
    std::vector<std::vector<float>> out = identity.embed(w.samples, {masks.front().frames});
    if (std::all_of(out.front().begin(), out.front().end(), [](float v) { return v == 0.0f; })) return std::nullopt;
    return Sample{std::move(out.front()), masks.front().activeSeconds};
}

// ---- training -----------------------------------------------------------------------

struct Trained {
    DspVoiceEmbeddingModel::Projection projection;
    int dimensions = 0;
};

Trained train(const std::vector<Sample>& samples, const std::vector<int>& labels, double shrinkage, int dimensions,
              double power) {
    const auto d = static_cast<Eigen::Index>(DspVoiceEmbeddingModel::kInputs);
    const auto n = static_cast<Eigen::Index>(samples.size());
    Eigen::MatrixXd x(n, d);
    for (Eigen::Index i = 0; i < n; ++i)
        for (Eigen::Index k = 0; k < d; ++k)
            x(i, k) = samples[static_cast<std::size_t>(i)].raw[static_cast<std::size_t>(k)];

    const Eigen::RowVectorXd mean = x.colwise().mean();
    Eigen::RowVectorXd scale = ((x.rowwise() - mean).array().square().colwise().sum() / static_cast<double>(n)).sqrt();
    for (Eigen::Index k = 0; k < d; ++k)
        if (!(scale[k] > 1e-6)) scale[k] = 1.0;
    const Eigen::MatrixXd z = (x.rowwise() - mean).array().rowwise() / scale.array();

    std::map<int, std::vector<Eigen::Index>> byClass;
    for (Eigen::Index i = 0; i < n; ++i) byClass[labels[static_cast<std::size_t>(i)]].push_back(i);
    Eigen::MatrixXd within = Eigen::MatrixXd::Zero(d, d), between = Eigen::MatrixXd::Zero(d, d);
    for (const auto& [label, rows] : byClass) {
        Eigen::RowVectorXd m = Eigen::RowVectorXd::Zero(d);
        for (Eigen::Index r : rows) m += z.row(r);
        m /= static_cast<double>(rows.size());
        for (Eigen::Index r : rows) {
            const Eigen::RowVectorXd c = z.row(r) - m;
            within += c.transpose() * c;
        }
        between += m.transpose() * m;  // every class weighs the same
    }
    within /= static_cast<double>(n);
    between /= static_cast<double>(byClass.size());
    const double average = within.trace() / static_cast<double>(d);
    const Eigen::MatrixXd shrunk = (1.0 - shrinkage) * within + shrinkage * average * Eigen::MatrixXd::Identity(d, d);

    Eigen::GeneralizedSelfAdjointEigenSolver<Eigen::MatrixXd> solver(between, shrunk);
    // Directions without any spread between voices (the centred means sum to
    // zero, and the lowest bands share FFT bins) carry nothing.
    int available = static_cast<int>(std::min<std::size_t>(byClass.size() - 1, static_cast<std::size_t>(d)));
    while (available > 0 && !(solver.eigenvalues()[d - available] > 1e-6 * solver.eigenvalues()[d - 1])) --available;
    const int keep = dimensions > 0 ? std::min(dimensions, available) : available;

    Trained t;
    t.dimensions = keep;
    t.projection.mean.resize(static_cast<std::size_t>(d));
    t.projection.scale.resize(static_cast<std::size_t>(d));
    for (Eigen::Index k = 0; k < d; ++k) {
        t.projection.mean[static_cast<std::size_t>(k)] = static_cast<float>(mean[k]);
        t.projection.scale[static_cast<std::size_t>(k)] = static_cast<float>(scale[k]);
    }
    t.projection.matrix.assign(DspVoiceEmbeddingModel::kInputs * DspVoiceEmbeddingModel::kOutputs, 0.0f);
    // Eigenvalues come in ascending order: the most discriminant directions last.
    for (int j = 0; j < keep; ++j) {
        Eigen::VectorXd v = solver.eigenvectors().col(d - 1 - j) * std::pow(solver.eigenvalues()[d - 1 - j], power);
        // A fixed sign, so that a rerun writes the same bytes.
        Eigen::Index largest = 0;
        v.cwiseAbs().maxCoeff(&largest);
        if (v[largest] < 0) v = -v;
        for (Eigen::Index k = 0; k < d; ++k)
            t.projection
                .matrix[static_cast<std::size_t>(k) * DspVoiceEmbeddingModel::kOutputs + static_cast<std::size_t>(j)] =
                static_cast<float>(v[k]);
    }
    return t;
}

// ---- evaluation ---------------------------------------------------------------------

// One voice vector from windows of `perWindow` sentences, as the embedder
// averages them.
std::vector<float> voiceOf(DspVoiceEmbeddingModel& model, const std::vector<const Clip*>& clips, int perWindow) {
    VoiceEmbedding::Accumulator acc;
    for (std::size_t i = 0; i < clips.size(); i += static_cast<std::size_t>(perWindow)) {
        std::vector<const Clip*> group(clips.begin() + static_cast<std::ptrdiff_t>(i),
                                       clips.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                           clips.size(), i + static_cast<std::size_t>(perWindow))));
        const Window w = layOut(group, 0);
        const auto masks = VoiceEmbedding::masks(w.spans, 0);
        if (masks.empty()) continue;
        const auto out = model.embed(w.samples, {masks.front().frames});
        if (auto unit = speakers::VoiceMath::normalized(out.front())) acc.add(*unit, masks.front().activeSeconds);
    }
    return speakers::VoiceMath::normalized(acc.sum).value_or(std::vector<float>{});
}

struct Scores {
    double lowestSame = 1, highestDifferent = -1, smallestMargin = 1;
    int sameBelowTarget = 0, differentAboveFloor = 0, pairs = 0;  // same < 0.75, different ≥ 0.6
};

// Two meetings per voice with different sentences: every pair's cosine.
Scores scoreTable(DspVoiceEmbeddingModel& model, const QStringList& voices, const std::map<QString, Clip>& clips,
                  const QStringList& sentences, bool print) {
    const auto half = sentences.size() / 2;
    std::vector<std::vector<float>> a, b;
    for (const QString& voice : voices) {
        std::vector<const Clip*> first, second;
        for (qsizetype s = 0; s < sentences.size(); ++s)
            (s < half ? first : second).push_back(&clips.at(voice + u'\n' + sentences[s]));
        a.push_back(voiceOf(model, first, 3));
        b.push_back(voiceOf(model, second, 3));
    }
    Scores scores;
    if (print) {
        std::printf("| meeting A \\ meeting B |");
        for (const QString& v : voices) std::printf(" %s |", qPrintable(v));
        std::printf("\n|---|");
        for (qsizetype i = 0; i < voices.size(); ++i) std::printf("---|");
        std::printf("\n");
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (print) std::printf("| %s |", qPrintable(voices[static_cast<qsizetype>(i)]));
        double rival = -1;
        for (std::size_t j = 0; j < b.size(); ++j) {
            const double c = speakers::VoiceMath::cosine(a[i], b[j]);
            if (print) std::printf(i == j ? " **%.3f** |" : " %.3f |", c);
            if (i == j) {
                scores.lowestSame = std::min(scores.lowestSame, c);
                scores.sameBelowTarget += c < 0.75 ? 1 : 0;
            } else {
                ++scores.pairs;
                scores.differentAboveFloor += c >= 0.6 ? 1 : 0;
                scores.highestDifferent = std::max(scores.highestDifferent, c);
                rival = std::max(rival, c);
            }
        }
        for (std::size_t j = 0; j < a.size(); ++j)
            if (j != i) {
                rival = std::max(rival, speakers::VoiceMath::cosine(a[j], b[i]));
                scores.highestDifferent = std::max(scores.highestDifferent, speakers::VoiceMath::cosine(a[i], a[j]));
            }
        scores.smallestMargin = std::min(scores.smallestMargin, speakers::VoiceMath::cosine(a[i], b[i]) - rival);
        if (print) std::printf("\n");
    }
    return scores;
}

// ---- output ---------------------------------------------------------------------------

QString sha256(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}

QString argument(const QStringList& args, const QString& name, const QString& fallback) {
    const qsizetype i = args.indexOf(name);
    return i >= 0 && i + 1 < args.size() ? args[i + 1] : fallback;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString out = argument(args, QStringLiteral("--out"), QStringLiteral("resources/voice-model"));
    const QString pins = argument(args, QStringLiteral("--pins"), QStringLiteral("src/speakers/VoiceModelPins.h"));
    const QString cache =
        argument(args, QStringLiteral("--cache"), QDir::tempPath() + QStringLiteral("/quillmere-voice-model-clips"));
    const int jobs = argument(args, QStringLiteral("--jobs"), QStringLiteral("4")).toInt();
    const double shrinkage = argument(args, QStringLiteral("--shrinkage"), QStringLiteral("0.5")).toDouble();
    const int dimensions = argument(args, QStringLiteral("--dimensions"), QStringLiteral("0")).toInt();
    const double power = argument(args, QStringLiteral("--power"), QStringLiteral("-0.2")).toDouble();
    const bool validate = args.contains(QStringLiteral("--validate"));
    const DspVoiceEmbeddingModel::Parameters parameters;
    QDir().mkpath(cache);

    // Which sentences each training voice reads: 12 of the list, a different
    // run of them for each accent and variant.
    std::vector<std::pair<QString, QString>> wanted;
    std::map<QString, std::vector<QString>> readings;
    for (qsizetype v = 0; v < kTrainingVariants.size(); ++v) {
        for (qsizetype a = 0; a < kAccents.size(); ++a) {
            const QString voice = kAccents[a] + u'+' + kTrainingVariants[v];
            for (qsizetype s = 0; s < 12; ++s) {
                const QString& text = kTrainingSentences[(v * 7 + a * 12 + s) % kTrainingSentences.size()];
                readings[voice].push_back(text);
                wanted.emplace_back(voice, text);
            }
        }
    }
    for (const QString& voice : kHeldOutVoices)
        for (const QString& text : kEvaluationSentences) wanted.emplace_back(voice, text);
    std::fprintf(stderr, "making %zu clips in %s …\n", wanted.size(), qPrintable(cache));
    if (!synthesiseAll(cache, wanted, std::max(jobs, 1))) {
        std::fprintf(stderr, "espeak-ng or sox failed\n");
        return 1;
    }
    std::map<QString, Clip> clips;
    for (const auto& [voice, text] : wanted) clips.try_emplace(voice + u'\n' + text, loadClip(cache, voice, text));

    // Windows of 1 to 4 sentences at gains from −12 to +6 dB.
    DspVoiceEmbeddingModel identity(parameters, DspVoiceEmbeddingModel::Projection::identity());
    std::mt19937 random(20240501);
    std::vector<Sample> samples;
    std::vector<int> labels;  // one class per accent and variant: an accent is part of a voice
    std::vector<int> variantOf;
    for (qsizetype v = 0; v < kTrainingVariants.size(); ++v) {
        for (qsizetype a = 0; a < kAccents.size(); ++a) {
            const QString voice = kAccents[a] + u'+' + kTrainingVariants[v];
            const std::vector<QString>& texts = readings[voice];
            std::size_t i = 0;
            for (int size = 1; i < texts.size(); size = size % 4 + 1) {
                std::vector<const Clip*> group;
                for (int k = 0; k < size && i < texts.size(); ++k, ++i)
                    group.push_back(&clips.at(voice + u'\n' + texts[i]));
                const double gainDb = -12.0 + 18.0 * std::uniform_real_distribution<double>(0, 1)(random);
                if (std::optional<Sample> s = statistics(identity, layOut(group, gainDb))) {
                    samples.push_back(std::move(*s));
                    labels.push_back(static_cast<int>(v * kAccents.size() + a));
                    variantOf.push_back(static_cast<int>(v));
                }
            }
        }
    }
    std::fprintf(stderr, "%zu training windows from %lld variants\n", samples.size(),
                 static_cast<long long>(kTrainingVariants.size()));

    if (validate) {
        // Half the variants train, the other half are scored as unseen voices.
        std::vector<Sample> trainSamples;
        std::vector<int> trainLabels;
        for (std::size_t i = 0; i < samples.size(); ++i)
            if (variantOf[i] % 2 == 0) {
                trainSamples.push_back(samples[i]);
                trainLabels.push_back(labels[i]);
            }
        const Trained t = train(trainSamples, trainLabels, shrinkage, dimensions, power);
        DspVoiceEmbeddingModel model(parameters, t.projection);
        QStringList unseen;
        for (qsizetype v = 1; v < kTrainingVariants.size(); v += 2)
            unseen << QStringLiteral("en-us+") + kTrainingVariants[v];
        std::map<QString, Clip> unseenClips;
        QStringList sentences;
        for (qsizetype s = 0; s < 12; ++s) sentences << kTrainingSentences[s];
        std::vector<std::pair<QString, QString>> more;
        for (const QString& voice : unseen)
            for (const QString& text : sentences) more.emplace_back(voice, text);
        synthesiseAll(cache, more, std::max(jobs, 1));
        for (const auto& [voice, text] : more)
            unseenClips.try_emplace(voice + u'\n' + text, loadClip(cache, voice, text));
        const Scores s = scoreTable(model, unseen, unseenClips, sentences, false);
        std::printf("validation (%d dimensions, shrinkage %.2f, power %.2f): lowest same %.3f, %d of %lld below "
                    "0.75; %d of %d different pairs at 0.6 or more\n",
                    t.dimensions, shrinkage, power, s.lowestSame, s.sameBelowTarget,
                    static_cast<long long>(unseen.size()), s.differentAboveFloor, s.pairs);
        return 0;
    }

    const Trained trained = train(samples, labels, shrinkage, dimensions, power);
    const QByteArray metadata = parameters.toMetadata();
    const QByteArray projection = trained.projection.toBytes();
    auto model = DspVoiceEmbeddingModel::fromFiles(metadata, projection);
    std::printf("%d dimensions, shrinkage %.2f\n\n", trained.dimensions, shrinkage);
    const Scores s = scoreTable(*model, kHeldOutVoices, clips, kEvaluationSentences, true);
    std::printf("\nlowest same %.3f, highest different %.3f, smallest margin %.3f\n", s.lowestSame, s.highestDifferent,
                s.smallestMargin);

    const QString metadataPath = QStringLiteral("voice-embedder/metadata.json");
    const QString projectionPath = QStringLiteral("voice-embedder/projection.f32");
    const QString metadataDigest = sha256(metadata), projectionDigest = sha256(projection);
    const QByteArray manifest = (metadataDigest + QStringLiteral("  ") + metadataPath + u'\n' + projectionDigest +
                                 QStringLiteral("  ") + projectionPath + u'\n')
                                    .toUtf8();
    const QString revision = QString::fromLatin1(QCryptographicHash::hash(manifest, QCryptographicHash::Sha1).toHex());
    const QByteArray header =
        QStringLiteral("#pragma once\n"
                       "// Written by tools/make-voice-model: the revision and the SHA-256 digests of the\n"
                       "// voice-model files (resources/voice-model). Do not edit by hand.\n"
                       "namespace speakers::voicemodelpins {\n"
                       "\n"
                       "inline constexpr const char* kRevision = \"%1\";\n"
                       "inline constexpr const char* kMetadataSha256 = \"%2\";\n"
                       "inline constexpr const char* kProjectionSha256 = \"%3\";\n"
                       "\n"
                       "}  // namespace speakers::voicemodelpins\n")
            .arg(revision, metadataDigest, projectionDigest)
            .toUtf8();
    if (!writeFile(out + u'/' + metadataPath, metadata) || !writeFile(out + u'/' + projectionPath, projection) ||
        !writeFile(pins, header)) {
        std::fprintf(stderr, "could not write the model files\n");
        return 1;
    }
    std::printf("\nrevision %s\n%s  %s\n%s  %s\n", qPrintable(revision), qPrintable(metadataDigest),
                qPrintable(metadataPath), qPrintable(projectionDigest), qPrintable(projectionPath));
    return 0;
}
