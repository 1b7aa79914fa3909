#pragma once
// The popup in which the user names a diarized speaker: the question, the
// automatic name or suggestion to confirm or reject, the name field, the
// refusal, names from the invite, the named person's page, Reset and Save.
// It stores nothing: every choice leaves through its callbacks.
#include "sessions/SpeakerAttribution.h"

#include <QFrame>

#include <functional>
#include <optional>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace ui::sessiondetail {

class SpeakerRenameForm final : public QFrame {
    Q_OBJECT
public:
    static constexpr int kFieldWidth = 220;
    static constexpr int kMostSuggestions = 6;

    struct Content {
        std::int64_t speakerId = 0;
        QString current;  // the label the badge shows
        std::optional<sessions::SpeakerAttribution> attribution;
        QStringList suggestions;
        bool offersPersonLink = false;
        QString draft;
        std::optional<QString> error;
    };

    explicit SpeakerRenameForm(QWidget* parent = nullptr);

    // Fills the form and shows it under `anchor` (global coordinates).
    void present(const Content& content, const QRect& anchor);
    void showError(const std::optional<QString>& error);
    const Content& content() const { return content_; }

    QLabel* title() const { return title_; }
    QLineEdit* nameField() const { return name_; }
    QLabel* errorLabel() const { return error_; }
    QPushButton* resetButton() const { return reset_; }
    QPushButton* saveButton() const { return save_; }
    // "That's right" or "Yes, <name>"; "Not <name>"; null when not offered.
    QPushButton* acceptButton() const { return accept_; }
    QPushButton* dismissButton() const { return dismiss_; }
    QLabel* attributionHeading() const { return heading_; }
    const std::vector<QPushButton*>& suggestionButtons() const { return suggestions_; }
    QPushButton* personLink() const { return person_; }

    std::function<void(const QString& name)> onCommit;
    std::function<void()> onAccept;
    std::function<void()> onDismiss;
    std::function<void()> onOpenPerson;
    std::function<void()> onClosed;

protected:
    void hideEvent(QHideEvent* event) override;

private:
    void build();

    Content content_;
    QWidget* body_ = nullptr;
    QVBoxLayout* column_;
    QLabel* title_ = nullptr;
    QLineEdit* name_ = nullptr;
    QLabel* error_ = nullptr;
    QPushButton* reset_ = nullptr;
    QPushButton* save_ = nullptr;
    QPushButton* accept_ = nullptr;
    QPushButton* dismiss_ = nullptr;
    QLabel* heading_ = nullptr;
    std::vector<QPushButton*> suggestions_;
    QPushButton* person_ = nullptr;
};

}  // namespace ui::sessiondetail
