/*
 * Turns the sync server's JSON reply bodies into device records, a key directory and refusal
 * details. Each decoder first passes the body through replyObject, so anything but a JSON object
 * is handled in one place. The list and directory decoders give up the whole reply when a required
 * field is bad, yet tolerate unreadable times and endorsement or rotation statements. No function
 * here keeps state or lets a decoding error out to its caller.
 */
#include "sync/DeviceReplies.h"

#include "core/Json.h"
#include "core/JsonFields.h"
#include "core/Rfc3339.h"

#include <algorithm>

namespace syncing {

namespace json = core::json;

namespace {

// Unparsable text ends up here as a value that is no object, so it gives nothing, as an array or a
// bare string does.
std::optional<core::Json> replyObject(const QString& body) {
    const QByteArray utf8 = body.toUtf8();
    core::Json j = json::parseOrDiscarded(std::string_view(utf8.constData(), std::size_t(utf8.size())));
    if (!j.is_object()) return std::nullopt;
    return j;
}

// The elements of the array under `key` that read as `Statement`; others are left out.
template <class Statement>
std::vector<Statement> readableStatements(const core::Json& row, const char* key) {
    std::vector<Statement> out;
    const auto list = row.find(key);
    if (list == row.end() || !list->is_array()) return out;
    for (const core::Json& element : *list) {
        try {
            // Each element goes back to text because fromText reads text. The catch sits inside
            // the loop, so one bad statement costs only itself.
            out.push_back(json::fromText<Statement>(json::dumpCompact(element)));
        } catch (const core::JsonDecodeError&) {}
    }
    return out;
}

}  // namespace

// A time that stops at the seconds and "Z" has 20 characters and fails the length test; with ".5Z"
// it has 22, and the dot stands at index 19.
std::optional<core::Date> parseDeviceTime(const QString& text) {
    // "YYYY-MM-DDThh:mm:ss" then the fraction: seconds alone are refused.
    if (text.size() < 21 || text[19] != QLatin1Char('.')) return std::nullopt;
    return core::parseRfc3339(text);
}

std::optional<std::vector<DeviceInfo>> decodeDeviceList(const QString& body) {
    const std::optional<core::Json> j = replyObject(body);
    if (!j) return std::nullopt;
    try {
        std::vector<DeviceInfo> out;
        for (const core::Json& row : *json::array(*j, "devices", true)) {
            DeviceInfo d;
            d.deviceId = json::required<QString>(row, "deviceId");
            d.platform = json::optional<QString>(row, "platform");
            // A time that parseDeviceTime refuses leaves `lastSeen` empty, as if it had not been
            // sent; the row and the list survive.
            if (const auto seen = json::optional<QString>(row, "lastSeen")) d.lastSeen = parseDeviceTime(*seen);
            d.enrolled = json::required<bool>(row, "enrolled");
            d.pending = json::required<bool>(row, "pending");
            d.previouslyRevoked = json::valueOr<bool>(row, "previouslyRevoked", false);
            d.wantsSync = json::valueOr<bool>(row, "wantsSync", false);
            if (const auto at = json::optional<QString>(row, "revokedAt")) d.revokedAt = parseDeviceTime(*at);
            d.x25519Pub = json::optional<QString>(row, "x25519Pub");
            d.ed25519Pub = json::optional<QString>(row, "ed25519Pub");
            d.isCaller = json::required<bool>(row, "isCaller");
            out.push_back(std::move(d));
        }
        return out;
    } catch (const core::JsonDecodeError&) {
        return std::nullopt;
    }
}

// The calling device comes first, then the most recently seen. A device without `lastSeen` counts
// as distantPast and so goes behind those seen since, and the stable sort keeps ties in the
// server's order.
void sortDeviceList(std::vector<DeviceInfo>& devices) {
    std::stable_sort(devices.begin(), devices.end(), [](const DeviceInfo& a, const DeviceInfo& b) {
        if (a.isCaller != b.isCaller) return a.isCaller;
        return a.lastSeen.value_or(core::Date::distantPast()) > b.lastSeen.value_or(core::Date::distantPast());
    });
}

std::optional<DeviceDirectory> decodeDeviceDirectory(const QString& body) {
    const std::optional<core::Json> j = replyObject(body);
    if (!j) return std::nullopt;
    try {
        DeviceDirectory out;
        for (const core::Json& row : *json::array(*j, "devices", true)) {
            const QString id = json::required<QString>(row, "deviceId");
            const auto x = json::optional<QString>(row, "x25519Pub");
            const auto ed = json::optional<QString>(row, "ed25519Pub");
            // A device lacking either key is left out of the directory, whereas a missing
            // `deviceId` above throws and discards the whole reply.
            if (!x || !ed) continue;
            DirectoryEntry entry{*x, *ed, {}, {}};
            entry.endorsements = readableStatements<Endorsement>(row, "endorsements");
            entry.rotations = readableStatements<RotationNote>(row, "rotations");
            // Should an id occur twice, the later row replaces the earlier one.
            out[id] = std::move(entry);
        }
        return out;
    } catch (const core::JsonDecodeError&) {
        return std::nullopt;
    }
}

// Revocation is the default answer: only a reply whose `code` is some other text gives false.
// "revoked", a null code and a body that is no object all give true.
bool registrationRefusalIsRevocation(const QString& body) {
    const std::optional<core::Json> j = replyObject(body);
    if (!j) return true;
    const auto code = j->find("code");
    if (code == j->end() || code->is_null()) return true;
    // A code that is no text does not decode as the refusal: revocation too.
    if (!code->is_string()) return true;
    return code->get<std::string>() == "revoked";
}

std::optional<QString> serverMessage(const QString& body) {
    const std::optional<core::Json> j = replyObject(body);
    if (!j) return std::nullopt;
    const auto error = j->find("error");
    // An empty message counts as none, so a caller that gets a value has text to show.
    if (error == j->end() || !error->is_string() || error->get_ref<const std::string&>().empty()) return std::nullopt;
    return core::toQString(error->get<std::string>());
}

}  // namespace syncing
