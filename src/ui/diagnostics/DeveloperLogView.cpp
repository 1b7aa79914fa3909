/*
 * Shows log lines in a widget with an area picker, a search field, copy and clear, and buttons for
 * three long developer runs. refresh() joins the loaded history with the store's current entries,
 * when the view is shown and then once a second until it is hidden, and updateVisible() filters
 * the result into the list. History arrives in the background and is dropped if clear() has
 * changed the load token meanwhile. The developer runs are coroutines that may outlive the view,
 * so they reach it through a QPointer and report by way of the per-tool state, from which the
 * buttons are redrawn.
 */
#include "ui/diagnostics/DeveloperLogView.h"

#include "core/Theme.h"
#include "diagnostics/LogFilter.h"
#include "diagnostics/LogHistory.h"
#include "ui/common/Divider.h"

#include <QAbstractListModel>
#include <QAction>
#include <QClipboard>
#include <QComboBox>
#include <QEvent>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <set>

namespace ui {

namespace palette = core::theme::palette;

namespace {

QFont monoFont(int pixelSize, QFont::Weight weight = QFont::Normal) {
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    f.setPixelSize(pixelSize);
    f.setWeight(weight);
    return f;
}

QFont uiFont(int pixelSize, QFont::Weight weight = QFont::Normal) {
    QFont f = QGuiApplication::font();
    f.setPixelSize(pixelSize);
    f.setWeight(weight);
    return f;
}

// Hour, minute and second in the user's locale style (no milliseconds).
QString rowTime(core::Date date) {
    // Worked out once and kept for the life of the process. The seconds go straight after the
    // minutes, so "h:mm AP" becomes "h:mm:ss AP"; a format without "mm" stays as it is.
    static const QString format = [] {
        QString f = QLocale().timeFormat(QLocale::ShortFormat);
        if (!f.contains(QLatin1String("ss"))) {
            int at = f.indexOf(QLatin1String("mm"));
            if (at >= 0) f.insert(at + 2, QLatin1String(":ss"));
        }
        return f;
    }();
    return QLocale().toString(date.toQDateTime().toLocalTime().time(), format);
}

QIcon magnifierIcon(const QColor& color) {
    QPixmap pm(20, 20);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(color, 2));
    p.drawEllipse(QRectF(3, 3, 10, 10));
    p.drawLine(QPointF(12, 12), QPointF(17, 17));
    return QIcon(pm);
}

// The list insets its rows 16 px left and right and 10 px top and bottom.
class LineListView : public QListView {
public:
    // setViewportMargins() is protected in QAbstractScrollArea, so setting the margins takes a
    // subclass.
    explicit LineListView(QWidget* parent) : QListView(parent) { setViewportMargins(16, 10, 16, 10); }
};

// A fixed width keeps messages from shifting with the length of the area name. paint() places the
// message by it and sizeHint() subtracts it, so both depend on this one value.
constexpr int kAreaColumn = 96;

// Lays out a message wrapped at word boundaries (or anywhere for long tokens),
// never truncated; returns its height.
int layoutMessage(QTextLayout& layout, int width) {
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    qreal height = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // The width has to be set before the height is read, because it decides how much text the
        // line takes. Three lines of 14 px land at 0, 14 and 28 and give a height of 42.
        line.setLineWidth(width);
        line.setPosition(QPointF(0, height));
        height += line.height();
    }
    layout.endLayout();
    // Rounded up, so that a fractional height does not cut into the last line.
    return int(std::ceil(height));
}
constexpr int kSpacing = 8;

}  // namespace

// ---- list model and row painting -------------------------------------------

class LogEntryModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;
    // Replaces the whole list with a model reset, which makes the view lay out its rows again.
    // updateVisible() therefore calls it only when the entries differ.
    void setEntries(std::vector<DeveloperLogView::Entry> entries) {
        beginResetModel();
        entries_ = std::move(entries);
        endResetModel();
    }
    const std::vector<DeveloperLogView::Entry>& entries() const { return entries_; }
    // A valid parent means a question about a row's children, and a flat list has none.
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(entries_.size()); }
    // Serves the message alone. RowDelegate reads time, area and level directly from entries(),
    // using the same row number.
    QVariant data(const QModelIndex& index, int role) const override {
        if (role == Qt::DisplayRole && index.row() < int(entries_.size())) return entries_[size_t(index.row())].message;
        return {};
    }

