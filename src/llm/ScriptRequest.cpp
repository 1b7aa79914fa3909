/*
 * Turns a script's JSON spec into an HTTP request or an error message for the script. Checks run
 * in order, and the first failure returns; the destination is checked before the method, headers
 * and body are read. An optional field of the wrong JSON type is passed over.
 */
#include "llm/ScriptRequest.h"

#include "core/Base64.h"
#include "core/Http.h"
#include "core/Json.h"

#include <cmath>

namespace llm {

namespace {

bool isAllowedDestination(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    if (url.host().isEmpty()) return false;
    if (scheme == QLatin1String("https")) return true;
    return scheme == QLatin1String("http") && core::http::isLoopbackHost(url.host());
}

}  // namespace

std::variant<core::HttpRequest, QString> requestFromSpec(const QString& specText) {
    core::Json spec;
    try {
        spec = core::json::parse(specText.toUtf8());
    } catch (const core::JsonDecodeError&) {
        return scriptRequest::kBadSpec;
    }
    if (!spec.is_object()) return scriptRequest::kBadSpec;

    const auto url = spec.find("url");
    if (url == spec.end() || !url->is_string()) return scriptRequest::kBadSpec;
    core::HttpRequest request;
    request.url = QUrl(core::toQString(url->get_ref<const std::string&>()), QUrl::StrictMode);
    if (!request.url.isValid() || request.url.isEmpty()) return scriptRequest::kBadSpec;
    if (!isAllowedDestination(request.url)) return scriptRequest::kBlocked;
    // The destination check covers this URL alone, so a followed redirect could lead to a host
    // that was not checked.
    request.followRedirects = false;

    const auto method = spec.find("method");
    if (method != spec.end() && method->is_string()) {
        const QString name = core::toQString(method->get_ref<const std::string&>());
        // Checked before toLatin1(), which cannot represent characters beyond Latin-1.
        if (!core::http::isToken(name)) return scriptRequest::kBadSpec;
        request.method = name.toLatin1();
    }

    const auto headers = spec.find("headers");
    if (headers != spec.end() && headers->is_object()) {
        bool allStrings = true;
        // Headers are taken all or none: one value that is not a string, such as a number, leaves
        // the request with no headers from the spec. A string that cannot be sent refuses the
        // whole spec instead.
        for (const auto& [name, value] : headers->items()) allStrings = allStrings && value.is_string();
        if (allStrings) {
            for (const auto& [name, value] : headers->items()) {
                const QString n = core::toQString(name);
                const QString v = core::toQString(value.get_ref<const std::string&>());
                if (n.isEmpty() || !core::http::isSendableHeaderValue(n) || !core::http::isSendableHeaderValue(v))
                    return scriptRequest::kBadSpec;
                request.headers.append({n.toUtf8(), v.toUtf8()});
            }
        }
    }

    const auto body = spec.find("bodyB64");
    if (body != spec.end() && body->is_string()) {
        const std::string& text = body->get_ref<const std::string&>();
        // Text that does not decode leaves the body unset, and the request is still returned.
        if (auto bytes = core::base64::decodeStrict(QByteArrayView(text.data(), qsizetype(text.size())))) {
            request.body = std::move(*bytes);
        }
    }
    return request;
}

std::int64_t clampedTimerDelayMs(double ms) {
    // NaN needs its own test: it fails both comparisons, and converting it to an integer is
    // undefined. Infinity becomes 60000, and 1500.9 is cut to 1500.
    if (std::isnan(ms) || ms <= 0) return 0;
    if (ms >= 60000) return 60000;
    return std::int64_t(ms);
}

}  // namespace llm
