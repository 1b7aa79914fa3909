/*
 * Turns a 30 s window of samples and a list of masks into one embedding per mask. The log-mel
 * features and the noise floor are computed once for the window; each mask then picks its speech
 * frames, whose band statistics are standardised and multiplied by a matrix. The settings and the
 * matrix come from two byte arrays, which are checked in full before a model is built from them.
 */
#include "speakers/DspVoiceEmbeddingModel.h"

#include "core/Json.h"
#include "speakers/VoiceEmbedding.h"
#include "speakers/VoiceModelError.h"

#include <Eigen/Core>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace speakers {

namespace {

constexpr std::size_t kMatrixValues = DspVoiceEmbeddingModel::kInputs * DspVoiceEmbeddingModel::kOutputs;
// Float count of the stored projection: a mean and a scale per input, then the matrix.
constexpr std::size_t kProjectionValues = 2 * DspVoiceEmbeddingModel::kInputs + kMatrixValues;

VoiceModelError badMetadata() { return VoiceModelError::shape(QStringLiteral("no preprocessor_output_1")); }
VoiceModelError badProjection() { return VoiceModelError::shape(QStringLiteral("speaker_embeddings")); }

// Takes a copy because nth_element reorders it. The rank is cut to a whole number: 3000 energies
// give 0.10 · 2999 = 299.9, so index 299 in ascending order.
double floorPercentile(std::vector<float> energyDb) {
    if (energyDb.empty()) return LogMelFrontEnd::kSilenceDb;
    const auto rank = static_cast<std::size_t>(0.10 * static_cast<double>(energyDb.size() - 1));
    std::nth_element(energyDb.begin(), energyDb.begin() + static_cast<std::ptrdiff_t>(rank), energyDb.end());
    return energyDb[rank];
}

}  // namespace

// ---- files ----------------------------------------------------------------------

QByteArray DspVoiceEmbeddingModel::Parameters::toMetadata() const {
    // The keys, format and version must stay in step with fromMetadata, which refuses a missing
    // key or another version.
    core::Json json = {
        {"format", kFormat},
        {"version", 1},
        {"inputs", kInputs},
        {"outputs", kOutputs},
        {"frontEnd",
         {{"sampleRate", frontEnd.sampleRate},
          {"windowSamples", frontEnd.windowSamples},
          {"hopSamples", frontEnd.hopSamples},
          {"fftSize", frontEnd.fftSize},
          {"bands", frontEnd.bands},
          {"lowHz", core::json::number(frontEnd.lowHz)},
          {"highHz", core::json::number(frontEnd.highHz)}}},
        {"speech",
         {{"aboveFloorDb", core::json::number(aboveFloorDb)},
          {"belowPeakDb", core::json::number(belowPeakDb)},
          {"minimumFrames", minimumFrames}}},
    };
    return QByteArray::fromStdString(core::json::dumpPretty(json) + "\n");
}

DspVoiceEmbeddingModel::Parameters DspVoiceEmbeddingModel::Parameters::fromMetadata(const QByteArray& metadata) {
    using core::json::required;
    try {
        const core::Json json = core::json::parse(metadata);
        // The object test comes first, so the key lookups run only on an object. The two sizes
        // must equal the compiled constants, because the projection is laid out by them.
        if (!json.is_object() || required<QString>(json, "format") != QLatin1String(kFormat) ||
            required<std::int64_t>(json, "version") != 1 ||
            required<std::int64_t>(json, "inputs") != static_cast<std::int64_t>(kInputs) ||
            required<std::int64_t>(json, "outputs") != static_cast<std::int64_t>(kOutputs))
            throw badMetadata();
        const core::Json& fe = json.at("frontEnd");
        const core::Json& speech = json.at("speech");
        Parameters p;
        p.frontEnd.sampleRate = static_cast<int>(required<std::int64_t>(fe, "sampleRate"));
        p.frontEnd.windowSamples = static_cast<int>(required<std::int64_t>(fe, "windowSamples"));
        p.frontEnd.hopSamples = static_cast<int>(required<std::int64_t>(fe, "hopSamples"));
        p.frontEnd.fftSize = static_cast<int>(required<std::int64_t>(fe, "fftSize"));
        p.frontEnd.bands = static_cast<int>(required<std::int64_t>(fe, "bands"));
        p.frontEnd.lowHz = required<double>(fe, "lowHz");
        p.frontEnd.highHz = required<double>(fe, "highHz");
        p.aboveFloorDb = required<double>(speech, "aboveFloorDb");
        p.belowPeakDb = required<double>(speech, "belowPeakDb");
        // Kept signed until the check below has refused zero and negative counts; a cast before it
        // would turn -1 into a huge count.
        const std::int64_t minimumFrames = required<std::int64_t>(speech, "minimumFrames");
        // The window is 30 s at 16 kHz, and mean and spread per band fill the inputs.
        if (p.frontEnd.sampleRate != VoiceEmbedding::kSampleRate ||
            static_cast<std::size_t>(p.frontEnd.bands) * 2 != kInputs || p.frontEnd.windowSamples <= 0 ||
            p.frontEnd.hopSamples <= 0 || p.frontEnd.windowSamples > 48000 || p.frontEnd.fftSize > 65536 ||
            !std::isfinite(p.aboveFloorDb) || !std::isfinite(p.belowPeakDb) || minimumFrames < 1)
            throw badMetadata();
        p.minimumFrames = static_cast<std::size_t>(minimumFrames);
        return p;
    } catch (const VoiceModelError&) {
        throw;
    } catch (const std::exception&) {  // malformed JSON, a missing key or a wrong type
        throw badMetadata();
    }
}