private:
    std::vector<DeveloperLogView::Entry> entries_;
};

namespace {

// Draws a row as time, area and wrapped message. The message decides the row's height, so a change
// to the fonts or columns in paint() has to be carried over to sizeHint(), including the heavier
// weight of errors, which can wrap sooner.
class RowDelegate : public QStyledItemDelegate {
public:
    RowDelegate(LogEntryModel* model, QObject* parent) : QStyledItemDelegate(parent), model_(model) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const auto& e = model_->entries()[size_t(index.row())];
        QRect r = option.rect;
        const QString time = rowTime(e.date);
        const QFont timeFont = monoFont(10);
        const int timeWidth = QFontMetrics(timeFont).horizontalAdvance(time);
        // The view uses one painter for many rows, so the font and pen set here are put back at
        // the end.
        painter->save();
        painter->setFont(timeFont);
        painter->setPen(palette::mutedText.resolve());
        painter->drawText(QRect(r.left(), r.top(), timeWidth, r.height()), Qt::AlignLeft | Qt::AlignTop, time);
        painter->setFont(monoFont(10, QFont::Medium));
        painter->setPen(palette::accent.resolve());
        const int areaLeft = r.left() + timeWidth + kSpacing;
        painter->drawText(QRect(areaLeft, r.top(), kAreaColumn, r.height()), Qt::AlignLeft | Qt::AlignTop, e.area);
        const bool isError = e.level == core::LogLevel::error;
        painter->setPen(isError ? palette::error.resolve() : palette::text.resolve());
        const int messageLeft = areaLeft + kAreaColumn + kSpacing;
        QTextLayout layout(e.message, monoFont(11, isError ? QFont::Medium : QFont::Normal));
        // The lower bound keeps the layout width positive when the view is narrower than the time
        // and area columns.
        layoutMessage(layout, std::max(10, r.right() - messageLeft));
        layout.draw(painter, QPointF(messageLeft, r.top()));
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const auto& e = model_->entries()[size_t(index.row())];
        const int timeWidth = QFontMetrics(monoFont(10)).horizontalAdvance(rowTime(e.date));
        // Without a usable rectangle in the option, 600 px is assumed. With a time 50 px wide, the
        // message then gets 600 - 50 - 96 - 16 = 438 px.
        const int width = std::max(100, option.rect.width() > 0 ? option.rect.width() : 600);
        const int messageWidth = std::max(10, width - timeWidth - kAreaColumn - 2 * kSpacing);
        const bool isError = e.level == core::LogLevel::error;
        QTextLayout layout(e.message, monoFont(11, isError ? QFont::Medium : QFont::Normal));
        const int height = layoutMessage(layout, messageWidth);
        // A row is at least as tall as a line of the time font, whatever the message needs, with 2
        // px added.
        return QSize(width, std::max(height, QFontMetrics(monoFont(10)).height()) + 2);
    }

private:
    LogEntryModel* model_;
};

}  // namespace

// ---- the view ----------------------------------------------------------------

DeveloperLogView::DeveloperLogView(QWidget* parent)
    : DeveloperLogView(&diagnostics::LogHistory::entriesBeforeThisProcess, core::LogStore::shared(), parent) {}

DeveloperLogView::DeveloperLogView(HistoryLoader loader, core::LogStore& store, QWidget* parent)
    : QWidget(parent),
      loader_(std::move(loader)),
      store_(store) {
    setObjectName(QStringLiteral("developerLog"));
    setWindowTitle(QStringLiteral("Diagnostics"));
    build();
    // Created stopped: showEvent() starts it and hideEvent() stops it, so the store is not polled
    // while the view is hidden.
    tick_ = new QTimer(this);
    tick_->setInterval(1000);
    connect(tick_, &QTimer::timeout, this, &DeveloperLogView::refresh);
}

