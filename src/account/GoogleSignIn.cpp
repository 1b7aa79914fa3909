/*
 * Runs one interactive Google sign-in, from the browser to the token answer. grant() makes the
 * PKCE pair and the state, authorize() opens the browser and waits on a loopback listener for the
 * redirect, and exchange() trades the code for tokens. authorize() must run first, because it
 * stores the redirect address that exchange() sends again. Failures of the flow surface as
 * SignInError, whose text is written for the user; a transport failure during the exchange keeps
 * its own error.
 */
#include "account/GoogleSignIn.h"

#include "account/LoopbackRedirectListener.h"
#include "core/Log.h"

#include "platform/BrowserOpener.h"

#include <QPointer>
#include <QUrlQuery>

#include <QCoroSignal>

#include <cerrno>
#include <sys/random.h>

namespace account {

// ---- errors ------------------------------------------------------------------------

namespace {

// Only two kinds use `detail`: exchangeFailed appends it as text, and timedOut expects a number of
// minutes, so "1" reads "1 minute" and "5" reads "5 minutes".
QString signInSentence(GoogleSignIn::SignInError::Kind kind, const QString& detail) {
    using Kind = GoogleSignIn::SignInError::Kind;
    switch (kind) {
    case Kind::exchangeFailed: return QStringLiteral("Couldn't complete Google sign-in: ") + detail;
    case Kind::cancelled: return QStringLiteral("Sign-in was cancelled.");
    case Kind::noCode: return QStringLiteral("Google didn't return an authorization code.");
    case Kind::noIDToken: return QStringLiteral("Google didn't return an identity token.");
    case Kind::accessDenied:
        return QStringLiteral(
            "Google denied access. If this app is still in Testing, this account must be added as a test user in "
            "the Google Cloud console; calendar access also needs app verification.");
    case Kind::couldNotPresent:
        return QStringLiteral("Couldn't open the Google sign-in window. Open the Quillmere window and try again.");
    case Kind::noSecureRandom:
        return QStringLiteral("Couldn't start Google sign-in: this computer's secure random number source failed.");
    case Kind::noClientID: return GoogleOAuth::missingClientIDMessage();
    case Kind::timedOut:
        return QStringLiteral("Sign-in stopped: nothing came back from Google within %1. Press Sign in with Google "
                              "to try again.")
            .arg(detail == QLatin1String("1") ? QStringLiteral("1 minute") : detail + QStringLiteral(" minutes"));
    }
    return {};
}

}  // namespace

GoogleSignIn::SignInError::SignInError(Kind kind, QString detail)
    : DescribedError(signInSentence(kind, detail)),
      kind_(kind),
      detail_(std::move(detail)) {}

// ---- randomness ------------------------------------------------------------------------

GoogleSignIn::RandomSource GoogleSignIn::systemRandom() {
    return [](std::byte* data, std::size_t size) {
        std::size_t filled = 0;
        while (filled < size) {
            // getrandom() may deliver less than asked or be interrupted by a signal. If 20 of 32
            // bytes arrive, the next round asks for 12 at offset 20; an interrupted call is simply
            // repeated.
            const ssize_t n = getrandom(data + filled, size - filled, 0);
            if (n < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            filled += std::size_t(n);
        }
        return true;
    };
}

// Throws instead of returning a guessable value when the source is absent or fails. The text is
// longer than the byte count: 32 bytes become 43 characters.
QString GoogleSignIn::randomURLSafe(int byteCount, const RandomSource& random) {
    QByteArray bytes(byteCount, '\0');
    if (!random || !random(reinterpret_cast<std::byte*>(bytes.data()), std::size_t(bytes.size())))
        throw SignInError(SignInError::Kind::noSecureRandom);
    return GoogleOAuth::base64URL(bytes);
}

// ---- the flow ----------------------------------------------------------------------------

GoogleSignIn::GoogleSignIn(QString clientID, Dependencies dependencies, QObject* parent)
    : QObject(parent),
      clientID_(std::move(clientID)),
      deps_(std::move(dependencies)) {
    // Dependencies left empty get the real browser, HTTP client and random source, so the rest of
    // the flow uses them without checking.
    if (!deps_.openBrowser)
        deps_.openBrowser = [](const QUrl& url, SignInDependencies::OpenFailed failed) {
            platform::openInBrowser(url, std::move(failed));
        };
    if (!deps_.http) deps_.http = &core::HttpClient::shared();
    if (!deps_.random) deps_.random = systemRandom();
}

GoogleSignIn::~GoogleSignIn() {
    // Ends a wait that is still running, so that the attempt does not hang on after its owner is
    // gone.
    if (waiting_) waiting_->cancel();
}

QCoro::Task<GoogleOAuth::TokenResponse> GoogleSignIn::grant(bool calendarAccess) {
    if (clientID_.isEmpty()) {
        GoogleOAuth::logMissingClientIDOnce();
        throw SignInError(SignInError::Kind::noClientID);
    }
    // The verifier stays here until the exchange; only its challenge travels through the browser.
    // The state is drawn separately, since it does appear in the address.
    const GoogleOAuth::PKCE pkce(randomURLSafe(kVerifierBytes, deps_.random));
    const QString state = randomURLSafe(kStateBytes, deps_.random);
    QPointer<GoogleSignIn> self(this);
    const QString code = co_await authorize(pkce, state, calendarAccess);
    // This object may have been destroyed during the wait, and exchange() reads its members.
    if (!self) throw SignInError(SignInError::Kind::cancelled);
    co_return co_await exchange(code, pkce);
}

QCoro::Task<QString> GoogleSignIn::authorize(GoogleOAuth::PKCE pkce, QString state, bool calendarAccess) {
    // The listener lives exactly as long as this attempt's wait.
    auto listener = std::make_unique<LoopbackRedirectListener>(state);
    if (deps_.waitLimitMs > 0) listener->setWaitLimitMs(deps_.waitLimitMs);
    if (!listener->listen()) {
        core::Log::auth().error(QStringLiteral("Could not listen for the Google sign-in redirect on 127.0.0.1."));
        throw SignInError(SignInError::Kind::couldNotPresent);
    }
    // Kept for exchange(), because OAuth requires the same redirect address in both requests. It
    // is read only after listen() has succeeded.
    redirectURI_ = listener->redirectURI();
    const QUrl address =
        GoogleOAuth::authorizeURL(clientID_, pkce, state, calendarAccess, redirectURI_, deps_.endpoints);

    waiting_ = listener.get();
    SignInWaitingUI* ui = deps_.waitingUI;
    QPointer<LoopbackRedirectListener> guard(listener.get());
    // A browser that cannot be opened is said in the waiting window, where the
    // address can still be copied; with no window it ends the attempt.
    auto openFailed = std::make_shared<bool>(false);
    // The waiting window can call this again to reopen the page. It captures copies and a guarded
    // pointer, because the browser may report a failure after this coroutine has ended.
    const std::function<void()> open = [launch = deps_.openBrowser, address, guard, ui, openFailed] {
        launch(address, [guard, ui, openFailed](const QString& reason) {
            // A failure reported after the attempt has finished must not change its outcome.
            if (!guard || guard->isFinished()) return;
            core::Log::auth().error(QStringLiteral("couldn't open the browser for sign-in: ") + reason);
            if (ui) {
                ui->showOpenFailed(reason);
                return;
            }
            *openFailed = true;
            guard->cancel();
        });
    };
    if (ui) {
        // Shown before the browser is launched, so an immediate failure already has a window to
        // appear in.
        ui->showWaiting(
            address, listener->waitLimitMs(),
            [guard] {
                if (guard) guard->cancel();
            },
            open);
    }
    open();

    // Opening the browser can fail at once and finish the listener inside open(). Its signal would
    // then be past, and waiting for it would never end.
    if (!listener->isFinished()) co_await qCoro(listener.get(), &LoopbackRedirectListener::finished);
    // The destructor can also end the wait, so from here on the code uses only locals and
    // parameters, no members.
    if (ui) ui->closeWaiting();
    const std::optional<QUrl> callback = listener->callbackURL();
    const bool timedOut = listener->timedOut();
    // Rounds up to whole minutes: 60000 ms gives 1, and 90000 ms gives 149999 / 60000 = 2.
    const int limitMinutes = (listener->waitLimitMs() + 59999) / 60000;
    listener->close();

    // The specific reasons come first. A browser that failed to open also ends in cancel(), and
    // would otherwise be reported as the user's own cancellation.
    if (timedOut) throw SignInError(SignInError::Kind::timedOut, QString::number(limitMinutes));
    if (*openFailed) throw SignInError(SignInError::Kind::couldNotPresent);
    if (!callback) throw SignInError(SignInError::Kind::cancelled);

    // The listener passes on only a redirect that carries this attempt's state,
    // so an error here is Google's answer to this attempt.
    const std::optional<QString> error = GoogleOAuth::queryValue(QUrlQuery(*callback), QStringLiteral("error"));
    // Only "access_denied" gets its own sentence; another error, such as "server_error", is
    // reported as a missing code and named in the log. An empty "error=" is ignored.
    if (error && !error->isEmpty()) {
        core::Log::auth().error(QStringLiteral("Google returned error=") + *error);
        throw SignInError(*error == QLatin1String("access_denied") ? SignInError::Kind::accessDenied
                                                                   : SignInError::Kind::noCode);
    }
    const std::optional<QString> code = GoogleOAuth::code(*callback, state);
    if (!code) throw SignInError(SignInError::Kind::noCode);
    co_return *code;
}

// Relies on redirectURI_ from the authorize() call that produced this code. Members are read only
// before the request is awaited; afterwards the result alone is used.
QCoro::Task<GoogleOAuth::TokenResponse> GoogleSignIn::exchange(QString code, GoogleOAuth::PKCE pkce) {
    core::HttpRequest request;
    request.method = "POST";
    request.url = deps_.endpoints.tokenEndpoint;
    request.timeoutMs = GoogleOAuth::kTimeoutMs;
    request.setHeader("Content-Type", "application/x-www-form-urlencoded");
    request.body = GoogleOAuth::tokenExchangeBody(clientID_, code, pkce, redirectURI_);

    const core::HttpResult result = co_await deps_.http->send(std::move(request));
    const core::HttpResponse& response = result.valueOrThrow();  // a transport failure goes on unchanged
    if (!response.isSuccess()) {
        // The server's own answer becomes the detail shown to the user, with a fixed text when the
        // body can't be read as text.
        throw SignInError(SignInError::Kind::exchangeFailed,
                          response.bodyText().value_or(QStringLiteral("token exchange failed")));
    }
    try {
        co_return GoogleOAuth::TokenResponse::fromJson(core::json::parse(response.body));
    } catch (const core::JsonDecodeError&) {
        // A success status with an unreadable body is still a failed exchange, so callers see a
        // SignInError and not a JSON error.
        throw SignInError(SignInError::Kind::exchangeFailed, QStringLiteral("unreadable token response"));
    }
}

}  // namespace account

#include "moc_GoogleSignIn.cpp"  // meta-object code, compiled with this file
