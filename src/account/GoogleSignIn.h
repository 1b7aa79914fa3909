#pragma once
// One interactive Google sign-in on the desktop: makes a PKCE pair and a state,
// opens Google's authorization page in the user's browser, receives the
// redirect on a loopback listener, checks it, and exchanges the code for
// Google's tokens. What to do with them is the account manager's business.
#include "account/GoogleOAuth.h"
#include "core/DescribedError.h"
#include "core/Http.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <cstddef>
#include <exception>
#include <functional>
#include <string>

namespace account {

class LoopbackRedirectListener;

// What the user sees while the browser is open. Headless tests use a fake.
class SignInWaitingUI {
public:
    virtual ~SignInWaitingUI() = default;
    // `address` is the page the browser was asked to open, for the user to
    // copy; `cancel` ends the attempt as cancelled; `reopen` opens the page
    // in the browser again; `waitLimitMs` is how long the attempt waits.
    virtual void showWaiting(const QUrl& address, int waitLimitMs, std::function<void()> cancel,
                             std::function<void()> reopen) = 0;
    // The browser could not be opened (the reason); the wait goes on.
    virtual void showOpenFailed(const QString& reason) = 0;
    // The attempt is over; close without calling `cancel`.
    virtual void closeWaiting() = 0;
};

// What a sign-in attempt talks to; every member has a desktop default.
struct SignInDependencies {
    // Opens an address in the desktop browser, calling `failed` with the
    // reason, at once or later, when that could not be done.
    using OpenFailed = std::function<void(const QString& reason)>;
    using BrowserLauncher = std::function<void(const QUrl&, OpenFailed failed)>;
    // Fills the buffer with cryptographically secure bytes; false on failure.
    using RandomSource = std::function<bool(std::byte* data, std::size_t size)>;

    BrowserLauncher openBrowser;           // default: platform::openInBrowser (xdg-open)
    SignInWaitingUI* waitingUI = nullptr;  // none: the attempt cannot be cancelled by the user,
                                           // and a browser that cannot be opened ends it
    int waitLimitMs = 0;                   // 0: the listener's own limit
    core::HttpClient* http = nullptr;      // default: the shared client
    GoogleEndpoints endpoints = GoogleEndpoints::standard();
    RandomSource random;  // default: the kernel's getrandom
};

class GoogleSignIn : public QObject {
    Q_OBJECT
public:
    // Its description is the sentence the user sees.
    class SignInError : public core::DescribedError {
    public:
        enum class Kind {
            exchangeFailed,
            cancelled,
            noCode,
            noIDToken,
            accessDenied,
            couldNotPresent,
            noSecureRandom,
            noClientID,
            timedOut
        };

        explicit SignInError(Kind kind, QString detail = {});
        Kind kind() const { return kind_; }
        const QString& detail() const { return detail_; }  // exchangeFailed: the message; timedOut: minutes

    private:
        Kind kind_;
        QString detail_;
    };

    using BrowserLauncher = SignInDependencies::BrowserLauncher;
    using RandomSource = SignInDependencies::RandomSource;
    using Dependencies = SignInDependencies;

    explicit GoogleSignIn(QString clientID, Dependencies dependencies = {}, QObject* parent = nullptr);
    // An attempt still waiting for the browser ends as cancelled.
    ~GoogleSignIn() override;

    const QString& clientID() const { return clientID_; }

    // The whole flow; throws SignInError, or core::TransportError when the
    // token endpoint cannot be reached.
    QCoro::Task<GoogleOAuth::TokenResponse> grant(bool calendarAccess);
    // Shows the authorization page and answers the authorization code.
    QCoro::Task<QString> authorize(GoogleOAuth::PKCE pkce, QString state, bool calendarAccess);
    // Redeems the code at Google's token endpoint, with the redirect address
    // the last authorize() used.
    QCoro::Task<GoogleOAuth::TokenResponse> exchange(QString code, GoogleOAuth::PKCE pkce);

    // `byteCount` secure random bytes as base64url without padding.
    // Throws SignInError::noSecureRandom rather than return predictable text.
    static QString randomURLSafe(int byteCount, const RandomSource& random = systemRandom());
    static RandomSource systemRandom();

    static constexpr int kVerifierBytes = 64;
    static constexpr int kStateBytes = 32;

private:
    QString clientID_;
    Dependencies deps_;
    QString redirectURI_;
    QPointer<LoopbackRedirectListener> waiting_;
};

}  // namespace account
