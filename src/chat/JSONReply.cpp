/*
 * Cuts the first brace-balanced object out of free text and reads strings from it. strings()
 * parses only what firstObject() returns, so text around the object never reaches the JSON parser.
 */
#include "chat/JSONReply.h"

#include "core/Json.h"

namespace chat {

std::optional<QString> JSONReply::firstObject(const QString& reply) {
    const qsizetype open = reply.indexOf(QLatin1Char('{'));
    if (open < 0) return std::nullopt;
    int depth = 0;
    for (qsizetype i = open; i < reply.size(); ++i) {
        if (reply[i] == u'{') {
            ++depth;
        } else if (reply[i] == u'}') {
            // In `x {"a":{}} y` depth goes 1, 2, 1, so the inner brace is passed over and the cut
            // ends at the outer one.
            if (depth == 1) return reply.mid(open, i - open + 1);
            --depth;
        }
    }
    return std::nullopt;
}

std::optional<QStringList> JSONReply::strings(const QString& reply, const std::vector<const char*>& keys) {
    const auto object = firstObject(reply);
    if (!object) return std::nullopt;
    core::Json json;
    try {
        json = core::json::parse(object->toUtf8());
    } catch (const core::JsonDecodeError&) {
        return std::nullopt;
    }
    if (!json.is_object()) return std::nullopt;
    for (const char* key : keys) {
        const auto it = json.find(key);
        // The order of `keys` is the order of preference; a missing key, or a value such as a
        // number or object, falls through to the next.
        if (it == json.end()) continue;
        if (it->is_string()) return QStringList{core::toQString(it->get_ref<const std::string&>())};
        if (!it->is_array()) continue;
        // Any array counts, its other elements dropped (an array of numbers
        // gives an empty list, not the next key).
        QStringList out;
        for (const auto& element : *it)
            if (element.is_string()) out.append(core::toQString(element.get_ref<const std::string&>()));
        return out;
    }
    return std::nullopt;
}

}  // namespace chat
