#pragma once
// Open at login, as an XDG autostart entry of our own:
// "$XDG_CONFIG_HOME/autostart/ai.quillmere.desktop" starting this executable
// with "--autostart". Keeps no state: every call looks at the file afresh.
#include <QProcessEnvironment>
#include <QString>

#include <functional>
#include <optional>

namespace app {

enum class LoginItemState { enabled, disabled, requiresApproval, unavailable };

class LoginItemManager {
public:
    static constexpr const char* kEntryFileName = "ai.quillmere.desktop";
    // Tells the process it was started at login, so it starts without its window.
    static constexpr const char* kAutostartArgument = "--autostart";

    // What the manager looks at; empty members take this process's own.
    struct Dependencies {
        std::function<QProcessEnvironment()> environment;        // read at every call
        std::function<std::optional<QString>()> executablePath;  // absolute; none when unknown
    };

    LoginItemManager();
    explicit LoginItemManager(Dependencies dependencies);

    // `enabled` when our entry exists, its Exec names this executable, and it is
    // neither hidden nor switched off; `unavailable` only when this executable's
    // path is unknown; `disabled` otherwise. Never `requiresApproval`.
    LoginItemState refresh() const;
    // Writes the entry atomically (mode 0600). Failures are only logged.
    void enable() const;
    // Removes our entry. Failures are only logged.
    void disable() const;

    // Where our entry lives; empty when there is no configuration folder.
    QString entryPath() const;

    // This process's executable, from /proc/self/exe.
    static std::optional<QString> thisExecutable();
    // The user's configuration folder by the XDG rules: an absolute
    // XDG_CONFIG_HOME, else "$HOME/.config"; empty when neither is usable.
    static QString configHome(const QProcessEnvironment& environment);
    // The whole entry that starts `executable` at login.
    static QByteArray entryContent(const QString& executable);

private:
    QProcessEnvironment environment() const;
    std::optional<QString> executable() const;
    bool namesExecutable(const QString& program, const QString& executable, const QProcessEnvironment& env) const;

    Dependencies deps_;
};

}  // namespace app
