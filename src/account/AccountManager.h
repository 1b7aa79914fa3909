#pragma once
// The one place that knows whether the user is signed in to the token server
// and holds the session token every authenticated call carries. Restores the
// stored token at launch, runs the interactive Google sign-in, connects Google
// Calendar on its own, adopts every new token, signs out, and keeps the token
// fresh (hourly, on wake, with silent recovery through the calendar grant).
// Lives on the main thread.
#include "account/AuthResponse.h"
#include "account/GoogleCalendarTokenStore.h"
#include "account/GoogleOAuth.h"
#include "account/GoogleSignIn.h"
#include "account/TokenServerClient.h"
#include "account/TokenStore.h"
#include "core/Clock.h"

#include <QObject>
#include <QString>

#include <QCoroTask>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace platform {
class SleepWakeSignals;
}

namespace account {

class AccountManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isSignedIn READ isSignedIn NOTIFY stateChanged)
    Q_PROPERTY(QString lastError READ lastError NOTIFY lastErrorChanged)
    Q_PROPERTY(QString calendarConnectError READ calendarConnectErrorText NOTIFY calendarConnectErrorChanged)

public:
    struct State {
        enum class Kind { signedOut, signingIn, signedIn, error };
        Kind kind = Kind::signedOut;
        std::optional<SessionUser> user;  // signedIn only
        QString message;                  // error only

        static State signedOut() { return {}; }
        static State signingIn() { return {Kind::signingIn, std::nullopt, {}}; }
        static State signedIn(SessionUser user) { return {Kind::signedIn, std::move(user), {}}; }
        static State error(QString message) { return {Kind::error, std::nullopt, std::move(message)}; }
        friend bool operator==(const State&, const State&) = default;
    };

    // The interactive Google consent: a client identifier and whether calendar
    // access is asked for in, Google's token answer out. Throws GoogleSignIn errors.
    using GoogleGrant = std::function<QCoro::Task<GoogleOAuth::TokenResponse>(QString clientID, bool calendarAccess)>;
    // A silent Google re-authentication (keeping fresh).
    using GoogleReauth = std::function<QCoro::Task<GoogleOAuth::SilentSignIn>()>;
    // Starts an upload of a queued crash report with a new token; never awaited.
    using CrashFlush = std::function<void(const QString& token)>;

    // What tests replace. Empty members take the real thing.
    struct Dependencies {
        core::Clock* clock = nullptr;                       // Clock::system()
        platform::SleepWakeSignals* wakeWatcher = nullptr;  // logind on the system bus
        GoogleGrant googleGrant;                            // GoogleSignIn in the browser, with `signIn`
        SignInDependencies signIn;                          // browser, waiting window, Google's addresses
        CrashFlush flushCrashReport;                        // CrashReporter::flush
    };

    static constexpr const char* kService = "ai.quillmere.roduzu.session";
    static constexpr const char* kAccount = "token-server";
    static constexpr double kExpiryMarginSeconds = 30;
    static constexpr double kRefreshWindowSeconds = 259200;  // three days
    static constexpr std::int64_t kRecoveryRetryDelayMs = 60000;
    static const QString kExpiredMessage;
    static const QString kTokenNotSavedMessage;

    // Builds the manager and restores the stored session at once.
    AccountManager(std::shared_ptr<TokenStore> store, TokenServerClient client, QObject* parent = nullptr);
    AccountManager(std::shared_ptr<TokenStore> store, TokenServerClient client, Dependencies dependencies,
                   QObject* parent = nullptr);
    ~AccountManager() override;

    // The session-token store: memory for tests, else the keyring item.
    static std::shared_ptr<TokenStore> defaultStore(bool inMemory);

    const State& state() const { return state_; }
    bool isSignedIn() const { return state_.kind == State::Kind::signedIn; }
    const std::optional<QString>& token() const { return token_; }
    const std::optional<QString>& calendarConnectError() const { return calendarConnectError_; }
    QString calendarConnectErrorText() const { return calendarConnectError_.value_or(QString()); }
    // The last account failure the user should see (empty when none), including
    // a session token that could not be saved to the keyring.
    const QString& lastError() const { return lastError_; }
    const TokenServerClient& client() const { return client_; }
    bool expectsSession() const { return expectsSession_; }
    const std::optional<QString>& sessionUserID() const { return sessionUserID_; }
    bool isRenewing() const { return isRenewing_; }

    // The current session token from any thread.
    static std::optional<QString> currentToken();

    // Where the browser round trip of the next sign-ins is shown; none: nowhere
    // (a browser that cannot be opened then ends the attempt). Must outlive
    // the attempts it is given to.
    void setSignInWaitingUI(SignInWaitingUI* ui) { signIn_.waitingUI = ui; }
    SignInWaitingUI* signInWaitingUI() const { return signIn_.waitingUI; }

    // Interactive sign-in with calendar access; the calendar grant goes into `into`.
    QCoro::Task<bool> signInWithCalendar(std::shared_ptr<GoogleCalendarTokenStore> into);
    // The calendar grant alone; the session is not touched.
    QCoro::Task<bool> connectGoogleCalendar(std::shared_ptr<GoogleCalendarTokenStore> into);
    void signOut();

    // Keeping fresh: a pass now, then every `intervalMs` and on every wake.
    void startKeepingSessionFresh(GoogleReauth googleReauth, std::int64_t intervalMs);
    // One pass at `now`.
    QCoro::Task<> renewSessionIfNeeded(core::Date now);

