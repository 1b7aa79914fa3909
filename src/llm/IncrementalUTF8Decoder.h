#pragma once
// Turns bytes that arrive in arbitrary slices into text without ever splitting
// a character: an incomplete sequence at the end is held back until the rest
// arrives. Invalid bytes become U+FFFD. Not thread-safe; its owner serialises use.
#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace llm {

class IncrementalUTF8Decoder {
public:
    // The text of everything received so far that ends on a complete character.
    QString decode(QByteArrayView bytes);
    // The text of whatever is still held back (an incomplete sequence becomes U+FFFD).
    QString flush();

    // How many leading bytes end on a character boundary: at most three trailing
    // bytes are held back, and only when they begin a sequence still incomplete.
    static qsizetype completePrefixLength(QByteArrayView bytes);

    const QByteArray& pending() const { return pending_; }

private:
    QByteArray pending_;
};

}  // namespace llm
