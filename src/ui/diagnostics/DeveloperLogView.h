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

    // The speaker-attribution evaluation: without a source its button is
    // disabled. The report goes to the Desktop, else to the clipboard.
    void setAttributionEval(diagnostics::EvaluationSource source);
    void setReportDelivery(diagnostics::ReportDelivery delivery);
    void setStatusResetDelay(int ms);
    void runAttributionEval();
    bool attributionEvalRunning() const { return attributionEvalRunning_; }
    std::optional<QString> attributionEvalStatus() const { return attributionEvalStatus_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void build();
    void applyColors();
    void updateVisible();
    void rebuildAreaPicker();
    QCoro::Task<> attributionEval(diagnostics::EvaluationRun run);
    void setAttributionEvalStatus(std::optional<QString> status);
    void updateToolButtons();

    HistoryLoader loader_;
    core::LogStore& store_;
    std::vector<Entry> entries_;
    QStringList areas_;
    std::optional<QString> selectedArea_;
    QString query_;
    bool copied_ = false;
    std::vector<Entry> history_;
    QUuid historyLoad_ = QUuid::createUuid();
    diagnostics::EvaluationSource attributionSource_;
    diagnostics::ReportDelivery delivery_;
    int statusResetMs_ = 6000;
    bool attributionEvalRunning_ = false;
    std::optional<QString> attributionEvalStatus_;

    QTimer* tick_ = nullptr;
    QLabel* title_ = nullptr;
    QComboBox* areaPicker_ = nullptr;
    QLineEdit* search_ = nullptr;
    QLabel* lineCount_ = nullptr;
    QPushButton* copy_ = nullptr;
    QPushButton* attributionEval_ = nullptr;
    QPushButton* clear_ = nullptr;
    QWidget* divider_ = nullptr;
    QStackedWidget* stack_ = nullptr;
    QLabel* emptyTitle_ = nullptr;
    QLabel* emptyDetail_ = nullptr;
    QListView* list_ = nullptr;
    LogEntryModel* model_ = nullptr;
    bool updatingPicker_ = false;
};

}  // namespace ui