Q_SIGNALS:
    void stateChanged();
    void lastErrorChanged();
    void calendarConnectErrorChanged();

private:
    enum class Recovery { recovered, refused, unreachable };
    enum class RefreshTokenWording { signIn, connect };

    void restore();
    void setState(State state);
    void setLastError(const QString& text);
    void setCalendarConnectError(std::optional<QString> text);
    void setToken(std::optional<QString> token);
    void adopt(const AuthResponse& answer);
    State restoredState(State fallback) const;
    std::optional<State> validSessionState(const std::optional<QString>& token) const;
    bool saveCalendarGrant(const GoogleOAuth::TokenResponse& grant, GoogleCalendarTokenStore& into,
                           RefreshTokenWording wording);

    QCoro::Task<> keepFreshIteration(std::uint64_t generation);
    QCoro::Task<> recoverOrEnd();
    QCoro::Task<Recovery> reauthSilently(std::uint64_t epoch);
    void scheduleRecoveryRetry();
    void cancelRecoveryRetry();
    void endExpiredSession();

    core::Clock& clock_;
    platform::SleepWakeSignals* wakeWatcher_;
    SignInDependencies signIn_;  // what the interactive grant uses, read at each attempt
    GoogleGrant googleGrant_;
    CrashFlush flushCrashReport_;

    State state_;
    std::shared_ptr<TokenStore> store_;
    TokenServerClient client_;
    std::optional<QString> token_;
    bool expectsSession_ = false;
    std::optional<QString> sessionUserID_;
    GoogleReauth googleReauth_;
    bool isRenewing_ = false;
    bool isSigningIn_ = false;
    bool isConnectingCalendar_ = false;
    std::optional<QString> calendarConnectError_;
    QString lastError_;

    std::int64_t keepFreshIntervalMs_ = 3600000;
    std::uint64_t keepFreshGeneration_ = 0;  // bumping it ends the running loop
    core::Clock::TimerId keepFreshTimer_ = 0;
    bool wakeObserved_ = false;
    core::Clock::TimerId recoveryRetry_ = 0;
    // Changes on every adopt and sign-out, so an answer that arrives after the
    // session changed can be told apart and dropped.
    std::uint64_t sessionEpoch_ = 0;
};

}  // namespace account
