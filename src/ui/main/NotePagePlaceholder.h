#pragma once
// What the "note" route shows until the note's own page exists: the note's
// title and its preview line, with the recording dot while it is live; "Note
// not found" for a note that is gone.
#include "app/StateTypes.h"

#include <QWidget>

class QLabel;

namespace ui::main {

class NotePagePlaceholder final : public QWidget {
    Q_OBJECT
public:
    explicit NotePagePlaceholder(QWidget* parent = nullptr);

    // None: the note was not found.
    void showNote(const app::SessionSnapshot& session, bool live);
    QString titleText() const;

private:
    QLabel* title_;
    QLabel* detail_;
    QLabel* status_;
};

}  // namespace ui::main
