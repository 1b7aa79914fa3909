#pragma once
// The notes search, off the window's thread: each query is matched on a worker
// over a snapshot of the stored notes (the note being recorded is not
// searched), and only the newest query's results come back. A newer query
// stops an older one at its next note. The first results come back as soon as
// they are known (what the listed notes hold in memory, then the first notes
// whose lines match), the rest as the lines are read. A change of the notes
// runs the current query again.
#include "app/StateTypes.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>

namespace app {
class AppState;
}
namespace core {
class SerialQueue;
}

namespace ui::main {

class NotesSearch final : public QObject {
    Q_OBJECT
public:
    explicit NotesSearch(app::AppState& state, QObject* parent = nullptr);
    ~NotesSearch() override;

    // The query as typed; a blank one searches nothing.
    void setQuery(const QString& query);
    const QString& query() const { return query_; }
    // The notes changed: the current query runs again.
    void refresh();

    // The newest results that came back, and the query they are for.
    const app::SessionList& results() const { return results_; }
    const QString& resultsQuery() const { return resultsQuery_; }
    // The results are those of the query as typed now.
    bool isCurrent() const { return hasResults_ && resultsQuery_ == query_; }
    // The results are all there will be for their query; until then they are
    // its first ones, in their final order.
    bool isComplete() const { return complete_; }

    // Tests: waits until the worker has run everything queued so far.
    void waitForWorker();

Q_SIGNALS:
    void resultsChanged();

private:
    void run();
    void deliver(app::SessionList found, const QString& query, bool complete);

    app::AppState& state_;
    std::unique_ptr<core::SerialQueue> worker_;
    std::shared_ptr<std::atomic<std::uint64_t>> newest_;
    QString query_;
    app::SessionList results_;
    QString resultsQuery_;
    bool hasResults_ = false;
    bool complete_ = false;
};

}  // namespace ui::main
