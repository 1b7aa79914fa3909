// Keeping the session token valid without bothering the user: a pass at start,
// every interval and on every wake refreshes a token that has less than three
// days left; an expired or rejected token is recovered silently with the
// Google calendar grant, but only for the same account.
#include "account/AccountManager.h"
#include "account/SessionJWT.h"
#include "core/Log.h"
#include "platform/SleepWakeSignals.h"

#include <QPointer>
#include <QScopeGuard>

#include <functional>

namespace account {

void AccountManager::startKeepingSessionFresh(GoogleReauth googleReauth, std::int64_t intervalMs) {
    googleReauth_ = std::move(googleReauth);
    keepFreshIntervalMs_ = intervalMs;
    clock_.cancel(keepFreshTimer_);
    keepFreshTimer_ = 0;
    keepFreshIteration(++keepFreshGeneration_);

    if (!wakeObserved_) {
        wakeObserved_ = true;
        platform::SleepWakeSignals* watcher = wakeWatcher_;
        if (!watcher) {
            platform::LogindSleepWakeSignals& logind = platform::SleepWakeSignals::shared();
            if (!logind.isWatching())
                core::Log::auth().emit(
                    QStringLiteral("can't watch for wake from sleep; renewing on the hourly pass only"));
            watcher = &logind;
        }
        connect(watcher, &platform::SleepWakeSignals::didWake, this, [this] { renewSessionIfNeeded(clock_.now()); });
    }
}

QCoro::Task<> AccountManager::keepFreshIteration(std::uint64_t generation) {
    QPointer<AccountManager> self(this);
    co_await renewSessionIfNeeded(clock_.now());
    if (!self || generation != keepFreshGeneration_) co_return;
    keepFreshTimer_ = clock_.schedule(keepFreshIntervalMs_, this, [this, generation] {
        keepFreshTimer_ = 0;
        if (generation == keepFreshGeneration_) keepFreshIteration(generation);
    });
}

QCoro::Task<> AccountManager::renewSessionIfNeeded(core::Date now) {
    if (!expectsSession_ || isSigningIn_ || isRenewing_) co_return;
    QPointer<AccountManager> self(this);
    isRenewing_ = true;
    // A std::function, not a lambda: a local of no linkage in the coroutine's
    // frame would warn when the file compiles in a unity group.
    const QScopeGuard<std::function<void()>> clearRenewing(std::function<void()>([self] {
        if (self) self->isRenewing_ = false;
    }));

    const double nowUnix = now.unixSeconds();
    std::optional<double> exp;
    if (token_)
        if (std::optional<SessionJWT::Claims> claims = SessionJWT::claims(*token_)) exp = claims->exp;
    if (!exp || nowUnix >= *exp - kExpiryMarginSeconds) {
        co_await recoverOrEnd();
        co_return;
    }
    if (*exp - nowUnix >= kRefreshWindowSeconds) co_return;

    const QString sent = *token_;
    std::optional<AuthResponse> answer;
    int refusedStatus = 0;
    try {
        answer = co_await client_.refreshSession(sent);
    } catch (const TokenServerClient::ClientError& e) {
        if (e.kind() == TokenServerClient::ClientError::Kind::http && (e.status() == 401 || e.status() == 403))
            refusedStatus = e.status();
    } catch (...) {
        // Unreachable or unreadable: the next pass tries again.
    }
    if (!self) co_return;

    if (answer) {
        if (token_ == sent) {
            adopt(*answer);
            core::Log::auth().emit(QStringLiteral("session renewed"));
        }
        co_return;
    }
    if (refusedStatus == 0) co_return;
    // A rejection of a token that is no longer ours says nothing about the current one.
    if (token_ != sent) co_return;
    core::Log::auth().emit(QStringLiteral("session renewal refused (") + QString::number(refusedStatus) +
                           QLatin1Char(')'));
    if (refusedStatus == 403) {
        endExpiredSession();
        co_return;
    }
    co_await recoverOrEnd();
}

void AccountManager::endExpiredSession() {
    core::Log::auth().error(QStringLiteral("session expired; asking the user to sign in"));
    signOut();
    setState(State::error(kExpiredMessage));
}

QCoro::Task<> AccountManager::recoverOrEnd() {
    QPointer<AccountManager> self(this);
    const std::uint64_t epoch = sessionEpoch_;
    const Recovery recovery = co_await reauthSilently(epoch);
    if (!self || recovery == Recovery::recovered) co_return;
    // A sign-in or sign-out meanwhile settled the session; leave it as it is.
    if (epoch != sessionEpoch_) co_return;
    if (recovery == Recovery::refused) {
        endExpiredSession();
        co_return;
    }
    core::Log::auth().emit(QStringLiteral("couldn't reach sign-in to recover the session; retrying"));
    scheduleRecoveryRetry();
}

QCoro::Task<AccountManager::Recovery> AccountManager::reauthSilently(std::uint64_t epoch) {
    if (!googleReauth_) co_return Recovery::refused;
    // Without a known account a Google grant could bring in anybody: ask the user instead.
    if (!sessionUserID_) {
        core::Log::auth().emit(QStringLiteral("no account to check a silent re-auth against; not using it"));
        co_return Recovery::refused;
    }
    QPointer<AccountManager> self(this);
    GoogleReauth reauth = googleReauth_;  // may be replaced while it runs
    const GoogleOAuth::SilentSignIn silent = co_await reauth();
    if (!self) co_return Recovery::refused;
    if (silent.kind == GoogleOAuth::SilentSignIn::Kind::refused) co_return Recovery::refused;
    if (silent.kind == GoogleOAuth::SilentSignIn::Kind::unreachable) co_return Recovery::unreachable;
    if (!expectsSession_ || epoch != sessionEpoch_) co_return Recovery::refused;

    std::optional<AuthResponse> answer;
    Recovery failed = Recovery::unreachable;
    try {
        answer = co_await client_.authenticateGoogle(silent.idToken);
    } catch (const TokenServerClient::ClientError& e) {
        if (e.kind() == TokenServerClient::ClientError::Kind::http && e.status() >= 400 && e.status() <= 499)
            failed = Recovery::refused;
    } catch (...) {}
    if (!self) co_return Recovery::refused;
    if (!answer) co_return failed;
    if (epoch != sessionEpoch_) co_return Recovery::refused;  // dropped: the session changed meanwhile

    if (sessionUserID_ && *sessionUserID_ == answer->user.id) {
        adopt(*answer);
        core::Log::auth().emit(QStringLiteral("expired session recovered with the Google grant"));
        co_return Recovery::recovered;
    }
    core::Log::auth().emit(QStringLiteral("silent re-auth returned a different account; not using it"));
    co_return Recovery::refused;
}

void AccountManager::scheduleRecoveryRetry() {
    cancelRecoveryRetry();
    recoveryRetry_ = clock_.schedule(kRecoveryRetryDelayMs, this, [this] {
        recoveryRetry_ = 0;
        renewSessionIfNeeded(clock_.now());
    });
}

void AccountManager::cancelRecoveryRetry() {
    clock_.cancel(recoveryRetry_);
    recoveryRetry_ = 0;
}

}  // namespace account
