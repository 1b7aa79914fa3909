#pragma once
// Decoding JSON text straight into records, without a DOM in between.
//
// Reader accepts exactly the texts core::json::parse accepts (a raw NUL byte is
// refused by both); the typed reads and readObject follow the rules of
// core::json::as / required / optional, so a record decoded here equals the one
// decoded from the parsed DOM, and fails with the same key. Every failure is a JsonDecodeError.
#include "core/Date.h"
#include "core/Json.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <bitset>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace core::json {

// Text that is not well-formed JSON; it fails the whole decode, whatever else
// is wrong with the record.
class JsonSyntaxError : public JsonDecodeError {
public:
    explicit JsonSyntaxError(const std::string& what) : JsonDecodeError("", "malformed JSON: " + what) {}
};

// A pull reader over one JSON text (which must outlive it). Every read checks
// the grammar of what it consumes and throws JsonSyntaxError where it breaks.
class Reader {
public:
    enum class Type { null, boolean, number, string, array, object };
    // A number as the DOM keeps it: non-negative integers unsigned, negative
    // ones signed, integers beyond 64 bits and everything else as a double.
    struct Number {
        enum class Kind { signedInteger, unsignedInteger, floating };
        Kind kind = Kind::floating;
        std::int64_t signedValue = 0;
        std::uint64_t unsignedValue = 0;
        double floatValue = 0;
    };

    explicit Reader(std::string_view text);

    // The type of the next value; reads nothing but white space.
    Type peek() {
        // Compact text has no white space: the next byte usually tells.
        if (pos_ < text_.size()) {
            switch (text_[pos_]) {
            case '{': return Type::object;
            case '[': return Type::array;
            case '"': return Type::string;
            default:
                if ((text_[pos_] >= '0' && text_[pos_] <= '9') || text_[pos_] == '-') return Type::number;
            }
        }
        return peekAfterSpace();
    }
    std::size_t position() const { return pos_; }
    void seek(std::size_t position) { pos_ = position; }
    std::string_view text() const { return text_; }

    // Objects: if (beginObject()) do { key(); <value> } while (nextMember());
    bool beginObject();      // false for an empty object
    std::string_view key();  // the next key, its ':' consumed; valid until the next string read
    bool nextMember() {      // true after ',', false after the closing brace
        if (pos_ < text_.size() && text_[pos_] == ',') return ++pos_, true;
        return nextMemberAfterSpace();
    }
    // Arrays: if (beginArray()) do { <value> } while (nextElement());
    bool beginArray();
    bool nextElement() {
        if (pos_ < text_.size() && text_[pos_] == ',') return ++pos_, true;
        return nextElementAfterSpace();
    }

    std::string_view string();  // decoded UTF-8; valid until the next string read
    bool boolean();
    Number number();
    void null();
    // Checks and passes over one value of any shape; deep nesting costs no stack.
    void skip();
    // Nothing but white space may follow the top-level value.
    void finish();

private:
    [[noreturn]] void fail(const char* what) const;
    void skipSpace() {
        while (pos_ < text_.size() &&
               (text_[pos_] == ' ' || text_[pos_] == '\n' || text_[pos_] == '\r' || text_[pos_] == '\t'))
            ++pos_;
    }
    void expect(char c) {
        if (pos_ < text_.size() && text_[pos_] == c)
            ++pos_;
        else
            expectAfterSpace(c);
    }
    Type peekAfterSpace();
    bool nextMemberAfterSpace();
    bool nextElementAfterSpace();
    void expectAfterSpace(char c);
    std::size_t utf8Sequence(std::size_t at) const;  // length of a valid sequence at `at`
    void unescape();                                 // one escape sequence into scratch_
    unsigned hex4();

    std::string_view text_;
    std::size_t pos_ = 0;
    std::string scratch_;
};

// ---- typed reads of one value (null is a wrong type here) --------------------

void read(Reader& r, QString& out, const char* key);
void read(Reader& r, bool& out, const char* key);
void read(Reader& r, double& out, const char* key);
void read(Reader& r, std::int64_t& out, const char* key);
void read(Reader& r, Date& out, const char* key);   // seconds as a number
void read(Reader& r, QUuid& out, const char* key);  // hyphenated text, either case

// A record type that reads itself: static T read(Reader&).
template <class T>
concept ReadableRecord = requires(Reader& r) {
    { T::read(r) } -> std::same_as<T>;
};

template <ReadableRecord T>
void read(Reader& r, T& out, const char*) {
    out = T::read(r);
}

// An enumeration by its raw value; other strings fail with `unknown`.
template <class E>
void readEnum(Reader& r, E& out, const char* key, std::optional<E> (*fromRaw)(const QString&), const char* unknown) {
    QString raw;
    read(r, raw, key);
    std::optional<E> value = fromRaw(raw);
    if (!value) throw JsonDecodeError(key, unknown);
    out = *value;
}

