#pragma once
// The lines the shared log ring received since this object was made.
#include "core/Log.h"

#include <QStringList>

#include <vector>

namespace testsupport {

class LogLines {
public:
    LogLines();

    // Lines since the mark, oldest first; an empty area means every area.
    std::vector<core::LogStore::Entry> entries(const QString& area = {}) const;
    QStringList messages(const QString& area = {}) const;
    int count(const QString& area, const QString& message) const;  // exact message
    int countContaining(const QString& area, const QString& text) const;

private:
    std::uint64_t from_ = 0;
};

}  // namespace testsupport
