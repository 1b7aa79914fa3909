/*
 * Moves the account between signed out, signing in, signed in and error, and keeps the session
 * token in three places: the token store, the token_ member and a locked process-wide copy.
 * Construction restores a stored token if it still has life left; an interactive sign-in obtains a
 * Google grant, exchanges its ID token with the token server and hands the answer to adopt(). The
 * calendar half of a grant goes through saveCalendarGrant() whether it came with a sign-in or
 * alone. State and error setters emit only on a real change. The coroutines must check that the
 * manager still exists after each wait before touching members.
 */
#include "account/AccountManager.h"

#include "account/GoogleSignIn.h"
#include "account/SessionJWT.h"
#include "core/Log.h"
#include "core/Paths.h"
#include "diagnostics/CrashReporter.h"
#include "platform/SleepWakeSignals.h"

#include <QMetaObject>
#include <QPointer>

#include <mutex>

namespace account {

const QString AccountManager::kExpiredMessage =
    QStringLiteral("Your sign-in expired. Sign in again to keep your notes syncing.");
const QString AccountManager::kTokenNotSavedMessage = QStringLiteral(
    "Couldn't save your sign-in to the keyring, so you'll need to sign in again next time Quillmere starts.");

namespace {

// The process-wide copy of the session token, for code off the main thread.
struct TokenBox {
    // Held for each read and write of `stored`, which is copied in or out under it, so no
    // reference to the string leaves the lock.
    std::mutex lock;
    std::optional<QString> stored;
};

TokenBox& tokenBox() {
    // A function-local static is built on first use, and the language makes that initialization
    // thread-safe, so whichever thread asks first may create it.
    static TokenBox box;
    return box;
}

// Parameters are taken by value so that they live in the coroutine frame; references could dangle
// once the grant suspends.
QCoro::Task<GoogleOAuth::TokenResponse> runInteractiveGrant(QString clientID, bool calendarAccess,
                                                            SignInDependencies dependencies) {
    GoogleSignIn signIn(std::move(clientID), std::move(dependencies));
    co_return co_await signIn.grant(calendarAccess);
}

// Reads the manager's sign-in dependencies at each attempt, so a waiting
// window given after construction is used.
AccountManager::GoogleGrant interactiveGrant(const SignInDependencies& dependencies) {
    // The capture refers to the manager's own signIn_ member, so this closure must not outlive the
    // manager. Each call copies the dependencies as they are at that moment.
    return [&dependencies](QString clientID, bool calendarAccess) {
        return runInteractiveGrant(std::move(clientID), calendarAccess, dependencies);
    };
}

AccountManager::CrashFlush crashFlushTo(const TokenServerConfig& config) {
    // The server address and version are copied into the closure, so it does not depend on the
    // config staying alive.
    return [server = diagnostics::CrashReporter::Server{config.baseURL, config.appVersion}](const QString& token) {
        diagnostics::CrashReporter::flush(server, token, core::paths::applicationSupportDirectory());
    };
}

SessionUser userFromClaims(const SessionJWT::Claims& claims) {
    return SessionUser{claims.userId, claims.email, claims.name, claims.picture, claims.handle};
}

}  // namespace

AccountManager::AccountManager(std::shared_ptr<TokenStore> store, TokenServerClient client, QObject* parent)
    : AccountManager(std::move(store), std::move(client), Dependencies{}, parent) {}

// Initialization follows the order of declaration in the class, and two entries rely on it:
// signIn_ exists before interactiveGrant() binds to it, and client.config() is read for the crash
// flush before client is moved into client_. Keep both orders when rearranging members.
AccountManager::AccountManager(std::shared_ptr<TokenStore> store, TokenServerClient client, Dependencies dependencies,
                               QObject* parent)
    : QObject(parent),
      clock_(dependencies.clock ? *dependencies.clock : core::Clock::system()),
      wakeWatcher_(dependencies.wakeWatcher),
      signIn_(std::move(dependencies.signIn)),
      googleGrant_(dependencies.googleGrant ? std::move(dependencies.googleGrant) : interactiveGrant(signIn_)),
      flushCrashReport_(dependencies.flushCrashReport ? std::move(dependencies.flushCrashReport)
                                                      : crashFlushTo(client.config())),
      store_(std::move(store)),
      client_(std::move(client)) {
    restore();
}

// The clock is held by reference and can outlive the manager, so timers still pending are
// cancelled here.
AccountManager::~AccountManager() {
    clock_.cancel(keepFreshTimer_);
    clock_.cancel(recoveryRetry_);
}

std::shared_ptr<TokenStore> AccountManager::defaultStore(bool inMemory) {
    if (inMemory) return std::make_shared<InMemoryTokenStore>();
    return std::make_shared<KeychainTokenStore>(QString::fromLatin1(kService), QString::fromLatin1(kAccount));
}

std::optional<QString> AccountManager::currentToken() {
    TokenBox& box = tokenBox();
    std::lock_guard lock(box.lock);
    return box.stored;
}

// ---- state ---------------------------------------------------------------------

void AccountManager::restore() {
    std::optional<QString> stored = store_->read();
    if (!stored) return;
    // Set before the token is judged: even an expired one means the user had a session, which is
    // what separates this case from never having signed in. The user ID is likewise kept whenever
    // the claims can be read.
    expectsSession_ = true;
    std::optional<SessionJWT::Claims> claims = SessionJWT::claims(*stored);
    if (claims) sessionUserID_ = claims->userId;
    if (std::optional<State> valid = validSessionState(stored)) {
        setToken(stored);
        setState(*valid);
        return;
    }
    // Expired, about to expire, or unreadable: the first keep-fresh pass tries
    // to bring the same user back silently.
    store_->clear();
}

std::optional<AccountManager::State> AccountManager::validSessionState(const std::optional<QString>& token) const {
    if (!token) return std::nullopt;
    std::optional<SessionJWT::Claims> claims = SessionJWT::claims(*token);
    if (!claims || !claims->exp) return std::nullopt;
    // The token must have more than the margin left. With an expiry of 1000 and a margin of 30, it
    // is valid at 969 and no longer at 970. A token without an expiry was already turned down
    // above.
    if (!(clock_.now().unixSeconds() < *claims->exp - kExpiryMarginSeconds)) return std::nullopt;
    return State::signedIn(userFromClaims(*claims));
}

AccountManager::State AccountManager::restoredState(State fallback) const {
    return validSessionState(token_).value_or(std::move(fallback));
}

void AccountManager::setState(State state) {
    // Runs before the equality check, so an error that repeats the current state still puts its
    // message back if lastError_ was cleared in between.
    if (state.kind == State::Kind::error) setLastError(state.message);
    if (state == state_) return;
    state_ = std::move(state);
    Q_EMIT stateChanged();
}

void AccountManager::setLastError(const QString& text) {
    if (text == lastError_) return;
    lastError_ = text;
    Q_EMIT lastErrorChanged();
}

void AccountManager::setCalendarConnectError(std::optional<QString> text) {
    // Logged before the comparison, so a repeated failure with the same text reaches the log each
    // time though listeners hear of it once.
    if (text) core::Log::calendar().error(QStringLiteral("connecting Google Calendar failed: ") + *text);
    if (text == calendarConnectError_) return;
    calendarConnectError_ = std::move(text);
    Q_EMIT calendarConnectErrorChanged();
}

void AccountManager::setToken(std::optional<QString> token) {
    token_ = token;
    {
        TokenBox& box = tokenBox();
        std::lock_guard lock(box.lock);
        box.stored = token;
    }
    if (!token) return;
    // A new token may be what a queued crash report was waiting for.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // The token is read again when the queued call runs, so a sign-out in the meantime
            // skips the flush and a newer token replaces the older one. Qt drops the call if the
            // manager is destroyed first.
            if (std::optional<QString> current = currentToken()) flushCrashReport_(*current);
        },
        Qt::QueuedConnection);
}

