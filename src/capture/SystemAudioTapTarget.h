#pragma once
// What the system-audio track records: the whole system's output (without our
// own process), or one application's.
#include <QString>
#include <QStringList>

namespace capture {

struct SystemAudioTapTarget {
    enum class Kind { process, systemWide };
    Kind kind = Kind::systemWide;
    QString bundleID;  // for `process`: the application's identifier
    // For `process`: the names its streams carry on this system (application.id
    // or binary name), filled by the owner since capture does not know the catalogue.
    QStringList identities;

    // The identifier first, then the identities.
    QStringList streamNames() const {
        QStringList names{bundleID};
        for (const QString& n : identities)
            if (!names.contains(n)) names.append(n);
        return names;
    }

    static SystemAudioTapTarget systemWide() { return {}; }
    static SystemAudioTapTarget process(const QString& bundleID) { return {Kind::process, bundleID, {}}; }

    // "systemWide", or "process(bundleID: …)".
    QString description() const {
        return kind == Kind::systemWide ? QStringLiteral("systemWide")
                                        : QStringLiteral("process(bundleID: \"%1\")").arg(bundleID);
    }
    friend bool operator==(const SystemAudioTapTarget& a, const SystemAudioTapTarget& b) {
        return a.kind == b.kind && (a.kind == Kind::systemWide || a.bundleID == b.bundleID);
    }
};

}  // namespace capture
