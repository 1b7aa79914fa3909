#pragma once
// The meeting details under the metadata pill: a popup frame with the
// calendar title (or "No calendar event"), the date line, the invitees and the
// agenda exactly as stored. It reads the note it is given and edits nothing.
#include "sessions/Session.h"

#include <QFrame>

class QLabel;

namespace ui::sessiondetail {

// "Tue, Mar 5 · 3:05 PM", and " · 42 min" (whole minutes towards zero, at
// least 1) once the meeting has ended; in the user's locale.
QString metadataDateLine(core::Date createdAt, const std::optional<core::Date>& endedAt);

class MetadataPopover final : public QFrame {
    Q_OBJECT
public:
    static constexpr int kMinWidth = 220;
    static constexpr int kMaxWidth = 300;

    explicit MetadataPopover(QWidget* parent = nullptr);
    void setSession(const sessions::Session& session);

    // The parts, for tests.
    QString headerSymbol() const { return headerSymbol_; }
    QLabel* titleLabel() const { return title_; }
    QLabel* dateLabel() const { return date_; }
    QStringList attendeeTexts() const;
    // None when no agenda part shows.
    std::optional<QString> agendaText() const;

Q_SIGNALS:
    // Closed by a click elsewhere, Escape or the pill.
    void dismissed();

protected:
    void hideEvent(QHideEvent* event) override;

private:
    QString headerSymbol_;
    QLabel* icon_;
    QLabel* title_;
    QLabel* date_;
    QWidget* attendees_;
    QWidget* agenda_;
    QLabel* agendaBody_;
};

}  // namespace ui::sessiondetail
