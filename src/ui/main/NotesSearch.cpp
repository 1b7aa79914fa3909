#include "ui/main/NotesSearch.h"

#include "app/AppState.h"
#include "core/SerialQueue.h"

#include <QCoreApplication>
#include <QPointer>

namespace ui::main {

NotesSearch::NotesSearch(app::AppState& state, QObject* parent)
    : QObject(parent),
      state_(state),
      worker_(std::make_unique<core::SerialQueue>(QStringLiteral("ai.quillmere.search"))),
      newest_(std::make_shared<std::atomic<std::uint64_t>>(0)) {}

NotesSearch::~NotesSearch() {
    newest_->fetch_add(1);  // whatever is queued is stale now
    worker_.reset();        // runs out what is queued, then joins
}

void NotesSearch::setQuery(const QString& query) {
    if (query == query_) return;
    query_ = query;
    run();
}

void NotesSearch::refresh() {
    if (!query_.trimmed().isEmpty()) run();
}

void NotesSearch::run() {
    const std::uint64_t generation = newest_->fetch_add(1) + 1;
    if (query_.trimmed().isEmpty()) {
        deliver({}, query_, true);
        return;
    }
    // The snapshot is taken here, on the window's thread, and let go here too:
    // the last share of a note is never dropped on the worker, so the window
    // may go on changing notes in place once the results are in.
    auto snapshot = std::make_shared<app::AppState::SearchSnapshot>(state_.searchSnapshot(false));
    const QString query = query_;
    QPointer<NotesSearch> self(this);
    // Results reach the window only while their query is still the newest.
    const auto post = [query, generation, newest = newest_, self](app::SessionList found, bool complete) {
        QMetaObject::invokeMethod(
            qApp,
            [found = std::move(found), query, generation, newest, self, complete]() mutable {
                if (!self || newest->load() != generation) return;
                self->deliver(std::move(found), query, complete);
            },
            Qt::QueuedConnection);
    };
    worker_->async([snapshot, query, generation, newest = newest_, post]() mutable {
        const auto stale = [&] { return newest->load() != generation; };
        std::optional<app::SessionList> found;
        if (!stale())
            found = snapshot->run(query, stale, [&](app::SessionList first) { post(std::move(first), false); });
        if (found) post(std::move(*found), true);
        QMetaObject::invokeMethod(
            qApp, [snapshot = std::move(snapshot)] {}, Qt::QueuedConnection);
    });
}

void NotesSearch::deliver(app::SessionList found, const QString& query, bool complete) {
    results_ = std::move(found);
    resultsQuery_ = query;
    hasResults_ = true;
    complete_ = complete;
    Q_EMIT resultsChanged();
}

void NotesSearch::waitForWorker() {
    worker_->sync([] {});
}

}  // namespace ui::main

#include "moc_NotesSearch.cpp"  // meta-object code, compiled with this file
