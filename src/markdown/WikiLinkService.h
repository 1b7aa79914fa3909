#pragma once
// Wiki links in two forms. Notes are stored with each link's identifier,
// "[[name|id]]" (an embed "![[name|id]]"); the editor shows "[[name]]" and
// keeps the identifiers beside the text, in a table keyed by each link's
// range in the display text. This converts between the forms, carries the
// table over an edit, and tells which identifier a clicked link stands for.
// Stateless; positions are UTF-16 units.
#include "markdown/TextRange.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringView>
#include <QVariant>

#include <functional>
#include <optional>
#include <vector>

namespace markdown {

class WikiLinkService {
public:
    WikiLinkService() = delete;

    // A link's range in the display text.
    struct RangeKey {
        qsizetype location = 0;
        qsizetype length = 0;

        TextRange range() const { return {location, length}; }
        friend bool operator==(const RangeKey&, const RangeKey&) = default;
        friend auto operator<=>(const RangeKey&, const RangeKey&) = default;
        friend size_t qHash(const RangeKey& key, size_t seed = 0) noexcept {
            return qHashMulti(seed, key.location, key.length);
        }
    };

    struct LinkMetadata {
        std::optional<QString> id;  // as written after the bar in storage
        TextRange storageRange;     // the whole link in the storage text

        friend bool operator==(const LinkMetadata&, const LinkMetadata&) = default;
    };

    // The table: one entry per link of the display text, looked up by its
    // range. Kept as an array in range order (the links of a display text do
    // not overlap), so that an edit shifts the entries after it in place:
    // re-keying a hash of 5,000 links costs more than the keystroke may.
    class Metadata {
    public:
        struct Entry {
            RangeKey key;
            LinkMetadata metadata;
            friend bool operator==(const Entry&, const Entry&) = default;
        };

        class const_iterator {
        public:
            const_iterator() = default;
            explicit const_iterator(const Entry* at) : at_(at) {}
            const RangeKey& key() const { return at_->key; }
            const LinkMetadata& value() const { return at_->metadata; }
            const LinkMetadata& operator*() const { return at_->metadata; }
            const LinkMetadata* operator->() const { return &at_->metadata; }
            const_iterator& operator++() {
                ++at_;
                return *this;
            }
            friend bool operator==(const const_iterator&, const const_iterator&) = default;

        private:
            const Entry* at_ = nullptr;
        };

        const_iterator cbegin() const { return const_iterator(entries_.constData()); }
        const_iterator cend() const { return const_iterator(entries_.constData() + entries_.size()); }
        const_iterator begin() const { return cbegin(); }
        const_iterator end() const { return cend(); }
        const_iterator constFind(const RangeKey& key) const;
        bool contains(const RangeKey& key) const { return constFind(key) != cend(); }
        // The entry's metadata, or an empty one.
        LinkMetadata value(const RangeKey& key) const;
        // Adds or replaces; in range order, adding is appending.
        void insert(const RangeKey& key, LinkMetadata metadata);
        // The table with every link from display `location` on moved by
        // `change`, in the display and the storage text alike: an edit
        // before them. Shared with this one until something moves.
        Metadata movedFrom(qsizetype location, qsizetype change) const;
        void reserve(qsizetype size) { entries_.reserve(size); }
        qsizetype size() const { return entries_.size(); }
        bool isEmpty() const { return entries_.isEmpty(); }
        const QList<Entry>& entries() const { return entries_; }

        friend bool operator==(const Metadata&, const Metadata&) = default;

    private:
        friend class WikiLinkService;
        QList<Entry> entries_;  // ascending by key
    };

    struct DisplayState {
        QString display;
        Metadata metadata;
    };

    struct StorageState {
        QString storage;
        Metadata metadata;
    };

    struct DisplayFragment {
        QString display;
        std::optional<QString> id;
    };

    // Identifier to current display name; may answer nothing.
    using NameForID = std::function<std::optional<QString>(const QString& id)>;
    // The "NodeLinkID" value on the display text's character at `index`, when
    // it is text. The editor reads it from its document's formats.
    using IdentifierAt = std::function<std::optional<QString>(qsizetype index)>;

    // The definitions of the two forms. Matching uses the linear scanners
    // below, which find exactly these patterns' matches (ICU syntax). In a
    // stored name "\\|" is a bar of the name and "\\\\" a backslash.
    static constexpr const char16_t* storagePattern =
        u"!?\\[\\[((?:\\\\[\\\\|]|[^\\|\\]\\r\\n])*+)(?:\\|([^\\]\\r\\n]+))?\\]\\]";
    static constexpr const char16_t* displayPattern = u"(?<!!)\\[\\[([^\\]\\r\\n]*)\\]\\]";

    // One match of a pattern: the whole and its groups (group 2 of the
    // storage pattern absent when the link has no identifier).
    struct PatternMatch {
        TextRange range;
        TextRange name;               // group 1
        std::optional<TextRange> id;  // group 2
        friend bool operator==(const PatternMatch&, const PatternMatch&) = default;
    };
    static std::vector<PatternMatch> storageMatches(QStringView text);
    static std::vector<PatternMatch> displayMatches(QStringView text);

    // A link of the display text as the storage conversion reads it.
    struct DisplayLink {
        TextRange range;
        bool isEmbed = false;
        friend bool operator==(const DisplayLink&, const DisplayLink&) = default;
    };
    static std::vector<DisplayLink> displayLinkRanges(QStringView text);

    // Storage to display, names refreshed through `nameForID` when given.
    static DisplayState makeDisplayState(const QString& storage, const NameForID& nameForID = {});
    // Display to storage: identifiers from `idAt` when given, else from the
    // table. An identifier that would break its link ("]" or a line break)
    // is not written.
    static StorageState makeStorageState(const QString& display, const Metadata& existingMetadata,
                                         const IdentifierAt& idAt = {});
    // One edit carried over, or nothing when it cannot be done safely (near a
    // link, too long, inconsistent); the caller then converts in full.
    static std::optional<StorageState> updatedStorageState(const QString& displayText, TextRange editedRange,
                                                           std::optional<qsizetype> changeInLength,
                                                           const QString& previousStorage,
                                                           const Metadata& previousMetadata);
    // The identifier of a clicked link: the identifier at `index`, else the
    // clicked link value when it is text.
    static std::optional<QString> resolveIdentifier(const QVariant& link, const IdentifierAt& idAt, qsizetype index);
    // A storage fragment (one link) in display form, with its identifier.
    static DisplayFragment displayFragmentAndID(const QString& fragment);
    // Where the caret goes once `fragment` replaced `displayRange`.
    static TextRange caretRangeAfterReplacing(TextRange displayRange, const QString& fragment);

    // The longest edit the incremental path carries over, and its distance
    // from any link.
    static constexpr qsizetype incrementalEditLimit = 4096;
    static constexpr qsizetype incrementalLinkMargin = 3;
};

}  // namespace markdown
