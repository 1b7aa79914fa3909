/*
 * Delivers named notifications to the handlers subscribed under that name, through one entry list
 * guarded by a mutex. The list and the subscriber's token share ownership of an entry, so ending
 * the token takes it off the list while a delivery under way can still hold it. A post delivers at
 * once or queues itself to the application's thread. The bus helpers at the end map channels to
 * names and use the same subscribe and post.
 */
#include "markdown/EditorNotificationCenter.h"

#include <QCoreApplication>
#include <QThread>

#include <atomic>

namespace markdown {

struct EditorNotificationCenter::Token::Entry {
    EditorNotificationCenter* center = nullptr;
    QString name;
    Handler handler;
    // Atomic because reset() clears it without the lock while deliver() may be reading it.
    std::atomic<bool> active{true};
};

// The subscription held so far ends before the other is taken over; the self check keeps a
// self-move from ending it.
EditorNotificationCenter::Token& EditorNotificationCenter::Token::operator=(Token&& other) noexcept {
    if (this != &other) {
        reset();
        entry_ = std::move(other.entry_);
    }
    return *this;
}

void EditorNotificationCenter::Token::reset() {
    if (!entry_) return;
    // Cleared first: a delivery already under way skips it from here on.
    entry_->active = false;
    entry_->center->remove(entry_.get());
    entry_.reset();
}

EditorNotificationCenter& EditorNotificationCenter::shared() {
    static EditorNotificationCenter center;
    return center;
}

void EditorNotificationCenter::post(const QString& name, const QVariantMap& info) {
    if (name.isEmpty()) return;
    QCoreApplication* app = QCoreApplication::instance();
    // With no application object, the handlers run on the calling thread.
    if (app && QThread::currentThread() != app->thread()) {
        QMetaObject::invokeMethod(
            app, [this, name, info] { deliver(name, info); }, Qt::QueuedConnection);
        return;
    }
    deliver(name, info);
}

EditorNotificationCenter::Token EditorNotificationCenter::subscribe(const QString& name, Handler handler) {
    if (name.isEmpty() || !handler) return Token();
    auto entry = std::make_shared<Token::Entry>();
    entry->center = this;
    entry->name = name;
    entry->handler = std::move(handler);
    {
        std::lock_guard guard(lock_);
        entries_.push_back(entry);
    }
    return Token(std::move(entry));
}

qsizetype EditorNotificationCenter::subscriberCount(const QString& name) const {
    std::lock_guard guard(lock_);
    qsizetype n = 0;
    for (const auto& e : entries_)
        if (e->name == name) ++n;
    return n;
}

void EditorNotificationCenter::deliver(const QString& name, const QVariantMap& info) {
    // Handlers run outside the lock: they may post, subscribe or end
    // subscriptions, their own included.
    std::vector<std::shared_ptr<Token::Entry>> receivers;
    {
        std::lock_guard guard(lock_);
        for (const auto& e : entries_)
            if (e->name == name) receivers.push_back(e);
    }
    // The copied pointers keep a handler alive while it runs, even if it ends its own
    // subscription. One subscribed during this loop waits for the next post.
    for (const auto& e : receivers)
        if (e->active) e->handler(info);
}

void EditorNotificationCenter::remove(const Token::Entry* entry) {
    std::shared_ptr<Token::Entry> removed;  // released after the lock
    std::lock_guard guard(lock_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        // Matched by address, since several subscriptions can share a name.
        if (it->get() == entry) {
            removed = std::move(*it);
            entries_.erase(it);
            break;
        }
    }
}

EditorBusSubscription::EditorBusSubscription(const MarkdownEditorBus& bus, QObject* receiver, Handler handler,
                                             EditorNotificationCenter& center) {
    if (!handler) return;
    const auto shared = std::make_shared<Handler>(std::move(handler));
    const QPointer<QObject> target(receiver);
    for (MarkdownEditorBus::Channel channel : MarkdownEditorBus::allChannels()) {
        if (!MarkdownEditorBus::isHostToEditor(channel)) continue;
        const std::optional<QString>& name = bus.name(channel);
        if (!name || name->isEmpty()) continue;
        // Two channels with the same name make two subscriptions, so one post of it calls the
        // handler twice, once per channel.
        tokens_.push_back(center.subscribe(*name, [shared, target, channel](const QVariantMap& info) {
            if (target) (*shared)(channel, info);
        }));
    }
}

// True means the channel has a name and the post was made, not that anyone was subscribed.
bool postOnBus(const MarkdownEditorBus& bus, MarkdownEditorBus::Channel channel, const QVariantMap& info,
               EditorNotificationCenter& center) {
    const std::optional<QString>& name = bus.name(channel);
    if (!name || name->isEmpty()) return false;
    center.post(*name, info);
    return true;
}

}  // namespace markdown