// Makes a new session current. The token is in memory before the store is tried, so a failed write
// costs only persistence, not the session. The state changes last, so listeners to stateChanged
// already find the new token and user ID.
void AccountManager::adopt(const AuthResponse& answer) {
    cancelRecoveryRetry();
    ++sessionEpoch_;
    setToken(answer.token);
    if (store_->write(answer.token)) {
        setLastError({});
    } else {
        core::Log::auth().error(QStringLiteral("couldn't save the session token; it lasts until the app quits"));
        setLastError(kTokenNotSavedMessage);
    }
    sessionUserID_ = answer.user.id;
    setState(State::signedIn(answer.user));
}

void AccountManager::signOut() {
    cancelRecoveryRetry();
    // Work begun under the earlier epoch can now see that its answer belongs to a session that has
    // ended.
    ++sessionEpoch_;
    expectsSession_ = false;
    sessionUserID_.reset();
    store_->clear();
    token_.reset();
    {
        TokenBox& box = tokenBox();
        std::lock_guard lock(box.lock);
        box.stored.reset();
    }
    setLastError({});
    setState(State::signedOut());
}

// ---- interactive sign-in and the calendar grant ------------------------------------

QCoro::Task<bool> AccountManager::signInWithCalendar(std::shared_ptr<GoogleCalendarTokenStore> into) {
    // Tested and set with no suspension in between, so a second call made during a running attempt
    // returns false at once and leaves that attempt alone.
    if (isSigningIn_) co_return false;
    // Becomes null if the manager is destroyed while the coroutine is suspended.
    QPointer<AccountManager> self(this);
    isSigningIn_ = true;
    setState(State::signingIn());
    setLastError({});
    setCalendarConnectError(std::nullopt);

    std::optional<QString> failure;  // the description of a failure; empty text for a cancel
    GoogleOAuth::TokenResponse grant;
    AuthResponse answer;
    try {
        grant = co_await googleGrant_(client_.config().googleClientID, true);
        if (!self) co_return false;
        // Thrown inside the try so that a missing ID token takes the same path as other sign-in
        // failures.
        if (!grant.idToken) throw GoogleSignIn::SignInError(GoogleSignIn::SignInError::Kind::noIDToken);
        answer = co_await client_.authenticateGoogle(*grant.idToken);
    } catch (const GoogleSignIn::SignInError& e) {
        failure = e.kind() == GoogleSignIn::SignInError::Kind::cancelled ? QString() : e.description();
    } catch (const core::DescribedError& e) {  // the token server's answer, or none
        failure = e.description();
    } catch (...) {
        failure = QStringLiteral("Sign-in failed.");
    }
    if (!self) co_return false;

    if (failure) {
        if (failure->isEmpty()) {
            // A cancel shows no error: the user returns to signed in if the earlier token is still
            // valid, otherwise to signed out.
            setState(restoredState(State::signedOut()));
        } else {
            core::Log::auth().error(QStringLiteral("sign-in failed: ") + *failure);
            State restored = restoredState(State::error(*failure));
            // Still signed in with the earlier token: the state says so, but the
            // user is told why the new attempt did not go through.
            if (restored.kind == State::Kind::signedIn) setLastError(*failure);
            setState(std::move(restored));
        }
        isSigningIn_ = false;
        co_return false;
    }

    expectsSession_ = true;
    adopt(answer);
    // The result speaks for the calendar grant only. When it is false here, the session adopted
    // above still stands and calendarConnectError_ holds the reason.
    bool saved = saveCalendarGrant(grant, *into, RefreshTokenWording::signIn);
    isSigningIn_ = false;
    co_return saved;
}

