#pragma once
// Readable QStrings in test failures: the one definition every test header shares.
#include <QString>

#include <ostream>

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
