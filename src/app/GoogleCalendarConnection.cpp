/*
 * Links the grants obtained through the account manager to the calendar manager: a successful
 * grant, or a refresh token found at launch, ends in a new source being attached, and
 * disconnecting attaches null. One token store is shared by the grants, the sources and
 * re-authentication, so they work on the same tokens. Sources are tracked weakly, so destruction
 * closes the ones still held elsewhere without this object keeping any alive.
 */
#include "app/GoogleCalendarConnection.h"

#include "account/CalendarReauth.h"
#include "core/SettingKeys.h"

#include <QPointer>

namespace app {

GoogleCalendarConnection::GoogleCalendarConnection(account::AccountManager& account,
                                                   meetings::CalendarManager& calendar, core::Settings& defaults,
                                                   Options options, QObject* parent)
    : QObject(parent),
      account_(account),
      calendar_(calendar),
      defaults_(defaults),
      options_(std::move(options)),
      http_(options_.http ? *options_.http : core::HttpClient::shared()) {}

GoogleCalendarConnection::~GoogleCalendarConnection() {
    for (const auto& made : sources_)
        if (const auto source = made.lock()) source->close();
}

const std::shared_ptr<account::GoogleCalendarTokenStore>& GoogleCalendarConnection::calendarTokens() {
    if (!calendarTokens_)
        calendarTokens_ = std::make_shared<account::GoogleCalendarTokenStore>(
            options_.refreshTokens ? options_.refreshTokens
                                   : account::GoogleCalendarTokenStore::defaultKeychain(options_.inMemoryTokens));
    return calendarTokens_;
}

std::shared_ptr<meetings::GoogleCalendarSource> GoogleCalendarConnection::makeSource() {
    auto cache = std::make_shared<meetings::CalendarCache>(defaults_, options_.zone);
    auto source = std::make_shared<meetings::GoogleCalendarSource>(
        account_.client().config().googleClientID, calendarTokens(), std::move(cache), http_, options_.endpoints);
    // Drops the entries whose source is gone, so connecting again and again does not pile up dead
    // ones.
    std::erase_if(sources_, [](const auto& made) { return made.expired(); });
    sources_.push_back(source);
    return source;
}

QCoro::Task<> GoogleCalendarConnection::signInWithCalendar() {
    QPointer<GoogleCalendarConnection> self(this);
    const bool granted = co_await account_.signInWithCalendar(calendarTokens());
    // The connection may be destroyed while the grant is awaited: self is then null and no member
    // may be touched. A grant that fails leaves the attached source as it was.
    if (!self || !granted) co_return;
    calendar_.attachGoogleSource(makeSource());
}

QCoro::Task<> GoogleCalendarConnection::connectGoogleCalendar() {
    QPointer<GoogleCalendarConnection> self(this);
    const bool granted = co_await account_.connectGoogleCalendar(calendarTokens());
    if (!self || !granted) co_return;
    calendar_.attachGoogleSource(makeSource());
}

void GoogleCalendarConnection::disconnectGoogleCalendar() {
    calendarTokens()->forget();
    defaults_.reset(core::setting::googleCalendarCache);
    calendar_.attachGoogleSource(nullptr);
}

void GoogleCalendarConnection::restoreGoogleCalendar() {
    // With no stored token the calendar manager is not touched at all.
    if (!calendarTokens()->keychain->read()) return;
    calendar_.attachGoogleSource(makeSource());
}

account::AccountManager::GoogleReauth GoogleCalendarConnection::googleReauth() {
    // Built from the shared store rather than from a token read now, so it can be made before one
    // is stored.
    return account::calendarReauth(calendarTokens(), account_.client().config().googleClientID, http_,
                                   options_.endpoints);
}

}  // namespace app

#include "moc_GoogleCalendarConnection.cpp"  // meta-object code, compiled with this file