DeveloperLogView::~DeveloperLogView() = default;

// Creates the child widgets and connects them. The order of the addWidget() calls is the order on
// screen, and in the stack it also sets the page numbers that updateVisible() uses.
void DeveloperLogView::build() {
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    auto* header = new QWidget(this);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(16, 12, 16, 12);
    row->setSpacing(10);

    title_ = new QLabel(QStringLiteral("Diagnostics"), header);
    title_->setFont(uiFont(15, QFont::DemiBold));
    row->addWidget(title_);

    areaPicker_ = new QComboBox(header);
    areaPicker_->setObjectName(QStringLiteral("areaPicker"));
    areaPicker_->setMaximumWidth(180);
    areaPicker_->setAccessibleName(QStringLiteral("Area"));
    connect(areaPicker_, &QComboBox::currentIndexChanged, this, [this](int index) {
        // rebuildAreaPicker() changes the index too, and the signal does not tell that from a
        // user's choice. Without the flag, its clear() would move the index to -1 and drop the
        // selected area.
        if (updatingPicker_) return;
        // Index 0 is "All areas" and -1 means no item; both stand for no area filter.
        setSelectedArea(index <= 0 ? std::nullopt : std::optional<QString>(areaPicker_->itemText(index)));
    });
    row->addWidget(areaPicker_);

    search_ = new QLineEdit(header);
    search_->setObjectName(QStringLiteral("search"));
    search_->setPlaceholderText(QStringLiteral("Search"));
    search_->setFont(uiFont(11));
    search_->setClearButtonEnabled(true);  // shown only while there is text
    search_->setMinimumWidth(140);         // the tools beside it would squeeze it to nothing
    search_->setMaximumWidth(220);
    search_->addAction(magnifierIcon(palette::mutedText.resolve()), QLineEdit::LeadingPosition);
    connect(search_, &QLineEdit::textChanged, this, &DeveloperLogView::setQuery);
    row->addWidget(search_);

    row->addStretch(1);

    lineCount_ = new QLabel(header);
    lineCount_->setObjectName(QStringLiteral("lineCount"));
    lineCount_->setFont(uiFont(11));
    row->addWidget(lineCount_);

    copy_ = new QPushButton(QStringLiteral("Copy"), header);
    copy_->setObjectName(QStringLiteral("copy"));
    connect(copy_, &QPushButton::clicked, this, &DeveloperLogView::copyVisible);
    row->addWidget(copy_);

    addToolButton(
        row, chatTool, QStringLiteral("chatEval"), QStringLiteral("Run chat eval"),
        QStringLiteral("Ask ten questions and write the answers to the Desktop with what each was built from"),
        &DeveloperLogView::runChatEval);
    addToolButton(row, attributionTool, QStringLiteral("attributionEval"), QStringLiteral("Run attribution eval"),
                  QStringLiteral("Re-run speaker naming on recent notes without saving, score it "
                                 "against the names you confirmed, and write the report to the Desktop"),
                  &DeveloperLogView::runAttributionEval);
    addToolButton(row, warmTool, QStringLiteral("warmSpeechModel"), QStringLiteral("Warm speech model now"),
                  QStringLiteral("Load the speech model with no inference, the way the hourly warm-up does, "
                                 "and report how long it took"),
                  &DeveloperLogView::warmModelNow);

    clear_ = new QPushButton(QStringLiteral("Clear"), header);
    clear_->setObjectName(QStringLiteral("clear"));
    connect(clear_, &QPushButton::clicked, this, &DeveloperLogView::clear);
    row->addWidget(clear_);
    root->addWidget(header);

    root->addWidget(new ui::common::Divider(this));

    stack_ = new QStackedWidget(this);
    auto* empty = new QWidget(stack_);
    auto* emptyLayout = new QVBoxLayout(empty);
    emptyLayout->setSpacing(6);
    emptyLayout->addStretch(1);
    emptyTitle_ = new QLabel(QStringLiteral("Nothing logged yet"), empty);
    emptyTitle_->setObjectName(QStringLiteral("emptyTitle"));
    emptyTitle_->setFont(uiFont(13, QFont::Medium));
    emptyTitle_->setAlignment(Qt::AlignCenter);
    emptyDetail_ = new QLabel(empty);
    emptyDetail_->setObjectName(QStringLiteral("emptyDetail"));
    emptyDetail_->setFont(uiFont(11));
    emptyDetail_->setAlignment(Qt::AlignCenter);
    emptyDetail_->setWordWrap(true);
    emptyLayout->addWidget(emptyTitle_);
    emptyLayout->addWidget(emptyDetail_);
    emptyLayout->addStretch(1);
    // This must be added first: updateVisible() selects page 0 for the empty message and page 1
    // for the list.
    stack_->addWidget(empty);

    list_ = new LineListView(stack_);
    list_->setObjectName(QStringLiteral("lines"));
    // Neither setModel() nor setItemDelegate() takes ownership, so model and delegate are given
    // the list as parent, which deletes them with it.
    model_ = new LogEntryModel(list_);
    list_->setModel(model_);
    list_->setItemDelegate(new RowDelegate(model_, list_));
    // Wrapped messages make rows of different heights, so scrolling by whole rows would jump. It
    // also makes the scroll value that updateVisible() saves a pixel offset.
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Row heights depend on the width through wrapping, so the rows have to be laid out again when
    // the list is resized.
    list_->setResizeMode(QListView::Adjust);
    list_->setSpacing(1);  // 2 px between rows
    list_->setFrameShape(QFrame::NoFrame);
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    list_->setWordWrap(true);
    stack_->addWidget(list_);
    root->addWidget(stack_, 1);

    // These three come last because they use the widgets made above: the labels, the search field,
    // the list with its model, the stack and the tool buttons.
    applyColors();
    updateVisible();
    updateToolButtons();
}

