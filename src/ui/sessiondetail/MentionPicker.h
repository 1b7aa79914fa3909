#pragma once
// Mentions of people in the notes: the people offered for the wiki link under
// the caret, and the small list that offers them over the editor without
// taking the focus from it.
#include "ui/sessiondetail/SessionDetailInputs.h"

#include <QFrame>

class QListView;
class QStandardItemModel;

namespace ui::sessiondetail {

inline constexpr int kMentionRows = 6;

// At most six people for the open link, best first: those known and this
// note's own participants, its attendees of the calendar and its named speakers
// ahead of the others.
people::PersonList mentionMatches(const SessionDetailInputs& inputs,
                                  const std::optional<markdown::InlineSelectionState>& mention);
// What a mention of `person` stands as in the notes.
QString mentionStorageForm(const people::Person& person);
// The person a clicked link names: the decoded key of a "person:" target.
std::optional<QString> mentionedPersonID(const QString& target);

class MentionPicker final : public QFrame {
    Q_OBJECT
public:
    static constexpr int kRowWidth = 260;
    explicit MentionPicker(QWidget* parent = nullptr);
    void setMatches(const people::PersonList& matches, int highlighted);
    int rowCount() const;
    int highlightedRow() const;
    QListView* list() const { return list_; }

Q_SIGNALS:
    void chosen(int row);

private:
    QListView* list_;
    QStandardItemModel* model_;
};

}  // namespace ui::sessiondetail
