/*
 * Keeps one editor's display text, link table and storage text in step. load sets the baseline
 * that textDidChange measures each edit against, so it has to run again whenever the text is
 * replaced from outside.
 */
#include "markdown/WikiLinkDocument.h"

namespace markdown {

QString WikiLinkDocument::load(const QString& storage, const WikiLinkService::NameForID& nameForID) {
    WikiLinkService::DisplayState state = WikiLinkService::makeDisplayState(storage, nameForID);
    metadata_ = std::move(state.metadata);
    lastComputedStorage_ = storage;
    lastHandedOver_ = storage;
    if (nameForID) {
        // Renamed links: edits are carried over from the storage the display
        // stands for, so the new names reach the host with the first edit.
        WikiLinkService::StorageState shown = WikiLinkService::makeStorageState(state.display, metadata_);
        // The ranges must index the rebuilt storage: with "a" renamed "abc", "[[a|7]]" becomes
        // "[[abc|7]]" and its range grows from 7 to 9.
        metadata_ = std::move(shown.metadata);
        lastComputedStorage_ = std::move(shown.storage);
    }
    previousDisplayLength_ = state.display.size();
    lastEditWasIncremental_ = false;
    return std::move(state.display);
}

std::optional<QString> WikiLinkDocument::textDidChange(const QString& display, std::optional<TextRange> editedRange,
                                                       const WikiLinkService::IdentifierAt& idAt) {
    // Without a known previous length there is no change to pass, and updatedStorageState then
    // declines.
    const std::optional<qsizetype> change =
        previousDisplayLength_ >= 0 ? std::optional<qsizetype>(display.size() - previousDisplayLength_) : std::nullopt;
    std::optional<WikiLinkService::StorageState> next;
    if (editedRange)
        next = WikiLinkService::updatedStorageState(display, *editedRange, change, lastComputedStorage_, metadata_);
    lastEditWasIncremental_ = next.has_value();
    // The table still has the ranges from before the edit, so a link that moved relies on idAt for
    // its identifier.
    if (!next) next = WikiLinkService::makeStorageState(display, metadata_, idAt);
    metadata_ = std::move(next->metadata);
    lastComputedStorage_ = std::move(next->storage);
    previousDisplayLength_ = display.size();
    if (lastComputedStorage_ == lastHandedOver_) return std::nullopt;
    lastHandedOver_ = lastComputedStorage_;
    return lastComputedStorage_;
}

}  // namespace markdown
