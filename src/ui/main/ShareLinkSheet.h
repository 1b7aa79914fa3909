#pragma once
// "Share link": a window-modal sheet that publishes one note as a read-only
// web link with a lifetime, copies the link, shows when it expires, and
// withdraws it. It talks to no service: the presenter hands it the note's
// current link and the publish and withdraw actions, and calls
// setSharedNote whenever the note's link changes.
//
// An action in flight outlives the sheet: closing it cancels nothing, and a
// publish that succeeds after the close still puts its link on the clipboard.
#include "sessions/Session.h"
#include "sharing/NotePublisher.h"

#include <QCoroTask>
#include <QDialog>
#include <QPointer>

#include <functional>
#include <optional>

class QAbstractButton;
class QButtonGroup;
class QLabel;
class QPushButton;
class QRadioButton;

namespace core {
class Clock;
}

namespace ui::common {
class BusyIndicator;
}

namespace ui::main {

class ShareLinkUrlLabel;

class ShareLinkSheet final : public QDialog {
    Q_OBJECT
public:
    using SharedNote = sessions::Session::SharedNote;
    using Ttl = sharing::NotePublisher::Ttl;

    struct Inputs {
        std::optional<SharedNote> sharedNote;
        bool isSignedIn = false;
        // Publishes the note, stores the link on it and returns the link; throws
        // with a sentence for the user.
        std::function<QCoro::Task<SharedNote>(Ttl)> onPublish;
        std::function<QCoro::Task<>()> onUnpublish;
        // Called once when the sheet closes (it has hidden itself); called from
        // the sheet's own button, so the presenter frees it with deleteLater.
        std::function<void()> onDone;
    };

    static constexpr int kWidth = 420;
    static constexpr int kCopyTickMs = 2000;

    ShareLinkSheet(Inputs inputs, QWidget* parent, core::Clock& clock);
    ~ShareLinkSheet() override;

    void setSharedNote(std::optional<SharedNote> sharedNote);
    void setSignedIn(bool signedIn);

    // The note's link while it is live: none when it is absent or its
    // expiry is now or past.
    std::optional<SharedNote> liveLink() const;
    // "Never expires." or "Expires <medium date>, <short time>." in the
    // user's locale and time zone.
    static QString expiryLine(const SharedNote& link);

    void publish();
    void unpublish();
    // Puts the link on the clipboard as plain text and shows "Copied" for 2 s.
    void copy(const QString& url);

    Ttl ttl() const { return ttl_; }
    bool isWorking() const { return isWorking_; }
    const std::optional<QString>& error() const { return error_; }
    bool didCopy() const { return didCopy_; }

    // The parts, for tests and the screenshots.
    QLabel* descriptionLabel() const { return description_; }
    QWidget* publishedSection() const { return published_; }
    QWidget* expiryPicker() const { return picker_; }
    QRadioButton* lifetimeChoice(Ttl ttl) const;
    QLabel* urlLabel() const;
    QPushButton* copyButton() const { return copy_; }
    QLabel* footnoteLabel() const { return footnote_; }
    QLabel* signInLabel() const { return signIn_; }
    QLabel* errorLabel() const { return errorLine_; }
    QPushButton* unpublishButton() const { return unpublish_; }
    QWidget* busyIndicator() const;
    QPushButton* cancelButton() const { return cancel_; }
    QPushButton* createButton() const { return create_; }
    QPushButton* doneButton() const { return done_; }

public Q_SLOTS:
    // Escape and the window's close button: the same as Cancel or Done.
    void reject() override;

protected:
    void changeEvent(QEvent* event) override;

private:
    void run(std::function<QCoro::Task<>()> action);
    QCoro::Task<> runAction(std::function<QCoro::Task<>()> action);
    static QCoro::Task<> publishAndCopy(std::function<QCoro::Task<SharedNote>(Ttl)> onPublish, Ttl ttl,
                                        QPointer<ShareLinkSheet> sheet);
    void refresh();
    void applyLook();

    Inputs inputs_;
    core::Clock* clock_;
    Ttl ttl_ = Ttl::forever;
    bool isWorking_ = false;
    std::optional<QString> error_;
    bool didCopy_ = false;
    bool finished_ = false;
    std::optional<std::uint64_t> expiryTimer_;

    QLabel* title_;
    QLabel* description_;
    QWidget* published_;
    ShareLinkUrlLabel* url_;
    QPushButton* copy_;
    QLabel* footnote_;
    QWidget* picker_;
    QButtonGroup* choices_;
    QLabel* signIn_;
    QLabel* errorLine_;
    QPushButton* unpublish_;
    ui::common::BusyIndicator* busy_;
    QPushButton* cancel_;
    QPushButton* create_;
    QPushButton* done_;
};

}  // namespace ui::main
