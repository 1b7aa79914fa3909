// Share links: a finished note published as a read-only web link and withdrawn
// again. The link is recorded on the note and saved as it is: it is no edit,
// so it carries no edit stamp and goes to neither sync nor the mirror.
#include "app/AppState.h"

#include "core/Http.h"
#include "core/Log.h"

#include <QPointer>

namespace app {

namespace {

using PublishError = sharing::NotePublisher::PublishError;

std::optional<QString> usableToken(const std::optional<QString>& token) {
    if (!token || token->isEmpty()) return std::nullopt;
    return token;
}

// A republish got a new note on the server: the one it replaced would stay
// public with nothing left here to withdraw it by. Best effort; the token is
// never logged.
QCoro::Task<> withdrawReplacedSharedNote(std::shared_ptr<sharing::NotePublisher> publisher, QString sessionID,
                                         QString noteId, QString token) {
    QString failure;
    try {
        co_await publisher->unpublish(noteId, std::move(token));
        co_return;
    } catch (const PublishError& e) {
        failure = e.kind() == PublishError::Kind::http ? QStringLiteral("status ") + QString::number(e.status())
                                                       : QStringLiteral("unreadable answer");
    } catch (const core::TransportError&) {
        failure = QStringLiteral("no answer");
    } catch (...) {
        failure = QStringLiteral("unexpected failure");
    }
    core::Log::store().error(QStringLiteral("could not withdraw the replaced share link of note ") + sessionID +
                             QStringLiteral(" (") + failure + QLatin1Char(')'));
}

}  // namespace

QCoro::Task<sessions::Session::SharedNote> AppState::publishNoteLink(QString sessionID,
                                                                     sharing::NotePublisher::Ttl ttl) {
    // Signed out is said first, whatever the note.
    const std::optional<QString> token = usableToken(sessionToken());
    if (!token) throw PublishError::signedOut();
    // The note as it is published, transcript included (a listed note is read
    // whole from the store here, not through its queue, which may hold its save).
    if (!library_->listed(sessionID)) throw PublishError::emptyNote();
    const SessionSnapshot whole = wholeSession(sessionID);
    if (!whole) throw PublishError::emptyNote();
    std::optional<sessions::Session> note = *whole;

    QPointer<AppState> self(this);
    std::shared_ptr<sharing::NotePublisher> publisher = notePublisher_;
    const sessions::Session::SharedNote link = co_await publisher->publish(std::move(*note), ttl, *token);
    if (!self) co_return link;

    // A note deleted meanwhile keeps no link; the caller still gets it.
    const sessions::Session* listed = library_->listed(sessionID);
    if (!listed) co_return link;
    const std::optional<QString> replaced =
        listed->sharedNote ? std::optional<QString>(listed->sharedNote->noteId) : std::nullopt;
    setSharedNote(link, sessionID);
    if (replaced && *replaced != link.noteId)
        withdrawReplacedSharedNote(publisher, sessionID, *replaced, usableToken(sessionToken()).value_or(*token));
    co_return link;
}

QCoro::Task<> AppState::unpublishNoteLink(QString sessionID) {
    // The note and its link first: withdrawing nothing needs no sign-in.
    const sessions::Session* listed = library_->listed(sessionID);
    if (!listed || !listed->sharedNote) co_return;
    const QString noteId = listed->sharedNote->noteId;
    const std::optional<QString> token = usableToken(sessionToken());
    if (!token) throw PublishError::signedOut();

    QPointer<AppState> self(this);
    std::shared_ptr<sharing::NotePublisher> publisher = notePublisher_;
    co_await publisher->unpublish(noteId, *token);
    if (!self) co_return;
    // Only the link withdrawn: a newer one published meanwhile stays.
    const sessions::Session* now = library_->listed(sessionID);
    if (now && now->sharedNote && now->sharedNote->noteId == noteId) setSharedNote(std::nullopt, sessionID);
}

void AppState::setSharedNote(std::optional<sessions::Session::SharedNote> link, const QString& sessionID) {
    // Behind the note's queued saves, so none of them undoes it; a save the
    // store refuses keeps a recovery file.
    library_->saveUnstamped(sessionID, [&](sessions::Session& s) { s.sharedNote = std::move(link); });
}

}  // namespace app
