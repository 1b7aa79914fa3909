#pragma once
// JSON on nlohmann::json with a QString adapter and the decoding rules our
// records share: a required key must be there, null counts as absent, and a
// value of the wrong type fails the whole decode.
#include <QString>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace core {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// A decode failure naming the key that failed.
class JsonDecodeError : public std::runtime_error {
public:
    JsonDecodeError(const std::string& key, const std::string& what)
        : std::runtime_error(key.empty() ? what : key + ": " + what),
          key_(key) {}
    const std::string& key() const { return key_; }

private:
    std::string key_;
};

inline QString toQString(const std::string& s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }
inline std::string toStd(const QString& s) { return s.toStdString(); }

namespace json {

// Parses text; throws JsonDecodeError on malformed JSON. A raw NUL byte
// anywhere is malformed (nlohmann alone would stop reading at it).
Json parse(std::string_view text);
Json parse(const QByteArray& text);
// The same without exceptions: a discarded value when the text is malformed.
Json parseOrDiscarded(std::string_view text);

// The value of `key`, or nullptr when it is missing or JSON null.
template <class J>
const J* field(const J& object, const char* key) {
    if (!object.is_object()) throw JsonDecodeError(key, "not an object");
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

// Strict conversions: a wrong JSON type throws.
template <class T, class J>
T as(const J& value, const char* key);

template <>
inline QString as<QString>(const Json& v, const char* key) {
    if (!v.is_string()) throw JsonDecodeError(key, "expected a string");
    return toQString(v.get_ref<const std::string&>());
}
template <>
inline bool as<bool>(const Json& v, const char* key) {
    if (!v.is_boolean()) throw JsonDecodeError(key, "expected a boolean");
    return v.get<bool>();
}
template <>
inline double as<double>(const Json& v, const char* key) {
    if (!v.is_number()) throw JsonDecodeError(key, "expected a number");
    return v.get<double>();
}
template <>
inline std::int64_t as<std::int64_t>(const Json& v, const char* key) {
    if (v.is_number_integer()) {
        if (v.is_number_unsigned() && v.get<std::uint64_t>() > std::uint64_t(INT64_MAX))
            throw JsonDecodeError(key, "integer out of range");
        return v.get<std::int64_t>();
    }
    if (v.is_number_float()) {
        const double d = v.get<double>();
        // An integral float (e.g. 12.0) is accepted; a fraction is not. The range
        // is checked before the cast, which is undefined outside it.
        if (d >= -9223372036854775808.0 && d < 9223372036854775808.0 && d == double(std::int64_t(d)))
            return std::int64_t(d);
        throw JsonDecodeError(key, "expected an integer");
    }
    throw JsonDecodeError(key, "expected an integer");
}

template <class T>
T required(const Json& object, const char* key) {
    const Json* v = field(object, key);
    if (!v) throw JsonDecodeError(key, "missing required key");
    return as<T>(*v, key);
}

template <class T>
std::optional<T> optional(const Json& object, const char* key) {
    const Json* v = field(object, key);
    if (!v) return std::nullopt;
    return as<T>(*v, key);
}

template <class T>
T valueOr(const Json& object, const char* key, T fallback) {
    const Json* v = field(object, key);
    return v ? as<T>(*v, key) : std::move(fallback);
}

// The array at `key` (required or defaulting to empty); non-arrays throw.
const Json* array(const Json& object, const char* key, bool isRequired);

// Writes a double so that reading it back gives the same bits: integral values
// below 2^53 as integers, everything else in shortest round-trip form.
bool isSafeInteger(double value);
template <class J = Json>
J number(double value) {
    return isSafeInteger(value) ? J(std::int64_t(value)) : J(value);
}

// Serialisation helpers (invalid UTF-8 is replaced, never thrown on).
template <class J>
std::string dumpCompact(const J& j) {
    return j.dump(-1, ' ', false, J::error_handler_t::replace);
}
template <class J>
std::string dumpPretty(const J& j) {
    return j.dump(2, ' ', false, J::error_handler_t::replace);
}

// The same value with every object's keys sorted.
Json sorted(const OrderedJson& j);

}  // namespace json
}  // namespace core

// QString <-> JSON string.
namespace nlohmann {
template <>
struct adl_serializer<QString> {
    static void to_json(json& j, const QString& s) { j = s.toStdString(); }
    static void to_json(ordered_json& j, const QString& s) { j = s.toStdString(); }
    static void from_json(const json& j, QString& s) { s = core::toQString(j.get<std::string>()); }
};
}  // namespace nlohmann
