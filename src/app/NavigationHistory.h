#pragma once
// The main window's back-and-forward history of pages, as a browser keeps one.
// Every page change is a visit; Back and Forward only move the position; a
// deleted note is forgotten. A plain value, used on the main thread.
#include <QString>

#include <cstddef>
#include <functional>
#include <vector>

namespace app {

struct Route {
    // In this order: it is part of a route's hash.
    enum class Kind { list, note, chat, settings, developer, people, person };

    Kind kind = Kind::list;
    QString id;  // the note's or the person's identifier; empty for the others

    static Route list() { return {}; }
    static Route note(QString id) { return {Kind::note, std::move(id)}; }
    static Route chat() { return {Kind::chat, {}}; }
    static Route settings() { return {Kind::settings, {}}; }
    static Route developer() { return {Kind::developer, {}}; }
    static Route people() { return {Kind::people, {}}; }
    static Route person(QString id) { return {Kind::person, std::move(id)}; }

    bool isNote(const QString& noteID) const { return kind == Kind::note && id == noteID; }
    friend bool operator==(const Route&, const Route&) = default;
};

// "note(A)", "list", … for logs and test messages.
QString describe(const Route& route);
std::size_t qHash(const Route& route, std::size_t seed = 0);

class NavigationHistory {
public:
    using Route = app::Route;

    // [list] at 0.
    NavigationHistory() = default;

    const std::vector<Route>& entries() const { return entries_; }
    int index() const { return index_; }
    const Route& current() const { return entries_[std::size_t(index_)]; }

    // Goes to `route`: unless it is the current one, the forward entries are
    // dropped and it is appended.
    void visit(const Route& route);
    // Forgets every visit of the note; neighbours that become equal merge, and
    // the current page becomes the nearest kept entry at or before it.
    void remove(const QString& noteID);

    bool canGoBack() const { return index_ > 0; }
    bool canGoForward() const { return index_ < int(entries_.size()) - 1; }
    // Whether it moved.
    bool goBack();
    bool goForward();

    friend bool operator==(const NavigationHistory&, const NavigationHistory&) = default;

private:
    std::vector<Route> entries_{Route::list()};
    int index_ = 0;
};

}  // namespace app
