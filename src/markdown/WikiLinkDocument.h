#pragma once
// One editor's wiki links: the table and the storage text of the note it
// shows, carried over edit by edit, and the storage text last handed to the
// host. Main thread, one per editor.
#include "markdown/WikiLinkService.h"

#include <QString>

#include <optional>

namespace markdown {

class WikiLinkDocument {
public:
    // A note loaded, or its text replaced by the host: the display text to
    // show. The host already has this storage text; names the lookup changed
    // reach it with the first edit.
    QString load(const QString& storage, const WikiLinkService::NameForID& nameForID = {});

    // After a user edit: `display` is the new text, `editedRange` the edit's
    // range in it when the text system knows it, `idAt` the identifiers on
    // the document's characters. Carries the edit over when it can and
    // converts in full otherwise. Gives the storage text when it differs from
    // the last one handed to the host, which the caller then hands over.
    std::optional<QString> textDidChange(const QString& display, std::optional<TextRange> editedRange,
                                         const WikiLinkService::IdentifierAt& idAt);

    const WikiLinkService::Metadata& wikiLinkMetadata() const { return metadata_; }
    const QString& lastComputedStorage() const { return lastComputedStorage_; }
    // The display length before the next edit; -1 when none is known.
    qsizetype previousDisplayLength() const { return previousDisplayLength_; }
    // Whether the last edit was carried over without a full conversion.
    bool lastEditWasIncremental() const { return lastEditWasIncremental_; }

private:
    WikiLinkService::Metadata metadata_;
    QString lastComputedStorage_;
    QString lastHandedOver_;
    qsizetype previousDisplayLength_ = -1;
    bool lastEditWasIncremental_ = false;
};

}  // namespace markdown