// Resolves the theme colours to fixed values, which is why changeEvent() has to run it again when
// the application palette changes. In here palette() is the widget's own method, while palette::
// names the namespace alias, since a name before the scope operator is not looked up as a
// function.
void DeveloperLogView::applyColors() {
    QPalette pal = palette();
    pal.setColor(QPalette::Window, palette::background.resolve());
    pal.setColor(QPalette::Base, palette::background.resolve());
    pal.setColor(QPalette::WindowText, palette::text.resolve());
    pal.setColor(QPalette::Text, palette::text.resolve());
    setPalette(pal);
    // A plain QWidget inside another one fills itself with its Window colour only when this is on.
    setAutoFillBackground(true);
    auto setText = [](QWidget* w, const core::theme::DynamicColor& c) {
        QPalette p = w->palette();
        p.setColor(QPalette::WindowText, c.resolve());
        w->setPalette(p);
    };
    setText(title_, palette::text);
    setText(lineCount_, palette::mutedText);
    setText(emptyTitle_, palette::text);
    setText(emptyDetail_, palette::mutedText);
    // name() gives the colour as #rrggbb, so an alpha value would not reach the style sheet.
    search_->setStyleSheet(
        QStringLiteral("QLineEdit { background: %1; border: 1px solid %2; border-radius: 6px; padding: 4px 7px; }")
            .arg(palette::surface.resolve().name(), palette::border.resolve().name()));
}

void DeveloperLogView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // A palette change can arrive while the widgets are still being made. build() creates the list
    // after the labels and the search field, so once list_ is set, everything applyColors()
    // touches exists.
    if (event->type() == QEvent::ApplicationPaletteChange && list_) applyColors();
}

void DeveloperLogView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The store's lines are shown at once; the older ones join them when the background load calls
    // refresh() again.
    refresh();
    loadHistory();
    tick_->start();
}

void DeveloperLogView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    tick_->stop();
}