// Uses its own running flag and reports through calendarConnectError_, leaving state_, the token
// and lastError_ as they are. A cancel returns false without a message.
QCoro::Task<bool> AccountManager::connectGoogleCalendar(std::shared_ptr<GoogleCalendarTokenStore> into) {
    if (isConnectingCalendar_) co_return false;
    QPointer<AccountManager> self(this);
    isConnectingCalendar_ = true;
    setCalendarConnectError(std::nullopt);

    std::optional<QString> failure;
    GoogleOAuth::TokenResponse grant;
    try {
        grant = co_await googleGrant_(client_.config().googleClientID, true);
    } catch (const GoogleSignIn::SignInError& e) {
        failure = e.kind() == GoogleSignIn::SignInError::Kind::cancelled ? QString() : e.description();
    } catch (const core::DescribedError& e) {
        failure = e.description();
    } catch (...) {
        failure = QStringLiteral("Couldn't connect Google Calendar.");
    }
    if (!self) co_return false;
    isConnectingCalendar_ = false;
    if (failure) {
        if (!failure->isEmpty()) setCalendarConnectError(*failure);
        co_return false;
    }
    co_return saveCalendarGrant(grant, *into, RefreshTokenWording::connect);
}

// Nothing is written to `into` until both the calendar scope and a refresh token are known to be
// present, so a grant lacking either leaves an existing connection untouched.
bool AccountManager::saveCalendarGrant(const GoogleOAuth::TokenResponse& grant, GoogleCalendarTokenStore& into,
                                       RefreshTokenWording wording) {
    // Scopes come as one space-separated string. Splitting it makes the test match a whole scope,
    // not part of a longer one; an absent scope field counts as no access.
    const QStringList scopes = grant.scope.value_or(QString()).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (!scopes.contains(QString::fromLatin1(GoogleOAuth::kCalendarScope))) {
        setCalendarConnectError(
            QStringLiteral("Calendar access wasn't granted - tick the calendar permission when Google asks."));
        return false;
    }
    if (!grant.refreshToken) {
        setCalendarConnectError(
            wording == RefreshTokenWording::signIn
                ? QStringLiteral("Google didn't return a refresh token - try disconnecting Quillmere in your Google "
                                 "account settings, then connect again.")
                : QStringLiteral("Google didn't return a refresh token - try disconnecting the app in your Google "
                                 "account settings, then reconnect."));
        return false;
    }
    into.access = grant.accessToken;
    // Expiry is recorded a minute early so the token is not used right up to its end: 3600 seconds
    // of life becomes now plus 3540. Without a stated lifetime, no expiry is recorded.
    into.accessExpiry = grant.expiresIn
                            ? std::optional<core::Date>(clock_.now().addingSeconds(double(*grant.expiresIn) - 60))
                            : std::nullopt;
    if (!into.keychain->write(*grant.refreshToken)) {
        setCalendarConnectError(QStringLiteral("Couldn't save the calendar connection to the keyring."));
        return false;
    }
    return true;
}

}  // namespace account

#include "moc_AccountManager.cpp"  // meta-object code, compiled with this file
