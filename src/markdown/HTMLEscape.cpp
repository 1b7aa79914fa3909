/*
 * Replaces the characters that have a meaning in HTML text and attribute values with entities,
 * either appended to a QString or written into HTMLWriter's buffer. Both ways share needsEntity
 * and entityFor and copy the stretches between entities whole. HTMLWriter's buffer may be longer
 * than its content: size_ counts what was written, and take() cuts the buffer to it.
 */
#include "markdown/HTMLEscape.h"

#include <algorithm>

namespace markdown {
namespace {

// ">" is the highest of the four, so a letter fails after one comparison.
bool needsEntity(char16_t c) { return c <= u'>' && (c == u'&' || c == u'<' || c == u'>' || c == u'"'); }

QStringView entityFor(char16_t c) {
    switch (c) {
    case u'&': return u"&amp;";
    case u'<': return u"&lt;";
    case u'>': return u"&gt;";
    // Only the double quote gets here, as callers ask needsEntity first.
    default: return u"&quot;";
    }
}

}  // namespace

void appendEscapedHTML(QString& out, QStringView text) {
    const char16_t* d = text.utf16();
    const qsizetype n = text.size();
    qsizetype run = 0;  // the start of the stretch that needs no entity
    for (qsizetype i = 0; i < n; ++i) {
        if (!needsEntity(d[i])) continue;
        out.append(text.sliced(run, i - run));
        out.append(entityFor(d[i]));
        run = i + 1;
    }
    out.append(text.sliced(run));
}

QString escapedHTML(QStringView text) {
    QString out;
    out.reserve(text.size());
    appendEscapedHTML(out, text);
    return out;
}

void HTMLWriter::putEscaped(QStringView s) {
    const char16_t* d = s.utf16();
    const qsizetype n = s.size();
    reserve(n);
    // Stretches without an entity are copied whole.
    qsizetype run = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = d[i];
        if (!needsEntity(c)) continue;
        std::copy(d + run, d + i, data_ + size_);
        size_ += i - run;
        // At most six units for the entity, the rest as it may be.
        reserve(n - i + 6);
        for (const QChar e : entityFor(c)) data_[size_++] = e.unicode();
        run = i + 1;
    }
    std::copy(d + run, d + n, data_ + size_);
    size_ += n - run;
}

QString HTMLWriter::take() {
    buffer_.truncate(size_);
    QString out = std::move(buffer_);
    buffer_ = QString();
    // The old pointer led into the string given away; a zero capacity makes the next write grow.
    data_ = nullptr;
    size_ = capacity_ = 0;
    return out;
}

void HTMLWriter::grow(qsizetype needed) {
    if (needed <= capacity_) return;
    const qsizetype capacity = std::max(needed, capacity_ * 2);
    buffer_.resize(capacity);
    // Resizing may move the storage, so the pointer is fetched anew.
    data_ = reinterpret_cast<char16_t*>(buffer_.data());
    capacity_ = capacity;
}

}  // namespace markdown
