#pragma once
// The content of an image embed «![[name|id|width]]»: the picture's name,
// its stored identifier and the width asked for, read in any order after
// the name, written back in one order.
#include "markdown/MarkdownEditorServices.h"

#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

namespace markdown {

struct ImageEmbedReference {
    QString name;                          // never empty
    std::optional<QUuid> nodeID;           // written back upper-case
    std::optional<double> requestedWidth;  // finite and above 0 when read from text

    // The text between «![[» and «]]»; nothing when the name is empty.
    static std::optional<ImageEmbedReference> fromContent(const QString& content);
    // A whole «![[…]]»; nothing for any other text.
    static std::optional<ImageEmbedReference> parse(const QString& markdown);
    // Every embed on one line whose content parses, replaced by `transform`'s text.
    static QString replacingEmbeds(const QString& text,
                                   const std::function<QString(const ImageEmbedReference&)>& transform);

    QString markdown() const;
    EmbeddedImageRequest providerRequest() const;
    // What the picture is cached under: the identifier, else the name.
    QString cacheKey() const;
    // A width as written: an integer when whole, else the shortest decimal
    // that reads back as the same number.
    static QString widthText(double width);
};

}  // namespace markdown
