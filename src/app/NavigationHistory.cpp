/*
 * Keeps the visited pages in a list with a position in it. Between calls the position stays inside
 * the list and no two neighbours are equal: visit ignores the current page, and remove merges the
 * repeats it creates.
 */
#include "app/NavigationHistory.h"

#include <QHashFunctions>

namespace app {

QString describe(const Route& route) {
    switch (route.kind) {
    case Route::Kind::list: return QStringLiteral("list");
    case Route::Kind::note: return QStringLiteral("note(%1)").arg(route.id);
    case Route::Kind::chat: return QStringLiteral("chat");
    case Route::Kind::settings: return QStringLiteral("settings");
    case Route::Kind::developer: return QStringLiteral("developer");
    case Route::Kind::people: return QStringLiteral("people");
    case Route::Kind::person: return QStringLiteral("person(%1)").arg(route.id);
    }
    return {};
}

std::size_t qHash(const Route& route, std::size_t seed) { return qHashMulti(seed, int(route.kind), route.id); }

void NavigationHistory::visit(const Route& route) {
    if (current() == route) return;
    // With [list, A, B] at 1, visiting C drops B and gives [list, A, C] at 2.
    entries_.erase(entries_.begin() + index_ + 1, entries_.end());
    entries_.push_back(route);
    index_ = int(entries_.size()) - 1;
}

void NavigationHistory::remove(const QString& noteID) {
    bool present = false;
    for (const Route& r : entries_) present = present || r.isNote(noteID);
    if (!present) return;
    std::vector<Route> kept;
    kept.reserve(entries_.size());
    int newIndex = 0;
    for (int i = 0; i < int(entries_.size()); ++i) {
        const Route& r = entries_[std::size_t(i)];
        if (!r.isNote(noteID) && (kept.empty() || !(kept.back() == r))) kept.push_back(r);
        // Runs after the entry was kept or dropped, so a dropped current page lands on the last
        // one kept. Removing note A from [list, A, list, B] at 2 leaves [list, B] at 0.
        if (i == index_) newIndex = kept.empty() ? 0 : int(kept.size()) - 1;
    }
    // The first entry is always the list, which no removal drops.
    entries_ = std::move(kept);
    index_ = newIndex;
}

bool NavigationHistory::goBack() {
    if (!canGoBack()) return false;
    --index_;
    return true;
}

bool NavigationHistory::goForward() {
    if (!canGoForward()) return false;
    ++index_;
    return true;
}

}  // namespace app
