#pragma once
// The process's one notification centre for editors and their hosts: named
// notifications with a QVariantMap payload. Delivery is synchronous on the
// main thread, in subscription order; a post from another thread is queued
// to the main thread. A subscription lasts as long as its token.
#include "markdown/MarkdownEditorBus.h"

#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class QObject;

namespace markdown {

class EditorNotificationCenter {
public:
    using Handler = std::function<void(const QVariantMap& info)>;

    // Ends its subscription when destroyed; move-only.
    class Token {
    public:
        Token() = default;
        Token(Token&& other) noexcept = default;
        Token& operator=(Token&& other) noexcept;
        Token(const Token&) = delete;
        Token& operator=(const Token&) = delete;
        ~Token() { reset(); }

        bool isActive() const { return entry_ != nullptr; }
        void reset();

    private:
        friend class EditorNotificationCenter;
        struct Entry;
        explicit Token(std::shared_ptr<Entry> entry) : entry_(std::move(entry)) {}
        std::shared_ptr<Entry> entry_;
    };

    // The process's centre, made on first use.
    static EditorNotificationCenter& shared();

    EditorNotificationCenter() = default;
    EditorNotificationCenter(const EditorNotificationCenter&) = delete;
    EditorNotificationCenter& operator=(const EditorNotificationCenter&) = delete;

    // Calls every handler of `name` subscribed at the time of delivery, in
    // subscription order. From another thread than the application's, the
    // delivery is queued to it.
    void post(const QString& name, const QVariantMap& info = {});
    // An empty name is never delivered: the token it gives is inactive.
    [[nodiscard]] Token subscribe(const QString& name, Handler handler);

    // How many subscriptions are active for `name` (tests and diagnostics).
    qsizetype subscriberCount(const QString& name) const;

private:
    void deliver(const QString& name, const QVariantMap& info);
    void remove(const Token::Entry* entry);

    mutable std::mutex lock_;
    std::vector<std::shared_ptr<Token::Entry>> entries_;  // in subscription order
};

// An editor's observers of its bus: one subscription per present
// host-to-editor name, calling `handler` with the channel and the payload
// while `receiver` lives. Replacing or destroying it ends them all. The
// first-responder and in-window conditions are the editor's own.
class EditorBusSubscription {
public:
    using Handler = std::function<void(MarkdownEditorBus::Channel channel, const QVariantMap& info)>;

    EditorBusSubscription() = default;
    EditorBusSubscription(const MarkdownEditorBus& bus, QObject* receiver, Handler handler,
                          EditorNotificationCenter& center = EditorNotificationCenter::shared());
    EditorBusSubscription(EditorBusSubscription&&) noexcept = default;
    EditorBusSubscription& operator=(EditorBusSubscription&&) noexcept = default;

    // How many names it observes.
    qsizetype size() const { return qsizetype(tokens_.size()); }

private:
    std::vector<EditorNotificationCenter::Token> tokens_;
};

// Posts `channel`'s name with `info` when the bus has one; false when absent.
bool postOnBus(const MarkdownEditorBus& bus, MarkdownEditorBus::Channel channel, const QVariantMap& info = {},
               EditorNotificationCenter& center = EditorNotificationCenter::shared());

}  // namespace markdown