template <class T>
T readElement(Reader& r, const char* key) {
    if constexpr (ReadableRecord<T>) {
        return T::read(r);  // builds the record in place, default-constructing nothing
    } else {
        T value{};
        read(r, value, key);
        return value;
    }
}

// A list fails as a whole when one element does, under the list's key.
template <class List>
void readList(Reader& r, List& out, const char* key) {
    if (r.peek() != Reader::Type::array) throw JsonDecodeError(key, "expected an array");
    out.clear();
    if (r.beginArray()) do {
            out.push_back(readElement<typename List::value_type>(r, key));
        } while (r.nextElement());
}
template <class T>
void read(Reader& r, std::vector<T>& out, const char* key) {
    readList(r, out, key);
}
template <class T>
void read(Reader& r, QList<T>& out, const char* key) {
    readList(r, out, key);
}

// ---- members of an object: null counts as absent -----------------------------

template <class T>
void readMember(Reader& r, T& out, const char* key) {
    if (r.peek() == Reader::Type::null) {
        r.null();
        out = T{};
    } else {
        read(r, out, key);
    }
}
template <class T>
void readMember(Reader& r, std::optional<T>& out, const char* key) {
    if (r.peek() == Reader::Type::null) {
        r.null();
        out.reset();
    } else {
        read(r, out.emplace(), key);
    }
}

// Reads the value of a member into the data member `field` of a record.
template <auto field>
inline constexpr auto into = [](Reader& r, auto& record, const char* key) { readMember(r, record.*field, key); };

enum class Need { required, optional };

// The keys a record knows come as a table of entries (json::Field of
// core/JsonFields.h), each with its `key`, its `need`, `read(r, record, key)`
// for its value (null included), and `unlessPresent`, a key whose presence
// means this one is never consulted.

// Which known keys an object held with a non-null value.
template <class Entry, std::size_t N>
class MembersRead {
public:
    MembersRead(const Entry (&members)[N], std::bitset<N> present) : members_(members), present_(present) {}
    bool has(std::string_view key) const { return present_[indexOf(members_, key)]; }

    static std::size_t indexOf(const Entry (&members)[N], std::string_view key) {
        std::size_t i = 0;
        while (i < N && members[i].key != key) ++i;
        return i;
    }

private:
    const Entry (&members_)[N];
    std::bitset<N> present_;
};

// Reads an object into `record`. `members` lists the known keys in the order a
// key-by-key decoder of the DOM consults them; other keys are skipped. Each
// value is read as it comes and the last of duplicate keys wins, as in the
// DOM. A value that fails to decode is passed over and its error kept, so that
// failures surface in `members` order, as the DOM decoder would meet them.
template <class Record, class Entry, std::size_t N>
MembersRead<Entry, N> readObject(Reader& r, Record& record, const Entry (&members)[N]) {
    using Read = MembersRead<Entry, N>;
    if (r.peek() != Reader::Type::object) throw JsonDecodeError(std::string(members[0].key), "not an object");
    std::bitset<N> present;
    std::exception_ptr errors[N];
    if (r.beginObject()) do {
            const std::size_t i = Read::indexOf(members, r.key());
            if (i == N) {
                r.skip();
                continue;
            }
            errors[i] = nullptr;
            present[i] = r.peek() != Reader::Type::null;
            const std::size_t start = r.position();
            try {
                members[i].read(r, record, members[i].key.data());
            } catch (const JsonSyntaxError&) {
                throw;
            } catch (const JsonDecodeError&) {
                errors[i] = std::current_exception();
                r.seek(start);
                r.skip();
            }
        } while (r.nextMember());
    for (std::size_t i = 0; i < N; ++i) {
        const Entry& m = members[i];
        if (!m.unlessPresent.empty() && present[Read::indexOf(members, m.unlessPresent)]) continue;
        if (errors[i]) std::rethrow_exception(errors[i]);
        if (m.need == Need::required && !present[i]) throw JsonDecodeError(std::string(m.key), "missing required key");
    }
    return Read(members, present);
}

// Decodes a whole text with `decode(Reader&)`. Malformed JSON anywhere in the
// text wins over a decode error, as when the text is parsed before decoding.
template <class Decode>
auto decodeText(std::string_view text, Decode&& decode) {
    Reader r(text);
    try {
        auto value = decode(r);
        r.finish();
        return value;
    } catch (const JsonSyntaxError&) {
        throw;
    } catch (const JsonDecodeError&) {
        Reader check(text);
        check.skip();
        check.finish();
        throw;
    }
}

}  // namespace core::json