// Leaves the inputs as they are: output j is input j, and outputs beyond the number of inputs are
// 0.
DspVoiceEmbeddingModel::Projection DspVoiceEmbeddingModel::Projection::identity() {
    Projection p;
    p.mean.assign(kInputs, 0.0f);
    p.scale.assign(kInputs, 1.0f);
    p.matrix.assign(kMatrixValues, 0.0f);
    // Rows are inputs and columns outputs, stored row by row, so the diagonal entry of row i is at
    // i · kOutputs + i.
    for (std::size_t i = 0; i < kInputs && i < kOutputs; ++i) p.matrix[i * kOutputs + i] = 1.0f;
    return p;
}

QByteArray DspVoiceEmbeddingModel::Projection::toBytes() const {
    QByteArray bytes(static_cast<qsizetype>(kProjectionValues * 4), Qt::Uninitialized);
    char* out = bytes.data();
    for (const std::vector<float>* part : {&mean, &scale, &matrix}) {
        for (float v : *part) {
            std::uint32_t bits = 0;
            std::memcpy(&bits, &v, 4);
            qToLittleEndian<std::uint32_t>(bits, out);
            out += 4;
        }
    }
    // Parts shorter than their full size would leave uninitialised bytes at the end. Without them
    // the array has the wrong size, and fromBytes refuses it.
    bytes.truncate(out - bytes.data());
    return bytes;
}

DspVoiceEmbeddingModel::Projection DspVoiceEmbeddingModel::Projection::fromBytes(const QByteArray& bytes) {
    // The exact size is what makes the fixed offsets below valid.
    if (static_cast<std::size_t>(bytes.size()) != kProjectionValues * 4) throw badProjection();
    std::vector<float> values(kProjectionValues);
    for (std::size_t i = 0; i < values.size(); ++i) {
        const auto bits = qFromLittleEndian<std::uint32_t>(bytes.constData() + 4 * i);
        std::memcpy(&values[i], &bits, 4);
        // One value that is not finite would spread through the product into the embeddings.
        if (!std::isfinite(values[i])) throw badProjection();
    }
    Projection p;
    // Same order as toBytes writes: mean, scale, matrix.
    p.mean.assign(values.begin(), values.begin() + kInputs);
    p.scale.assign(values.begin() + kInputs, values.begin() + 2 * kInputs);
    p.matrix.assign(values.begin() + 2 * kInputs, values.end());
    // embed divides by each scale, so zero and negative values are refused.
    if (std::any_of(p.scale.begin(), p.scale.end(), [](float s) { return !(s > 0.0f); })) throw badProjection();
    return p;
}

// ---- the model ------------------------------------------------------------------

DspVoiceEmbeddingModel::DspVoiceEmbeddingModel(Parameters parameters, Projection projection)
    : parameters_(parameters),
      projection_(std::move(projection)),
      frontEnd_(parameters.frontEnd) {
    // A projection can also be built by hand, without the checks of fromBytes; embed indexes these
    // vectors by the constants and does not test their sizes.
    if (projection_.mean.size() != kInputs || projection_.scale.size() != kInputs ||
        projection_.matrix.size() != kMatrixValues)
        throw badProjection();
}

std::shared_ptr<DspVoiceEmbeddingModel> DspVoiceEmbeddingModel::fromFiles(const QByteArray& metadata,
                                                                          const QByteArray& projection) {
    Parameters parameters = Parameters::fromMetadata(metadata);
    Projection matrix = Projection::fromBytes(projection);
    // The front-end's settings came from the metadata, so its refusal is reported as bad metadata.
    try {
        return std::make_shared<DspVoiceEmbeddingModel>(parameters, std::move(matrix));
    } catch (const LogMelFrontEnd::Error&) {
        throw badMetadata();
    }
}

