#pragma once
// The toolbar's notes search: a magnifying-glass button that opens into a
// small capsule with a field. Losing the focus with nothing typed, or a click
// outside it with nothing typed, closes it again; Escape clears and closes it;
// Return asks for the best match.
#include <QWidget>

class QLineEdit;
class QStackedLayout;

namespace ui::common {
class ClickAway;
class IconButton;
}  // namespace ui::common

namespace ui::main {

class SearchField;

class SearchControl final : public QWidget {
    Q_OBJECT
public:
    explicit SearchControl(QWidget* parent = nullptr);

    bool isSearching() const { return searching_; }
    QString query() const;
    void setQuery(const QString& query);
    bool fieldHasFocus() const;
    QLineEdit* field() const;
    ui::common::IconButton* button() const { return button_; }

    // Opens the field and puts the focus in it (the button, and the Find command).
    void open();
    // Empties the query, takes the focus away and closes.
    void endSearch();

Q_SIGNALS:
    void queryChanged(const QString& query);
    void searchingChanged(bool searching);
    void submitted();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setSearching(bool searching);
    void clickedAway();

    bool searching_ = false;
    QStackedLayout* stack_;
    ui::common::IconButton* button_;
    QWidget* capsule_;
    SearchField* field_;
    ui::common::IconButton* clear_;
    ui::common::ClickAway* clickAway_;
};

}  // namespace ui::main
