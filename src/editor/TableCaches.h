#pragma once
// The process-wide caches behind rendered tables: each distinct table
// source parsed once with an identity hash, the key that says when a
// rendered table can be reused, and the rendered tables themselves. All of
// it may be used from any thread; the locks are held only around lookups.
#include "editor/EditorImage.h"
#include "markdown/MarkdownEditorServices.h"
#include "markdown/MarkdownEditorTheme.h"
#include "markdown/MarkdownStyler.h"

#include <QColor>
#include <QFont>
#include <QString>

#include <cstddef>
#include <optional>

namespace editor {

struct TableMeta {
    std::optional<markdown::MarkdownStyler::ParsedTable> parsed;  // nothing: not a table
    std::size_t hash = 0;  // equal for equal sources within one run of the process
};

class TableCaches {
public:
    TableCaches() = delete;

    static constexpr qsizetype metaLimit = 8192;
    static constexpr qsizetype imageCountLimit = 2048;
    static constexpr qint64 imageCostLimit = 64LL * 1024 * 1024;  // bytes of prepared layout

    // The cached parse and identity of `source`; the eldest of 8192 stored
    // sources goes first, used or not.
    static TableMeta tableMeta(const QString& source);
    static bool holdsTableMeta(const QString& source);

    // A table's identity at its place: equal tables count up by occurrence.
    static std::size_t sourceIdentity(const QString& source, qsizetype occurrence);

    // sRGB "r,g,b,a" with four decimals.
    static QString colorKey(const QColor& color);
    // What a rendered table's look depends on besides its source, width and
    // extensions: family, pixel size, appearance, the six colours as
    // resolved, the formula renderer's type.
    static QString themeKey(const QFont& baseFont, core::theme::Appearance appearance,
                            const markdown::MarkdownEditorTheme& theme, const QColor& codeBackground,
                            const markdown::LatexRenderer& latex);
    // themeKey, "|x" extension fingerprint, "|w" rounded width, "|" source.
    static QString imageKey(const QString& themeKey, const QString& extensionFingerprint, double width,
                            const QString& source);

    static EditorImageHandle cachedImage(const QString& key);
    // `cost` is the prepared layout's size in bytes; every entry counts at
    // least imageCostLimit / imageCountLimit, so the count limit holds too.
    static void storeImage(const QString& key, EditorImageHandle image, qint64 cost);
    static qsizetype cachedImageCount();

    // The width a rendered table may take: the column's text width when it
    // is above 0 and below 100,000, else the view's width less twice the
    // horizontal inset when that is above 0, else 500. Negative means unknown.
    static double effectiveContainerWidth(double textWidth, double viewWidth, double horizontalInset);
};

}  // namespace editor
