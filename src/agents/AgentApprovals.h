#pragma once
// The agents the user allowed on this computer, by grant: made when this
// computer's pairing sheet approves an agent, or when the user answers "Allow
// on this computer" for a grant first seen in the server's list. The mirror
// uploads only while a grant the server lists is among them; the server's
// list alone is never the user's yes.
#include <QByteArray>
#include <QSet>
#include <QString>

#include <mutex>
#include <optional>

namespace agents {

class AgentApprovalStore {
public:
    virtual ~AgentApprovalStore() = default;
    // The grant ids allowed here; none when nothing usable is stored. Safe
    // from any thread.
    virtual QSet<QString> load() const = 0;
    // Written whole. A failure is logged; the caller keeps its set.
    virtual void save(const QSet<QString>& grantIds) = 0;
};

// "agent-approvals.json" in the product folder: {"allowedGrants":[…]}, ids
// sorted, a 0600 file replaced whole.
class FileAgentApprovalStore final : public AgentApprovalStore {
public:
    static constexpr const char* kFileName = "agent-approvals.json";

    explicit FileAgentApprovalStore(QString filePath) : filePath_(std::move(filePath)) {}
    const QString& filePath() const { return filePath_; }

    QSet<QString> load() const override;
    void save(const QSet<QString>& grantIds) override;

    static QByteArray encode(const QSet<QString>& grantIds);
    // Nothing unless the text is an object whose "allowedGrants" is an array of strings.
    static std::optional<QSet<QString>> decode(const QByteArray& text);

private:
    QString filePath_;
};

class InMemoryAgentApprovalStore final : public AgentApprovalStore {
public:
    QSet<QString> load() const override {
        const std::lock_guard lock(mutex_);
        return grantIds_;
    }
    void save(const QSet<QString>& grantIds) override {
        const std::lock_guard lock(mutex_);
        grantIds_ = grantIds;
    }

private:
    mutable std::mutex mutex_;
    QSet<QString> grantIds_;
};

}  // namespace agents
