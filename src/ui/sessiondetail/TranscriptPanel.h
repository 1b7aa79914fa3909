#pragma once
// The transcript panel's content above its footer: the 44 px header (find,
// developer diagnostics, sound settings and stats, copy, hide) and the list of
// the transcript as bubbles. The display lines are worked out here: the
// confirmed part on a worker, only when the segments or the handle change, the
// live lines on this thread; the list model gets them as a diff.
#include "core/SerialQueue.h"
#include "sessions/TranscriptFind.h"
#include "ui/sessiondetail/SessionDetailInputs.h"
#include "ui/sessiondetail/TranscriptDelegate.h"
#include "ui/sessiondetail/TranscriptLineModel.h"
#include "ui/sessiondetail/TranscriptLines.h"

#include <QCoroTask>
#include <QPointer>
#include <QSet>
#include <QUrl>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>

class QLabel;
class QLineEdit;

namespace ui::common {
class IconButton;
}

namespace ui::sessiondetail {

class SpeakerRenameForm;
class TranscriptListView;

// The find field's capsule.
class FindCapsule final : public QWidget {
public:
    explicit FindCapsule(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

class TranscriptPanel final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeaderHeight = 44;
    static constexpr int kIconSide = 30;

    TranscriptPanel(SessionDetailState& state, QWidget* parent = nullptr);
    ~TranscriptPanel() override;

    void setInputs(const SessionDetailInputs& inputs, double zoom);
    // Only the words heard so far changed: the live lines follow them.
    void setLiveHypotheses(const app::TrackTexts& texts, const app::TrackTimes& starts);
    // The panel opened or closed (the page's flag says which).
    void setOpen(bool open);

    void startFind();
    void endFind();
    void stepFind(int delta);
    void copyTranscript();
    void openRenameForm(int row);
    void commitSpeakerName(std::int64_t speakerId, const QString& name);

    // The current match: min(findCursor, n − 1), or −1 without matches.
    int effectiveCursor() const;
    const std::vector<sessions::TranscriptFind::Occurrence>& occurrences() const { return occurrences_; }
    // A confirmed build is queued or running.
    bool isBuilding() const { return building_; }
    // A listed note's lines are being read.
    bool isLoading() const { return !loadingID_.isEmpty(); }
    // Whether the developer icon is offered to this account.
    static bool showsDeveloperIcon(const account::AccountManager* account, const QSet<QString>& userIDs,
                                   const QSet<QString>& emails);
    static QString emptyMessage(const SessionDetailInputs& inputs);
    // The address "Learn more ›" opens: only an https address with a host.
    static std::optional<QUrl> privacyPageAddress(const QString& configured);

    std::function<void()> onHide;
    // The two statistics icons, each with itself as the anchor of its popover
    // (the page opens or closes the popover).
    std::function<void(QWidget* anchor)> onStatsClicked;
    std::function<void(QWidget* anchor)> onDevStatsClicked;
    // The transcript is on the clipboard; the page sets the tick and starts its reset.
    std::function<void()> onCopied;
    // The copy icon shows the page's tick (`didCopyTranscript`) again.
    void updateCopyTick();

    // ---- parts, for tests and the screenshots
    ui::common::IconButton* findButton() const { return findButton_; }
    ui::common::IconButton* developerButton() const { return devButton_; }
    ui::common::IconButton* statsButton() const { return statsButton_; }
    ui::common::IconButton* copyButton() const { return copyButton_; }
    ui::common::IconButton* hideButton() const { return hideButton_; }
    FindCapsule* findCapsule() const { return capsule_; }
    QLineEdit* findField() const { return field_; }
    QLabel* findCounter() const { return counter_; }
    ui::common::IconButton* previousMatch() const { return up_; }
    ui::common::IconButton* nextMatch() const { return down_; }
    ui::common::IconButton* endFindButton() const { return close_; }
    TranscriptListView* list() const { return list_; }
    TranscriptLineModel* model() const { return model_; }
    TranscriptDelegate* delegate() const { return delegate_; }
    SpeakerRenameForm* renameForm() const { return form_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Built {
        TranscriptLines::Confirmed confirmed;
        bool showLabels = false;
        // The lines the build started from, and how many of them lead these unchanged.
        TranscriptLineModel::Known known;
    };
    static QCoro::Task<> loadWhole(QPointer<TranscriptPanel> self, QString id,
                                   std::function<QCoro::Task<app::SessionSnapshot>()> load);
    void refresh();
    void requestBuild(const sessions::Session::Transcript& segments, const std::optional<QString>& handle);
    void built(int generation, std::shared_ptr<const Built> result);
    void applyLive();
    void recomputeMatches();
    void applyMarks();
    void scrollToCurrentMatch();
    void updateHeader();
    void installConsent();
    void openPrivacyPage();
    void loaded(const QString& id, app::SessionSnapshot whole);
    const sessions::Session* wholeSession() const;
    std::optional<QString> myHandle() const;

    SessionDetailState& state_;
    SessionDetailInputs inputs_;
    double zoom_ = 1;
    bool everOpened_ = false;
    bool stale_ = false;
    bool pendingLatest_ = true;
    bool copyWhenLoaded_ = false;
    QString loadingID_;
    app::SessionSnapshot loaded_;

    // The confirmed lines: built on the queue, newest request only.
    core::SerialQueue queue_{QStringLiteral("ai.quillmere.transcript-lines")};
    std::shared_ptr<std::atomic<int>> latestRequest_ = std::make_shared<std::atomic<int>>(0);
    int generation_ = 0;
    bool building_ = false;
    std::optional<sessions::Session::Transcript> requestedSegments_;
    std::optional<QString> requestedHandle_;
    std::shared_ptr<const Built> built_;
    std::vector<sessions::TranscriptFind::Occurrence> occurrences_;

    ui::common::IconButton* findButton_;
    FindCapsule* capsule_;
    QLineEdit* field_;
    QLabel* counter_;
    ui::common::IconButton* up_;
    ui::common::IconButton* down_;
    ui::common::IconButton* close_;
    ui::common::IconButton* devButton_;
    ui::common::IconButton* statsButton_;
    ui::common::IconButton* copyButton_;
    ui::common::IconButton* hideButton_;
    TranscriptLineModel* model_;
    TranscriptDelegate* delegate_;
    TranscriptListView* list_;
    SpeakerRenameForm* form_;
};

}  // namespace ui::sessiondetail
