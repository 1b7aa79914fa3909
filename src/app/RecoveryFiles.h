#pragma once
// Finished notes of a launch whose store is not durable: one file per note,
// "recovery/<UUID>.json" in the product folder (mode 0600), so a later
// recording never overwrites an earlier note's only copy. Any thread.
#include "sessions/Session.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace app {

class RecoveryFiles {
public:
    explicit RecoveryFiles(const QString& baseDirectory);

    const QString& directory() const { return directory_; }
    // Only identifiers of the UUID form name a file.
    static bool isFileID(const QString& id);
    QString pathFor(const QString& id) const;

    bool write(const sessions::Session& session) const;
    void remove(const QString& id) const;
    // The identifiers of the files kept here, in name order.
    QStringList fileIDs() const;

private:
    QString directory_;
};

}  // namespace app
