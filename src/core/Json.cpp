/*
 * Parses text into nlohmann trees and works on trees already built. Text with a NUL byte is turned
 * away before the library sees it, and failure comes back either as JsonDecodeError or as a
 * discarded value. The other helpers look up arrays, pick out doubles that can be written as
 * integers, and rebuild ordered trees with sorted keys.
 */
#include "core/Json.h"

#include <cmath>

namespace core::json {

Json parse(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) throw JsonDecodeError("", "malformed JSON: a NUL byte in the text");
    try {
        return Json::parse(text);
    } catch (const Json::exception& e) {
        // parse_error, and out_of_range for numbers no double can hold
        throw JsonDecodeError("", std::string("malformed JSON: ") + e.what());
    }
}

Json parse(const QByteArray& text) { return parse(std::string_view(text.constData(), size_t(text.size()))); }

Json parseOrDiscarded(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) return Json(Json::value_t::discarded);
    return Json::parse(text, nullptr, /*allow_exceptions=*/false);
}

const Json* array(const Json& object, const char* key, bool isRequired) {
    const Json* v = field(object, key);
    if (!v) {
        if (isRequired) throw JsonDecodeError(key, "missing required key");
        return nullptr;
    }
    if (!v->is_array()) throw JsonDecodeError(key, "expected an array");
    return v;
}

// The bound is strict because 2^53 + 1 rounds to 2^53 as a double, so from 9007199254740992 on one
// double may stand for several integers.
bool isSafeInteger(double value) {
    return std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 9007199254740992.0;
}

Json sorted(const OrderedJson& j) {
    switch (j.type()) {
    case OrderedJson::value_t::object: {
        Json out = Json::object();
        // Json keeps object members ordered by key, so plain insertion sorts them: {"b":1,"a":2}
        // comes out as {"a":2,"b":1}.
        for (auto it = j.begin(); it != j.end(); ++it) out[it.key()] = sorted(it.value());
        return out;
    }
    case OrderedJson::value_t::array: {
        Json out = Json::array();
        for (const auto& v : j) out.push_back(sorted(v));
        return out;
    }
    case OrderedJson::value_t::string: return Json(j.get_ref<const std::string&>());
    case OrderedJson::value_t::boolean: return Json(j.get<bool>());
    case OrderedJson::value_t::number_integer: return Json(j.get<std::int64_t>());
    case OrderedJson::value_t::number_unsigned: return Json(j.get<std::uint64_t>());
    case OrderedJson::value_t::number_float: return Json(j.get<double>());
    default: return Json();
    }
}

}  // namespace core::json
