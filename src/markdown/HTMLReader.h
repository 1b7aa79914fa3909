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
#include <optional>
#include <utility>
#include <vector>

namespace markdown {

struct HTMLNode {
    QString name;                                    // lowercased tag name; "#root" for the root; empty for text
    std::vector<std::pair<QString, QString>> attrs;  // names lowercased, values decoded; each name once
    std::vector<HTMLNode*> children;                 // owned by the document
    QString text;                                    // the decoded text of a text node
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

    struct Document {
        std::deque<HTMLNode> nodes;  // every node, the root first
        HTMLNode* root = nullptr;
        bool sawTag = false;  // whether any tag was read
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