std::vector<std::vector<float>> DspVoiceEmbeddingModel::embed(std::span<const float> window,
                                                              const std::vector<std::vector<float>>& masks) {
    // Held for the whole call, so calls on one instance run one after another.
    std::lock_guard guard(lock_);
    if (window.size() != VoiceEmbedding::kWindowSamples)
        throw std::invalid_argument("a voice window must hold 480,000 samples");
    const LogMelFrontEnd::Features features = frontEnd_.compute(window);
    // Taken over the whole window, not per mask, so the pauses outside a mask still help to set
    // the noise level.
    const double floorDb = floorPercentile(features.energyDb);
    // A view, not a copy. RowMajor must be named, since Eigen reads column by column by default
    // and would mix up the coefficients.
    const Eigen::Map<const Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>> matrix(
        projection_.matrix.data(), kInputs, kOutputs);

    // Masks beyond the maximum are ignored and get no entry in the result.
    const std::size_t n = std::min(masks.size(), VoiceEmbedding::kMaximumMasks);
    std::vector<std::vector<float>> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Stays all zero when the mask holds too little speech, so entry i of the result still
        // belongs to mask i.
        std::vector<float> embedding(kOutputs, 0.0f);
        if (const std::optional<std::vector<float>> raw = statistics(features, floorDb, masks[i])) {
            Eigen::RowVectorXf z(static_cast<Eigen::Index>(kInputs));
            for (std::size_t k = 0; k < kInputs; ++k)
                z[static_cast<Eigen::Index>(k)] = ((*raw)[k] - projection_.mean[k]) / projection_.scale[k];
            // One row of kInputs values times the matrix gives kOutputs values; they are not
            // scaled to unit length here.
            const Eigen::RowVectorXf projected = z * matrix;
            std::copy(projected.data(), projected.data() + kOutputs, embedding.begin());
        }
        out.push_back(std::move(embedding));
    }
    return out;
}

// Returns the centred band means followed by the band deviations over the mask's speech frames, or
// nothing when fewer than minimumFrames remain. The result fills the model's inputs only if twice
// the band count equals kInputs, as fromMetadata demands.
std::optional<std::vector<float>> DspVoiceEmbeddingModel::statistics(const LogMelFrontEnd::Features& features,
                                                                     double floorDb,
                                                                     std::span<const float> mask) const {
    const LogMelFrontEnd::Config& fe = parameters_.frontEnd;
    // A feature frame belongs to the mask frame holding its centre:
    // floor((2·f·hop + window) · 1767 / (2 · rate · 30)).
    const auto maskFrame = [&](std::size_t f) {
        // Doubling keeps the centre a whole number for odd windows too. With a window of 400, a
        // hop of 160 and 16 kHz, frame 100 gives 32,400; times 1767 and divided by 960,000 that is
        // 59.6, so mask frame 59.
        const auto twiceCentre = 2 * static_cast<std::int64_t>(f) * fe.hopSamples + fe.windowSamples;
        return static_cast<std::size_t>(
            twiceCentre * VoiceEmbedding::kFramesPerWindow /
            (2 * static_cast<std::int64_t>(fe.sampleRate) * VoiceEmbedding::kWindowSeconds));
    };
    std::vector<std::size_t> frames;
    float peak = LogMelFrontEnd::kSilenceDb;
    for (std::size_t f = 0; f < features.frames; ++f) {
        const std::size_t m = maskFrame(f);
        // Frames past the end of a short mask are left out, and the negated test also drops a mask
        // value that is not a number.
        if (m >= mask.size() || !(mask[m] >= 0.5f)) continue;
        frames.push_back(f);
        peak = std::max(peak, features.energyDb[f]);
    }
    // The floor belongs to the window, the peak to this mask, so the peak must be known before
    // frames are dropped. With margins of 10 and 35 dB and a floor of -60, a peak of -20 gives
    // max(-50, -55) = -50, and a peak of -5 gives -40.
    const double threshold = std::max(floorDb + parameters_.aboveFloorDb, peak - parameters_.belowPeakDb);
    std::erase_if(frames, [&](std::size_t f) { return !(features.energyDb[f] > threshold); });
    // With a minimum of at least 1, this also keeps the divisions by the frame count below from
    // dividing by zero.
    if (frames.size() < parameters_.minimumFrames) return std::nullopt;

    const auto bands = static_cast<std::size_t>(features.bands);
    // Double precision, because the variance is a small difference between two large, nearly equal
    // numbers.
    std::vector<double> sum(bands, 0.0), squares(bands, 0.0);
    for (std::size_t f : frames) {
        const float* row = features.frame(f);
        for (std::size_t b = 0; b < bands; ++b) {
            sum[b] += row[b];
            squares[b] += static_cast<double>(row[b]) * row[b];
        }
    }
    const auto count = static_cast<double>(frames.size());
    std::vector<float> raw(2 * bands);
    // A change of gain adds about the same amount to every log band, so subtracting the mean over
    // the bands removes loudness: band means 2 and 4 become -1 and 1, and so do 12 and 14.
    double meanOfMeans = 0;
    for (std::size_t b = 0; b < bands; ++b) meanOfMeans += sum[b] / count;
    meanOfMeans /= static_cast<double>(bands);
    for (std::size_t b = 0; b < bands; ++b) {
        const double mean = sum[b] / count;
        raw[b] = static_cast<float>(mean - meanOfMeans);
        // Mean of squares less squared mean: values 1 and 3 give 5 - 4 = 1. Rounding can push a
        // nearly constant band just below zero, where the square root would not be a number.
        raw[bands + b] = static_cast<float>(std::sqrt(std::max(squares[b] / count - mean * mean, 0.0)));
    }
    return raw;
}

}  // namespace speakers
