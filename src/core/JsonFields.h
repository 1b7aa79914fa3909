#pragma once
// One description of a record's JSON form, driving both directions: a table of
// its fields, each with its key, whether decoding needs it, how its value is
// read and how it is written.
//
// Decoding consults the fields in the table's order, which is the order in
// which failures surface (see readObject). Writing follows the table, or a
// list of the written keys in another order, or the keys sorted when the
// writer sorts them.
#include "core/JsonReader.h"
#include "core/JsonWriter.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>
#include <utility>

namespace core::json {

// `Draft` is what decoding fills: the record itself, or a type derived from it
// that keeps aside what is settled only once the whole object has been read.
template <class Record, class Draft = Record>
struct Field {
    std::string_view key;
    Need need;
    void (*read)(Reader&, Draft&, const char* key);
    void (*write)(Writer&, const Record&, std::string_view key);  // null for a key that is only read
    std::string_view unlessPresent = {};  // a key whose presence means this one is never consulted
};

// Writes the data member `field` under `key`; an absent optional is left out.
template <auto field>
inline constexpr auto from = [](Writer& w, const auto& record, std::string_view key) { member(w, key, record.*field); };

// The field stored in data member `m`: read into it, written from it.
template <auto m>
struct MemberField {
    std::string_view key;
    Need need;
    template <class Record, class Draft>
    constexpr operator Field<Record, Draft>() const {
        return {key, need, into<m>, from<m>};
    }
};
template <auto m>
constexpr MemberField<m> fieldOf(std::string_view key, Need need) {
    return {key, need};
}

namespace detail {

template <auto& fields>
constexpr std::size_t indexOfKey(std::string_view key) {
    std::size_t i = 0;
    while (i < std::size(fields) && fields[i].key != key) ++i;
    return i;
}

template <auto& fields>
constexpr std::size_t writtenCount() {
    std::size_t n = 0;
    for (const auto& f : fields) n += f.write ? 1 : 0;
    return n;
}

// The written fields' indices in table order.
template <auto& fields>
constexpr auto tableOrder() {
    std::array<std::size_t, writtenCount<fields>()> order{};
    std::size_t n = 0;
    for (std::size_t i = 0; i < std::size(fields); ++i)
        if (fields[i].write) order[n++] = i;
    return order;
}

// The written fields' indices by key text, as a writer that sorts keys wants them.
template <auto& fields>
constexpr auto sortedOrder() {
    auto order = tableOrder<fields>();
    std::sort(order.begin(), order.end(), [](std::size_t a, std::size_t b) { return fields[a].key < fields[b].key; });
    return order;
}

// The indices of `keys`, which must name every written field once.
template <auto& fields, auto& keys>
constexpr auto keyOrder() {
    static_assert(std::size(keys) == writtenCount<fields>(), "the write order must list every written key once");
    std::array<std::size_t, std::size(keys)> order{};
    for (std::size_t i = 0; i < std::size(keys); ++i) {
        order[i] = indexOfKey<fields>(keys[i]);
        if (order[i] == std::size(fields) || !fields[order[i]].write) throw "not a written key of the record";
        for (std::size_t j = 0; j < i; ++j)
            if (order[j] == order[i]) throw "a key listed twice";
    }
    return order;
}

template <auto& fields, auto& order, class Record, std::size_t... I>
void writeInOrder(Writer& w, const Record& record, std::index_sequence<I...>) {
    // Constant function pointers: each call is direct, and usually inlined.
    ((fields[order[I]].write)(w, record, fields[order[I]].key), ...);
}

template <auto& fields, auto& order, class Record>
void writeObjectIn(Writer& w, const Record& record) {
    w.beginObject();
    writeInOrder<fields, order>(w, record, std::make_index_sequence<std::size(order)>());
    w.endObject();
}

template <auto& fields>
inline constexpr auto kTableOrder = tableOrder<fields>();
template <auto& fields>
inline constexpr auto kSortedOrder = sortedOrder<fields>();
template <auto& fields, auto& keys>
inline constexpr auto kKeyOrder = keyOrder<fields, keys>();

}  // namespace detail

// Writes `record` as an object of the written fields, in table order.
template <auto& fields, class Record>
void writeObject(Writer& w, const Record& record) {
    if (w.sortsKeys())
        detail::writeObjectIn<fields, detail::kSortedOrder<fields>>(w, record);
    else
        detail::writeObjectIn<fields, detail::kTableOrder<fields>>(w, record);
}

// The same, in the order of `keys` (every written key once; checked when compiled).
template <auto& fields, auto& keys, class Record>
void writeObject(Writer& w, const Record& record) {
    if (w.sortsKeys())
        detail::writeObjectIn<fields, detail::kSortedOrder<fields>>(w, record);
    else
        detail::writeObjectIn<fields, detail::kKeyOrder<fields, keys>>(w, record);
}

// A record read from an object by its field table alone.
template <class Record, std::size_t N>
Record readRecord(Reader& r, const Field<Record> (&fields)[N]) {
    Record record;
    readObject(r, record, fields);
    return record;
}

// A record's whole text, and a record from a whole text (throws JsonDecodeError).
template <WritableRecord T>
std::string toText(const T& record, Layout layout = Layout::compact) {
    Writer w(layout);
    record.write(w);
    return w.take();
}
template <ReadableRecord T>
T fromText(std::string_view text) {
    return decodeText(text, [](Reader& r) { return T::read(r); });
}

}  // namespace core::json
