#pragma once
// The one escaping of text and attribute values in the HTML the Markdown
// renderers write: "&", "<", ">" and the double quote become entities; the
// apostrophe stays. HTMLWriter builds the renderers' output: a plain growing
// buffer, where QString's appends would check and copy piece by piece.
#include <QString>
#include <QStringView>

#include <algorithm>

namespace markdown {

void appendEscapedHTML(QString& out, QStringView text);
QString escapedHTML(QStringView text);

class HTMLWriter {
public:
    explicit HTMLWriter(qsizetype expected = 0) { grow(expected); }

    void put(QStringView s) {
        reserve(s.size());
        std::copy(s.utf16(), s.utf16() + s.size(), data_ + size_);
        size_ += s.size();
    }
    void put(char16_t c) {
        reserve(1);
        data_[size_++] = c;
    }
    // Text or an attribute value, escaped.
    void putEscaped(QStringView s);

    qsizetype size() const { return size_; }
    char16_t back() const { return data_[size_ - 1]; }
    void truncate(qsizetype size) { size_ = std::min(size_, size); }
    // What was written, as a string of its own; the writer is then empty.
    QString take();

private:
    void reserve(qsizetype more) {
        if (size_ + more > capacity_) grow(size_ + more);
    }
    void grow(qsizetype needed);

    QString buffer_;
    char16_t* data_ = nullptr;
    qsizetype size_ = 0;
    qsizetype capacity_ = 0;
};

}  // namespace markdown
