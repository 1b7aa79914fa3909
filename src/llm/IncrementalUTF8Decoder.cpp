#include "llm/IncrementalUTF8Decoder.h"

namespace llm {

namespace {

bool isContinuation(unsigned char c) { return c >= 0x80 && c <= 0xBF; }

// Length of the sequence a lead byte starts, or 0 for a byte that starts none.
int neededLength(unsigned char c) {
    if (c <= 0x7F) return 1;
    if (c >= 0xC0 && c <= 0xDF) return 2;
    if (c >= 0xE0 && c <= 0xEF) return 3;
    if (c >= 0xF0 && c <= 0xF7) return 4;
    return 0;
}

}  // namespace

qsizetype IncrementalUTF8Decoder::completePrefixLength(QByteArrayView bytes) {
    const qsizetype n = bytes.size();
    if (n == 0) return 0;
    qsizetype b = n - 1;
    int looked = 0;
    while (looked < 3 && isContinuation(static_cast<unsigned char>(bytes[b]))) {
        ++looked;
        if (b == 0) return n;  // nothing but continuation bytes up to the start
        --b;
    }
    const int needed = neededLength(static_cast<unsigned char>(bytes[b]));
    if (needed == 0) return n;
    return n - b < needed ? b : n;
}

QString IncrementalUTF8Decoder::decode(QByteArrayView bytes) {
    if (pending_.isEmpty()) {
        // The common case: nothing held back, so the slice is decoded in place.
        const qsizetype complete = completePrefixLength(bytes);
        if (complete < bytes.size()) pending_ = bytes.sliced(complete).toByteArray();
        return QString::fromUtf8(bytes.first(complete));
    }
    pending_.append(bytes);
    const qsizetype complete = completePrefixLength(pending_);
    if (complete == 0) return {};
    QString text = QString::fromUtf8(QByteArrayView(pending_).first(complete));
    pending_.remove(0, complete);
    return text;
}

QString IncrementalUTF8Decoder::flush() {
    QString text = QString::fromUtf8(pending_);
    pending_.clear();
    return text;
}

}  // namespace llm
