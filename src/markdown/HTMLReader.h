#pragma once
// The small, tolerant HTML reader of the paste conversion: text, elements
// with lowercased names and attributes, and nothing else (comments,
// declarations and processing instructions are skipped). It never fails;
// unclosed elements stay open, stray closing tags are ignored, and elements
// nest at most `maxDepth` deep: deeper tags open nothing and their content
// joins the element at that depth. It reads user-perceived characters: a "<"
// with a combining mark on it is text, while a tag ends at the first
// character that begins with ">".
#include <QString>
#include <QStringView>

#include <deque>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace markdown {

struct HTMLNode {
    // The children in document order, linked through their nextSibling.
    class Children {
    public:
        struct iterator {
            HTMLNode* node;
            HTMLNode* operator*() const { return node; }
            iterator& operator++() {
                node = node->nextSibling;
                return *this;
            }
            friend bool operator==(iterator, iterator) = default;
        };
        iterator begin() const { return {first_}; }
        iterator end() const { return {nullptr}; }
        bool empty() const { return first_ == nullptr; }
        void append(HTMLNode* node) {
            (last_ ? last_->nextSibling : first_) = node;
            last_ = node;
        }

    private:
        HTMLNode* first_ = nullptr;
        HTMLNode* last_ = nullptr;
    };

    // A lowercased name of at most seven ASCII characters as a number, to
    // compare names cheaply (0 for any other name).
    static constexpr quint64 keyOf(std::u16string_view name) {
        if (name.size() > 7) return 0;
        quint64 key = quint64(name.size()) << 56;
        for (std::size_t i = 0; i < name.size(); ++i) {
            if (name[i] >= 0x80) return 0;
            key |= quint64(name[i]) << (8 * i);
        }
        return key;
    }

    QString name;  // lowercased tag name; "#root" for the root; empty for text
    // keyOf(name) for short ASCII names; a hash with the top bit set for
    // other elements; 0 for text.
    quint64 nameKey = 0;
    std::vector<std::pair<QString, QString>> attrs;  // names lowercased, values decoded; each name once
    Children children;                               // owned by the document
    HTMLNode* nextSibling = nullptr;
    QStringView text;  // the decoded text of a text node, held by the document
    // Where the element's source starts and ends in the HTML (UTF-16 units):
    // from its "<" to past the tag that closed it, or to the end.
    qsizetype sourceStart = 0;
    qsizetype sourceEnd = 0;

    bool isElement = false;  // false for a text node

    // The attribute's value, or nothing when the element does not have it.
    std::optional<QString> attribute(QStringView attributeName) const;

    // Left to the readers of the tree: the first checkbox inside, once found.
    mutable const HTMLNode* firstCheckbox = nullptr;
    mutable bool checkboxSearched = false;
};

class HTMLReader {
public:
    HTMLReader() = delete;

    static constexpr int maxDepth = 256;

    // Its nodes and texts live as long as it does.
    struct Document {
        QString source;               // the HTML, shared with the caller's
        std::deque<QString> decoded;  // texts whose entities were decoded
        // Every node, the root first, in blocks that never move: a node is
        // too large for the few a block of std::deque holds.
        std::vector<std::unique_ptr<HTMLNode[]>> nodeBlocks;
        std::size_t usedInLastBlock = 0;
        HTMLNode* root = nullptr;
        bool sawTag = false;  // whether any tag was read

        HTMLNode& newNode();
    };

    static Document parse(const QString& html);
    // Entities of a text or an attribute value: the decimal and hexadecimal
    // character references and "nbsp" (a plain space), "lt", "gt", "quot",
    // "apos" and "amp". A reference to U+0000 gives U+FFFD.
    static QString decodeHTMLEntities(QStringView text);
    // The element names that never take children.
    static bool isVoidElement(QStringView name);
};

}  // namespace markdown