void DeveloperLogView::refresh() {
    std::vector<Entry> snapshot = store_.entries();
    std::vector<Entry> all;
    all.reserve(history_.size() + snapshot.size());
    // History goes in front of the store's entries and nothing is sorted here. It is copied,
    // because the next refresh needs it again, while the snapshot is ours to move from.
    all.insert(all.end(), history_.begin(), history_.end());
    all.insert(all.end(), std::make_move_iterator(snapshot.begin()), std::make_move_iterator(snapshot.end()));
    entries_ = std::move(all);

    std::set<QString> tags;  // QString orders by code unit, so "dump" sorts after capitalised tags
    for (const Entry& e : entries_) tags.insert(e.area);
    areas_ = QStringList(tags.begin(), tags.end());
    // A selected area can lose its last line, for instance through clear(). The filter then falls
    // back to all areas, so it does not name something the picker no longer offers.
    if (selectedArea_ && !areas_.contains(*selectedArea_)) selectedArea_.reset();
    rebuildAreaPicker();
    updateVisible();
}

void DeveloperLogView::rebuildAreaPicker() {
    updatingPicker_ = true;
    QStringList items{QStringLiteral("All areas")};
    items += areas_;
    QStringList current;
    for (int i = 0; i < areaPicker_->count(); ++i) current << areaPicker_->itemText(i);
    // Refilled only when the areas have changed, so an ordinary tick leaves the combo box's items
    // alone.
    if (current != items) {
        areaPicker_->clear();
        areaPicker_->addItems(items);
    }
    // The added 1 skips "All areas". With the areas Audio and Chat and Chat selected, indexOf()
    // gives 1 and the picker goes to index 2.
    areaPicker_->setCurrentIndex(selectedArea_ ? int(areas_.indexOf(*selectedArea_)) + 1 : 0);
    updatingPicker_ = false;
}

void DeveloperLogView::loadHistory() {
    // Remembers which load this is. clear() puts a new id in historyLoad_, so a result asked for
    // before it is recognised as stale and does not bring the cleared lines back.
    const QUuid token = historyLoad_;
    diagnostics::LogHistory::loadInBackground(loader_, core::Date::now(), store_.started(), this,
                                              [this, token](std::vector<Entry> result) {
                                                  if (historyLoad_ != token) return;  // a Clear happened meanwhile
                                                  // Assigned rather than appended: the history is
                                                  // loaded again on each show, and appending would
                                                  // repeat its lines.
                                                  history_ = std::move(result);
                                                  refresh();
                                              });
}

std::vector<DeveloperLogView::Entry> DeveloperLogView::visible() const {
    return diagnostics::LogFilter::apply(entries_, selectedArea_, query_);
}

QString DeveloperLogView::exportVisible() const {
    QStringList lines;
    // Unlike the rows on screen, copied lines carry milliseconds and a fixed 24-hour format, as in
    // "14:03:07.250  [Audio] Started". The filter runs again here, so the text follows the current
    // area and query.
    for (const Entry& e : visible())
        lines << e.date.toQDateTime().toLocalTime().toString(QStringLiteral("HH:mm:ss.zzz")) + QStringLiteral("  [") +
                     e.area + QStringLiteral("] ") + e.message;
    return lines.join(QLatin1Char('\n'));
}

QString DeveloperLogView::emptyDetail() const {
    // The query takes precedence: with both a query and an area set, the message names the query
    // alone.
    if (!query_.isEmpty()) return QStringLiteral("No lines match \u201c") + query_ + QStringLiteral("\u201d.");
    if (selectedArea_) return QStringLiteral("Nothing from ") + *selectedArea_ + QStringLiteral(" yet.");
    return QStringLiteral("Lines appear here as the app detects meetings, captures audio and transcribes.");
}

void DeveloperLogView::setSelectedArea(std::optional<QString> area) {
    // An area that no entry has is treated as no filter, which also keeps indexOf() in
    // rebuildAreaPicker() from failing on it.
    if (area && !areas_.contains(*area)) area.reset();
    selectedArea_ = std::move(area);
    rebuildAreaPicker();
    updateVisible();
}

void DeveloperLogView::setQuery(const QString& query) {
    // Ends the loop between field and view. setText() below emits textChanged, which calls this
    // method again; query_ already holds the new text by then, so the inner call returns here.
    if (query_ == query) return;
    query_ = query;
    if (search_->text() != query) search_->setText(query);
    updateVisible();
}

