#pragma once
// Any JSON value, for what the program carries without modelling it field by
// field (record payloads, fields of a synced session it does not know, results
// it ignores). Its JSON form is the value itself.
#include "core/JsonReader.h"
#include "core/JsonWriter.h"

#include <QString>

#include <map>
#include <variant>
#include <vector>

namespace syncing {

class JSONValue {
public:
    using Array = std::vector<JSONValue>;
    // Keys in QString's order; found by QString or, without building one, by
    // a QLatin1StringView.
    struct KeyOrder {
        using is_transparent = void;
        bool operator()(const QString& a, const QString& b) const { return a < b; }
        bool operator()(const QString& a, QLatin1StringView b) const { return a.compare(b) < 0; }
        bool operator()(QLatin1StringView a, const QString& b) const { return b.compare(a) > 0; }
    };
    using Object = std::map<QString, JSONValue, KeyOrder>;
    struct Null {
        friend bool operator==(Null, Null) { return true; }
    };
    // The cases in this order: boolean, number, string, array, object, null.
    using Value = std::variant<bool, double, QString, Array, Object, Null>;

    // Decoding stops past this many levels of arrays and objects.
    static constexpr int kMaxDepth = 256;

    JSONValue() : value_(Null{}) {}
    JSONValue(Value value) : value_(std::move(value)) {}

    const Value& value() const { return value_; }
    bool isNull() const { return std::holds_alternative<Null>(value_); }

    // Every JSON number becomes a double; true and false stay booleans.
    static JSONValue read(core::json::Reader& r);  // throws core::JsonDecodeError
    // Integral numbers below 2^53 in magnitude are written as integers,
    // every other number as a double.
    void write(core::json::Writer& w) const;

    // Numbers compare as doubles (1 equals 1.0, NaN equals nothing); objects as maps.
    friend bool operator==(const JSONValue&, const JSONValue&) = default;

private:
    class KeyNames;
    static JSONValue readAt(core::json::Reader& r, int depth, KeyNames& names);
    Value value_;
};

}  // namespace syncing
