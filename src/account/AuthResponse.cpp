/*
 * Converts the token server's answer and its user to and from JSON. AuthResponse nests SessionUser
 * in both directions, and a missing required key throws instead of giving a half-filled value.
 */
#include "account/AuthResponse.h"

namespace account {

using namespace core::json;

namespace {
// An unset value leaves its key out instead of writing null; a set but empty text or false is
// still written.
template <class T>
void putOptional(core::OrderedJson& j, const char* key, const std::optional<T>& value) {
    if (value) j[key] = *value;
}
}  // namespace

core::OrderedJson SessionUser::toJson() const {
    core::OrderedJson j = core::OrderedJson::object();
    j["id"] = id;
    putOptional(j, "email", email);
    putOptional(j, "name", name);
    putOptional(j, "picture", picture);
    putOptional(j, "handle", handle);
    return j;
}

SessionUser SessionUser::fromJson(const core::Json& j) {
    SessionUser u;
    u.id = required<QString>(j, "id");
    u.email = optional<QString>(j, "email");
    u.name = optional<QString>(j, "name");
    u.picture = optional<QString>(j, "picture");
    u.handle = optional<QString>(j, "handle");
    return u;
}

core::OrderedJson AuthResponse::toJson() const {
    core::OrderedJson j = core::OrderedJson::object();
    j["token"] = token;
    j["user"] = user.toJson();
    putOptional(j, "isNewUser", isNewUser);
    return j;
}

AuthResponse AuthResponse::fromJson(const core::Json& j) {
    AuthResponse r;
    r.token = required<QString>(j, "token");
    const core::Json* user = field(j, "user");
    // Checked here, before SessionUser::fromJson() looks for "id", so the error names "user" and
    // not a key inside it.
    if (!user) throw core::JsonDecodeError("user", "missing required key");
    if (!user->is_object()) throw core::JsonDecodeError("user", "expected an object");
    r.user = SessionUser::fromJson(*user);
    r.isNewUser = optional<bool>(j, "isNewUser");
    return r;
}

}  // namespace account