void DeveloperLogView::updateVisible() {
    std::vector<Entry> lines = visible();
    // Taken before the lines are moved into the model, because the choice of page at the end still
    // needs it.
    const int count = int(lines.size());
    lineCount_->setText(QString::number(count) + (count == 1 ? QStringLiteral(" line") : QStringLiteral(" lines")));
    copy_->setEnabled(count > 0);
    copy_->setText(copied_ ? QStringLiteral("Copied") : QStringLiteral("Copy"));
    emptyDetail_->setText(emptyDetail());
    // Keep the reader's place: the list does not follow new lines by itself.
    const int scroll = list_->verticalScrollBar()->value();
    // Entries are compared by id and order, not by content. When a tick brings nothing new the
    // model is left alone, which avoids laying out the messages again each second.
    bool same = lines.size() == model_->entries().size() &&
                std::equal(lines.begin(), lines.end(), model_->entries().begin(),
                           [](const Entry& a, const Entry& b) { return a.id == b.id; });
    if (!same) {
        model_->setEntries(std::move(lines));
        list_->verticalScrollBar()->setValue(scroll);
    }
    stack_->setCurrentIndex(count == 0 ? 0 : 1);
}

void DeveloperLogView::copyVisible() {
    QGuiApplication::clipboard()->clear();
    QGuiApplication::clipboard()->setText(exportVisible());
    // The button's label follows this flag instead of being set here, since updateVisible()
    // rewrites it on each tick and would wipe out a label set directly.
    copied_ = true;
    updateVisible();
    QPointer<DeveloperLogView> self(this);
    QTimer::singleShot(1500, this, [self] {
        if (!self) return;
        self->copied_ = false;
        self->updateVisible();
    });
}

// ---- developer evaluations -----------------------------------------------------

void DeveloperLogView::addToolButton(QHBoxLayout* row, ToolIndex index, const QString& objectName,
                                     const QString& idleLabel, const QString& tip, void (DeveloperLogView::*action)()) {
    Tool& tool = tools_[index];
    tool.idleLabel = idleLabel;
    tool.button = new QPushButton(idleLabel, row->parentWidget());
    tool.button->setObjectName(objectName);
    tool.button->setToolTip(tip);
    connect(tool.button, &QPushButton::clicked, this, action);
    row->addWidget(tool.button);
    tool.reset = new QTimer(this);
    tool.reset->setSingleShot(true);
    connect(tool.reset, &QTimer::timeout, this, [this, index] { setToolStatus(index, std::nullopt); });
}

void DeveloperLogView::setChatEval(diagnostics::EvaluationSource source) {
    chatSource_ = std::move(source);
    updateToolButtons();
}

void DeveloperLogView::setAttributionEval(diagnostics::EvaluationSource source) {
    attributionSource_ = std::move(source);
    updateToolButtons();
}

void DeveloperLogView::setSpeechWarmUp(WarmUp warmUp) {
    warmUp_ = std::move(warmUp);
    updateToolButtons();
}

void DeveloperLogView::setReportDelivery(diagnostics::ReportDelivery delivery) { delivery_ = std::move(delivery); }

void DeveloperLogView::setStatusResetDelay(int ms) { statusResetMs_ = ms; }

void DeveloperLogView::setWarmStatusResetDelay(int ms) { warmStatusResetMs_ = ms; }

// Derives the buttons from the tools' state: a status, if there is one, replaces the idle label,
// and a running tool is disabled. The attribution check has to follow the loop, which would
// otherwise enable that button again.
void DeveloperLogView::updateToolButtons() {
    for (const Tool& tool : tools_) {
        tool.button->setText(tool.status.value_or(tool.idleLabel));
        tool.button->setEnabled(!tool.running);
    }
    // Without an ask function there is nothing to re-run the naming with.
    if (!attributionSource_) tools_[attributionTool].button->setEnabled(false);
}

void DeveloperLogView::setToolStatus(ToolIndex index, std::optional<QString> status) {
    tools_[index].status = std::move(status);
    updateToolButtons();
}

