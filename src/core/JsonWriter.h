#pragma once
// Writing compact JSON text straight from records, without a DOM in between.
// The bytes are those core::json::dumpCompact writes for the same values.
#include "core/Date.h"
#include "core/Json.h"

#include <QList>
#include <QString>
#include <QStringView>
#include <QUuid>

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace core::json {

// compact: no white space, as dumpCompact writes. prettySorted: two-space
// indentation as dumpPretty writes, with the keys of every record written
// through its field table (core/JsonFields.h) sorted, as json::sorted orders them.
enum class Layout { compact, prettySorted };

class Writer {
public:
    explicit Writer(Layout layout = Layout::compact) : pretty_(layout == Layout::prettySorted) {}
    bool sortsKeys() const { return pretty_; }

    void beginObject();
    void endObject();
    void beginArray();
    void endArray();
    void key(std::string_view utf8);
    void key(QStringView text);  // converted as string(QStringView) converts
    // UTF-16 to UTF-8; an unpaired surrogate becomes '?', as QString::toUtf8 makes it.
    void string(QStringView text);
    void string(std::string_view utf8);  // must be valid UTF-8
    void boolean(bool value);
    void integer(std::int64_t value);
    // Shortest form that reads back to the same bits, as the DOM writes a
    // double (so 1.0 is "1.0"); NaN and infinities are written as null.
    void floating(double value);
    void null();

    // The text written so far; the writer is empty afterwards.
    std::string take();

private:
    char* room(std::size_t bytes);  // space for at least `bytes` more, at the end of the text
    void reserve(std::size_t bytes);
    void separate();  // the comma (and line break) before a value or key that follows another
    void put(char c);
    void quoted(std::string_view utf8);
    void quoted(QStringView text);
    void endKey();  // the colon after a key
    void open(char bracket);
    void close(char bracket);
    void newLine();

    struct Free {
        void operator()(char* p) const { std::free(p); }
    };
    std::unique_ptr<char, Free> buffer_;  // grown ahead of the text; only [0, used_) is written
    std::size_t capacity_ = 0;
    std::size_t used_ = 0;
    bool afterValue_ = false;
    bool afterKey_ = false;
    bool pretty_ = false;
    std::size_t depth_ = 0;
};

// `text` as a JSON string literal in UTF-16, escaped as Writer::string escapes
// it (`text` must hold no unpaired surrogate): for JSON a script engine takes
// as text, without a round trip through UTF-8.
QString quoted(QStringView text);

// ---- typed writes ----------------------------------------------------------

inline void write(Writer& w, const QString& v) { w.string(v); }
inline void write(Writer& w, bool v) { w.boolean(v); }
inline void write(Writer& w, std::int64_t v) { w.integer(v); }
inline void write(Writer& w, double v) { w.floating(v); }
// Time points follow json::number: integral seconds below 2^53 as integers.
inline void write(Writer& w, Date v) {
    if (isSafeInteger(v.seconds))
        w.integer(std::int64_t(v.seconds));
    else
        w.floating(v.seconds);
}
void write(Writer& w, const QUuid& v);  // upper case, hyphenated, no braces

// A record type that writes itself: void write(Writer&) const.
template <class T>
concept WritableRecord = requires(const T& t, Writer& w) {
    t.write(w);
};

template <WritableRecord T>
void write(Writer& w, const T& v) {
    v.write(w);
}

template <class List>
void writeList(Writer& w, const List& list) {
    w.beginArray();
    for (const auto& v : list) write(w, v);
    w.endArray();
}
template <class T>
void write(Writer& w, const std::vector<T>& list) {
    writeList(w, list);
}
template <class T>
void write(Writer& w, const QList<T>& list) {
    writeList(w, list);
}

// A member of an object; absent optionals are left out.
template <class T>
void member(Writer& w, std::string_view key, const T& value) {
    w.key(key);
    write(w, value);
}
template <class T>
void member(Writer& w, std::string_view key, const std::optional<T>& value) {
    if (value) member(w, key, *value);
}

}  // namespace core::json
