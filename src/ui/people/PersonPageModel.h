#pragma once
// The rows of one person's page, derived again from the state object on every
// rebuild: the header, their meetings (newest first, marked where they
// spoke), the last things they said, and the notes that link to them. A map
// from id to note, made once per rebuild, finds the person's notes.
#include "app/StateTypes.h"
#include "people/Person.h"

#include <QAbstractListModel>

#include <memory>
#include <optional>
#include <vector>

namespace app {
class AppState;
}

namespace ui::peopleview {

struct PersonPageRow {
    enum class Kind { header, section, meeting, noMeetings, quote, mention, end };
    Kind kind = Kind::header;
    QString text;    // a section's title, a meeting's or mention's title, a quote, the no-meetings sentence
    QString detail;  // a meeting's date, a quote's caption
    QString noteID;  // meetings, quotes and mentions
    bool spoke = false;
    bool firstInSection = false;
};

class PersonPageModel final : public QAbstractListModel {
    Q_OBJECT
public:
    static constexpr int kQuotesPerNote = 3;
    static constexpr int kMostQuotes = 12;

    enum Role { KindRole = Qt::UserRole + 1, NoteIDRole, DetailRole, SpokeRole, FirstInSectionRole };

    PersonPageModel(app::AppState& state, QString personID, QObject* parent = nullptr);
    ~PersonPageModel() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // Derives the rows again; the header row (and its widget) stays.
    void rebuild();

    const std::optional<people::Person>& person() const { return person_; }
    const std::vector<PersonPageRow>& rows() const { return rows_; }
    const PersonPageRow& row(int index) const { return rows_[std::size_t(index)]; }

    // A meeting row's date: the locale's abbreviated month, day and year.
    QString meetingDate(core::Date date) const;

private:
    std::vector<PersonPageRow> derive();

    app::AppState& state_;
    QString personID_;
    std::optional<people::Person> person_;
    std::vector<PersonPageRow> rows_;
    // Made once for the page: ICU's formatter costs far more to make than to use.
    struct MeetingDateFormat;
    std::unique_ptr<MeetingDateFormat> dates_;
};

}  // namespace ui::peopleview