void DeveloperLogView::startRun(ToolIndex index) {
    Tool& tool = tools_[index];
    // The last run's pending reset would blank this run's status.
    tool.reset->stop();
    tool.running = true;
    updateToolButtons();
}

void DeveloperLogView::finishRun(ToolIndex index, const QString& status, int resetMs) {
    Tool& tool = tools_[index];
    // Cleared before setToolStatus(), which redraws the buttons; the other way round, the button
    // would stay disabled.
    tool.running = false;
    setToolStatus(index, status);
    tool.reset->start(resetMs);
}

void DeveloperLogView::runChatEval() {
    // A second run of the same tool would share its status and reset timer with the first, so it
    // is refused.
    if (tools_[chatTool].running) return;
    // The source is asked anew for each run. An unset source and one that returns no run end the
    // same way, with the status below and the tool not marked as running.
    std::optional<diagnostics::EvaluationRun> run = chatSource_ ? chatSource_() : std::nullopt;
    if (!run) {
        setToolStatus(chatTool, QStringLiteral("Chat unavailable"));
        return;
    }
    startRun(chatTool);
    evaluate(chatTool, std::move(*run));
}

void DeveloperLogView::runAttributionEval() {
    if (tools_[attributionTool].running) return;
    std::optional<diagnostics::EvaluationRun> run = attributionSource_ ? attributionSource_() : std::nullopt;
    if (!run) {
        setToolStatus(attributionTool, QStringLiteral("Attribution unavailable"));
        return;
    }
    startRun(attributionTool);
    evaluate(attributionTool, std::move(*run));
}

// Runs the steps one after another, then builds and delivers the report. The run is taken by value
// so that it lives in the coroutine's frame; the caller returns at the first suspension and its
// own copy is gone by then.
QCoro::Task<> DeveloperLogView::evaluate(ToolIndex index, diagnostics::EvaluationRun run) {
    // The run goes to its end even if the window closes meanwhile; only the
    // status then has nowhere to go.
    QPointer<DeveloperLogView> self(this);
    // Copied before the first co_await, because the view and its members may no longer exist when
    // delivery is due.
    const diagnostics::ReportDelivery delivery = delivery_;
    const bool chat = index == chatTool;
    for (int i = 0; i < run.count; ++i) {
        const QString progress = chat ? QStringLiteral("Asking %1/%2\u2026") : QStringLiteral("Naming %1/%2\u2026");
        // Checked on each round, since the view can go away during any step. Steps count from 0
        // and the label from 1, so step 0 of 10 reads "Asking 1/10…".
        if (self) self->setToolStatus(index, progress.arg(i + 1).arg(run.count));
        co_await run.step(i);
    }
    const QString report = run.report(core::Date::now());
    // The text that deliver() returns becomes the button's status until the reset timer clears it.
    const QString status = delivery.deliver(
        report, chat ? QStringLiteral("quillmere-chat-eval-") : QStringLiteral("quillmere-attribution-eval-"),
        core::Date::now(), chat ? core::Log::chat() : core::Log::summary());
    if (self) self->finishRun(index, status, self->statusResetMs_);
}

void DeveloperLogView::warmModelNow() {
    if (tools_[warmTool].running) return;
    startRun(warmTool);
    setToolStatus(warmTool, QStringLiteral("Warming\u2026"));
    warm(warmUp_);
}

// Takes the function by value, so that waiting for it does not depend on the view. Without one the
// coroutine never suspends and the failure text is shown at once.
QCoro::Task<> DeveloperLogView::warm(WarmUp warmUp) {
    QPointer<DeveloperLogView> self(this);
    const QString outcome = warmUp ? co_await warmUp() : QStringLiteral("Warm failed: no speech model");
    if (self) self->finishRun(warmTool, outcome, self->warmStatusResetMs_);
}

void DeveloperLogView::clear() {
    store_.clear();
    history_.clear();
    // Together with the emptied history this has to come before refresh(): loads still under way
    // now carry an old id, and the lists are rebuilt without the former lines.
    historyLoad_ = QUuid::createUuid();
    refresh();
}

}  // namespace ui

#include "moc_DeveloperLogView.cpp"  // meta-object code, compiled with this file
