/*
 * Converts between JSON text and a tree of values by recursive descent. Reading switches on the
 * type of the next token and nests one call per array or object, with a depth count and a table of
 * key names handed down through the calls. Writing visits the variant and recurses in the same
 * way. Objects come back out in key order, not in the order they were read: {"b":1,"a":2} is
 * written as {"a":2,"b":1}.
 */
#include "sync/JSONValue.h"

#include "core/Json.h"

namespace syncing {

namespace json = core::json;

// A payload repeats a few key names thousands of times (every word of a
// transcript has the same three); each name is made once and shared.
class JSONValue::KeyNames {
public:
    QString operator()(std::string_view key) {
        for (const auto& [bytes, name] : names_)
            if (bytes == key) return name;
        QString name = QString::fromUtf8(key.data(), qsizetype(key.size()));
        // Only the first 32 distinct names are kept, which bounds the linear search above; later
        // names are made anew each time they occur.
        if (names_.size() < kKept) names_.emplace_back(std::string(key), name);
        return name;
    }

private:
    static constexpr std::size_t kKept = 32;
    std::vector<std::pair<std::string, QString>> names_;
};

JSONValue JSONValue::read(json::Reader& r) {
    // The table lives for one read, so nothing is shared between calls or threads.
    KeyNames names;
    return readAt(r, 0, names);
}

JSONValue JSONValue::readAt(json::Reader& r, int depth, KeyNames& names) {
    using Type = json::Reader::Type;
    switch (r.peek()) {
    case Type::null: r.null(); return JSONValue();
    case Type::boolean: return JSONValue(r.boolean());
    case Type::number: {
        const json::Reader::Number n = r.number();
        switch (n.kind) {
        // Integers beyond 2^53 may be rounded here: 9007199254740993 becomes 9007199254740992.
        case json::Reader::Number::Kind::signedInteger: return JSONValue(double(n.signedValue));
        case json::Reader::Number::Kind::unsignedInteger: return JSONValue(double(n.unsignedValue));
        case json::Reader::Number::Kind::floating: break;
        }
        return JSONValue(n.floatValue);
    }
    case Type::string: {
        const std::string_view text = r.string();
        return JSONValue(QString::fromUtf8(text.data(), qsizetype(text.size())));
    }
    case Type::array: {
        // A hostile payload cannot nest its way through the stack.
        if (depth >= kMaxDepth) throw core::JsonDecodeError("", "nesting too deep");
        Array array;
        // An empty array skips the loop altogether; the do form reads an element before asking for
        // the next one.
        if (r.beginArray()) do {
                array.push_back(readAt(r, depth + 1, names));
            } while (r.nextElement());
        return JSONValue(std::move(array));
    }
    case Type::object: {
        if (depth >= kMaxDepth) throw core::JsonDecodeError("", "nesting too deep");
        Object object;
        if (r.beginObject()) do {
                QString name = names(r.key());
                // The last of duplicate keys wins, as in the DOM.
                object.insert_or_assign(std::move(name), readAt(r, depth + 1, names));
            } while (r.nextMember());
        return JSONValue(std::move(object));
    }
    }
    // Reached only for a token type that the switch does not list, as each case above returns or
    // throws.
    throw core::JsonDecodeError("", "unrepresentable JSON");
}

void JSONValue::write(json::Writer& w) const {
    std::visit(
        [&w](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, bool>) {
                w.boolean(v);
            } else if constexpr (std::is_same_v<T, double>) {
                // -0.0 is written 0; 2^53 and beyond, and fractions, as doubles.
                if (core::json::isSafeInteger(v))
                    w.integer(std::int64_t(v));
                else
                    w.floating(v);
            } else if constexpr (std::is_same_v<T, QString>) {
                w.string(v);
            } else if constexpr (std::is_same_v<T, Array>) {
                w.beginArray();
                for (const JSONValue& element : v) element.write(w);
                w.endArray();
            } else if constexpr (std::is_same_v<T, Object>) {
                w.beginObject();
                for (const auto& [key, member] : v) {
                    w.key(key.toStdString());
                    member.write(w);
                }
                w.endObject();
            } else {
                // Null is the one alternative left for this branch; a new alternative in Value
                // would land here and be written as null.
                w.null();
            }
        },
        value_);
}

}  // namespace syncing
