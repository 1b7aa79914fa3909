#pragma once
// "Diagnostics": the developer log viewer. Shows this run's lines from the
// log ring together with earlier runs' lines, filtered by area and text.
#include "core/Date.h"
#include "core/Log.h"
#include "diagnostics/EvaluationRun.h"
#include "diagnostics/ReportDelivery.h"

#include <QUuid>
#include <QWidget>

#include <QCoroTask>

#include <functional>
#include <optional>
#include <vector>

class QComboBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QStackedWidget;
class QTimer;

namespace ui {

class LogEntryModel;

class DeveloperLogView : public QWidget {
    Q_OBJECT
public:
    using Entry = core::LogStore::Entry;
    // Reads earlier runs' lines; runs on a worker thread.
    using HistoryLoader = std::function<std::vector<Entry>(core::Date now, core::Date processStart)>;

    explicit DeveloperLogView(QWidget* parent = nullptr);
    DeveloperLogView(HistoryLoader loader, core::LogStore& store, QWidget* parent = nullptr);
    ~DeveloperLogView() override;

    void refresh();
    void loadHistory();
    QString exportVisible() const;
    std::vector<Entry> visible() const;
    QString emptyDetail() const;

    // View state, readable for tests.
    const std::vector<Entry>& entries() const { return entries_; }
    const QStringList& areas() const { return areas_; }
    std::optional<QString> selectedArea() const { return selectedArea_; }
    QString query() const { return query_; }
    bool copied() const { return copied_; }
    void setSelectedArea(std::optional<QString> area);
    void setQuery(const QString& query);
    void copyVisible();
    void clear();

    // The developer tools. The chat and attribution evaluations write their
    // reports to the Desktop, else to the clipboard; without a source the
    // attribution button is disabled and the chat button says so when pressed.
    using WarmUp = std::function<QCoro::Task<QString>()>;
    void setChatEval(diagnostics::EvaluationSource source);
    void setAttributionEval(diagnostics::EvaluationSource source);
    void setSpeechWarmUp(WarmUp warmUp);
    void setReportDelivery(diagnostics::ReportDelivery delivery);
    // How long an outcome stays on its button: 6 s after an evaluation, 12 s after a warm-up.
    void setStatusResetDelay(int ms);
    void setWarmStatusResetDelay(int ms);
    void runChatEval();
    void runAttributionEval();
    void warmModelNow();
    bool chatEvalRunning() const { return tools_[chatTool].running; }
    std::optional<QString> chatEvalStatus() const { return tools_[chatTool].status; }
    bool attributionEvalRunning() const { return tools_[attributionTool].running; }
    std::optional<QString> attributionEvalStatus() const { return tools_[attributionTool].status; }
    bool warmRunning() const { return tools_[warmTool].running; }
    std::optional<QString> warmStatus() const { return tools_[warmTool].status; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void build();
    void applyColors();
    void updateVisible();
    void rebuildAreaPicker();
    // One button's tool: its running flag, and the status shown instead of its idle label.
    enum ToolIndex { chatTool, attributionTool, warmTool, toolCount };
    struct Tool {
        QPushButton* button = nullptr;
        QString idleLabel;
        bool running = false;
        std::optional<QString> status;
        QTimer* reset = nullptr;  // a new run of the tool stops it
    };
    void addToolButton(QHBoxLayout* row, ToolIndex index, const QString& objectName, const QString& idleLabel,
                       const QString& tip, void (DeveloperLogView::*action)());
    void startRun(ToolIndex index);
    void setToolStatus(ToolIndex index, std::optional<QString> status);
    void finishRun(ToolIndex index, const QString& status, int resetMs);
    void updateToolButtons();
    QCoro::Task<> evaluate(ToolIndex index, diagnostics::EvaluationRun run);
    QCoro::Task<> warm(WarmUp warmUp);

    HistoryLoader loader_;
    core::LogStore& store_;
    std::vector<Entry> entries_;
    QStringList areas_;
    std::optional<QString> selectedArea_;
    QString query_;
    bool copied_ = false;
    std::vector<Entry> history_;
    QUuid historyLoad_ = QUuid::createUuid();
    diagnostics::EvaluationSource chatSource_;
    diagnostics::EvaluationSource attributionSource_;
    WarmUp warmUp_;
    diagnostics::ReportDelivery delivery_;
    int statusResetMs_ = 6000;
    int warmStatusResetMs_ = 12000;
    Tool tools_[toolCount];

    QTimer* tick_ = nullptr;
    QLabel* title_ = nullptr;
    QComboBox* areaPicker_ = nullptr;
    QLineEdit* search_ = nullptr;
    QLabel* lineCount_ = nullptr;
    QPushButton* copy_ = nullptr;
    QPushButton* clear_ = nullptr;
    QStackedWidget* stack_ = nullptr;
    QLabel* emptyTitle_ = nullptr;
    QLabel* emptyDetail_ = nullptr;
    QListView* list_ = nullptr;
    LogEntryModel* model_ = nullptr;
    bool updatingPicker_ = false;
};

}  // namespace ui
