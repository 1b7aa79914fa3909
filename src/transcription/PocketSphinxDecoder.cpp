/*
 * Wraps a PocketSphinx decoder as a sequence of utterances. After create(), start() opens the
 * stream and the first utterance. The caller then feeds samples, may poll for speech and partial
 * text, and alternates endUtterance() with startUtterance(). Each start saves the library's
 * cepstral mean state, and an end that yields no spoken word puts it back. The library's log goes
 * through a process-wide handler installed before the first decoder is made.
 */
#include "transcription/PocketSphinxDecoder.h"

#include "core/Log.h"
#include "transcription/SpeechText.h"
#include "transcription/SttDebug.h"

#include <pocketsphinx.h>
// sphinxbase
#include <cmn.h>
#include <err.h>
#include <feat.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace transcription {
namespace {

// The library writes some lines in pieces (ERR_INFOCONT); they are joined
// per thread until a piece ends the line.
void forwardLibraryLog(void*, err_lvl_t level, const char* format, ...) {
    // Without debug logging the message is dropped before any formatting.
    if (!sttDebug() || !format) return;
    char buffer[1024];
    va_list args;
    va_start(args, format);
    // Cuts a message that does not fit at 1023 bytes, leaving room for the terminating zero.
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    thread_local QString pending;
    const QString piece = QString::fromUtf8(buffer);
    // A continuation piece waits until a newline arrives: "a" and then "b\n" come out as the
    // single line "ab".
    if (level == ERR_INFOCONT) {
        pending += piece;
        if (!pending.contains(QLatin1Char('\n'))) return;
    } else {
        // A new message means the unfinished line before it will get no more pieces, so that line
        // is written out first.
        if (!pending.trimmed().isEmpty()) core::Log::stt().debug(pending.simplified());
        pending = piece;
    }
    const QString line = pending.simplified();
    pending.clear();
    if (line.isEmpty()) return;
    core::Log::stt().debug(level >= ERR_ERROR ? QStringLiteral("pocketsphinx error: ") + line : line);
}

}  // namespace

// The cepstral mean is learnt from what the decoder hears. An utterance that
// held no words (digital silence on an idle track, a click) would drag it
// towards silence and spoil the next sentence, so its update is rolled back.
struct PocketSphinxDecoder::Impl {
    ps_decoder_t* ps = nullptr;
    // Copies of the library's mean, running sum and frame count. The three belong together, as the
    // library derives later means from the sum and the count.
    std::vector<mfcc_t> cmnMean, cmnSum;
    int32 cmnFrames = 0;

    ~Impl() {
        if (ps) ps_free(ps);
    }

    // Reaches into the library's own feature structure, which stays owned by the decoder. Null
    // when there is none, and both callers check for that.
    cmn_t* cmn() const {
        feat_t* feat = ps_get_feat(ps);
        return feat ? feat->cmn_struct : nullptr;
    }
    void saveCmn() {
        cmn_t* c = cmn();
        if (!c || !c->cmn_mean || !c->sum) return;
        cmnMean.assign(c->cmn_mean, c->cmn_mean + c->veclen);
        cmnSum.assign(c->sum, c->sum + c->veclen);
        cmnFrames = c->nframe;
    }
    void restoreCmn() {
        cmn_t* c = cmn();
        // Also covers the case where nothing was saved: an empty copy does not match the vector
        // length, and the decoder's state stays as it is.
        if (!c || cmnMean.size() != static_cast<std::size_t>(c->veclen)) return;
        std::copy(cmnMean.begin(), cmnMean.end(), c->cmn_mean);
        std::copy(cmnSum.begin(), cmnSum.end(), c->sum);
        c->nframe = cmnFrames;
    }
};

// Safe to call repeatedly and from several threads, since call_once lets one call do the work and
// the others wait for it.
void PocketSphinxDecoder::installLogHandler() {
    static std::once_flag once;
    std::call_once(once, [] {
        err_set_logfp(nullptr);  // also silences the configuration dump
        err_set_callback(forwardLibraryLog, nullptr);
    });
}

std::unique_ptr<PocketSphinxDecoder> PocketSphinxDecoder::create(const SpeechModelFiles& files) {
    installLogHandler();
    // The byte arrays are named variables because the argument list below takes bare pointers into
    // them, which must stay valid during the call.
    const QByteArray hmm = files.acousticModel.toUtf8();
    const QByteArray lm = files.languageModel.toUtf8();
    const QByteArray dict = files.dictionary.toUtf8();
    cmd_ln_t* config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.constData(), "-lm", lm.constData(), "-dict",
                                   dict.constData(), nullptr);
    if (!config) return nullptr;
    ps_decoder_t* ps = ps_init(config);
    cmd_ln_free_r(config);  // the decoder keeps its own reference
    if (!ps) return nullptr;
    auto impl = std::make_unique<Impl>();
    // From here Impl owns the decoder and frees it in its destructor.
    impl->ps = ps;
    return std::unique_ptr<PocketSphinxDecoder>(new PocketSphinxDecoder(std::move(impl)));
}

PocketSphinxDecoder::PocketSphinxDecoder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PocketSphinxDecoder::~PocketSphinxDecoder() = default;

// The stream is started once and spans many utterances. Later ones need only startUtterance().
bool PocketSphinxDecoder::start() {
    if (ps_start_stream(impl_->ps) < 0) return false;
    return startUtterance();
}

// The two FALSE flags ask for a full search and say that this block is only part of an utterance.
// Returns the number of frames searched, or a negative value on error.
int PocketSphinxDecoder::process(const std::int16_t* samples, std::size_t count) {
    return ps_process_raw(impl_->ps, samples, count, FALSE, FALSE);
}

bool PocketSphinxDecoder::inSpeech() { return ps_get_in_speech(impl_->ps) != 0; }

QString PocketSphinxDecoder::partialHypothesis() {
    int32 score = 0;
    // The library owns this text and returns null while there is no hypothesis, hence the copy
    // into a QString.
    const char* hyp = ps_get_hyp(impl_->ps, &score);
    return hyp ? QString::fromUtf8(hyp) : QString();
}

// Returns nothing if the library cannot end the utterance, and an empty list if it ended without
// segments. Silence and filler entries stay in the list with their frames. They only fail to count
// as spoken.
std::optional<std::vector<DecodedWord>> PocketSphinxDecoder::endUtterance() {
    if (ps_end_utt(impl_->ps) < 0) return std::nullopt;
    std::vector<DecodedWord> words;
    bool spoken = false;
    // ps_seg_next() frees the iterator when it reaches the end, so running the loop to its end
    // leaves nothing to release.
    for (ps_seg_t* seg = ps_seg_iter(impl_->ps); seg; seg = ps_seg_next(seg)) {
        DecodedWord w;
        const char* text = ps_seg_word(seg);
        w.word = text ? QString::fromUtf8(text) : QString();
        ps_seg_frames(seg, &w.startFrame, &w.endFrame);
        spoken = spoken || spokenWord(w.word).has_value();
        words.push_back(std::move(w));
    }
    if (!spoken) impl_->restoreCmn();
    return words;
}

bool PocketSphinxDecoder::startUtterance() {
    // Must come before the utterance starts, as the decoder begins to adapt the mean once it hears
    // audio.
    impl_->saveCmn();
    return ps_start_utt(impl_->ps) >= 0;
}

}  // namespace transcription
