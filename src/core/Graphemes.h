#pragma once
// User-perceived characters (extended grapheme clusters) of transcript text,
// with a fast path for plain ASCII, which is most of what transcribers produce.
#include <QString>
#include <QStringView>

#include <functional>

namespace core::text {

struct Graphemes {
    Graphemes() = delete;

    // Number of clusters.
    static qsizetype count(QStringView s);
    // The first n clusters, or a null view when the text has fewer.
    static QStringView prefix(QStringView s, qsizetype n);
    // The last cluster; empty for an empty text.
    static QStringView last(QStringView s);
    // Calls `visit` with each cluster in order until it returns false.
    static void forEach(QStringView s, const std::function<bool(QStringView)>& visit);
    // Whether every code unit is below 0x80.
    static bool isAscii(QStringView s);
};

}  // namespace core::text
