#include "markdown/HTMLReader.h"

#include "core/Graphemes.h"
#include "core/Text.h"

#include <QHashFunctions>

#include <algorithm>
#include <array>
#include <unordered_map>

namespace markdown {
namespace {
namespace htmlread {

// Where the user-perceived characters of a text start: a "<" followed by a
// combining mark is not a "<". Plain ASCII needs no look-up (only CR LF is
// one character of two units).
class CharacterStarts {
public:
    explicit CharacterStarts(QStringView s) : s_(s), ascii_(core::text::Graphemes::isAscii(s)) {
        if (ascii_) return;
        starts_.assign(std::size_t(s.size()) + 1, 0);
        starts_.back() = 1;
        core::text::Graphemes::forEach(s, [&](QStringView cluster) {
            starts_[std::size_t(cluster.data() - s.data())] = 1;
            return true;
        });
    }

    bool isStart(qsizetype i) const {
        if (i <= 0 || i >= s_.size()) return true;
        if (ascii_) return !(s_[i - 1] == u'\r' && s_[i] == u'\n');
        return starts_[std::size_t(i)] != 0;
    }
    // Whether the character at `i` is exactly `c`.
    bool is(qsizetype i, char16_t c) const { return i < s_.size() && s_[i] == c && isStart(i) && isStart(i + 1); }
    qsizetype next(qsizetype i) const {
        ++i;
        while (i < s_.size() && !isStart(i)) ++i;
        return i;
    }
    // The first character `c` at or after `from`, or -1. With `orMore`, also
    // a character that only begins with `c`.
    qsizetype find(char16_t c, qsizetype from, bool orMore = false) const {
        // A plain loop: most searches end a few characters on (a tag's ">",
        // the next "<"), where the library's vectorised search costs more
        // in setting up than it saves.
        const QChar* data = s_.data();
        for (qsizetype i = std::max<qsizetype>(from, 0); i < s_.size(); ++i)
            if (data[i].unicode() == c && isStart(i) && (orMore || isStart(i + 1))) return i;
        return -1;
    }
    // The first ">" that ends a tag: a character that begins with ">" (text
    // that starts with a combining mark does not reopen the tag).
    qsizetype findTagEnd(qsizetype from) const { return find(u'>', from, true); }

private:
    QStringView s_;
    bool ascii_;
    std::vector<quint8> starts_;
};

// Every void element's name is short ASCII, so its key alone decides.
constexpr std::array<quint64, 14> voidElementKeys{
    HTMLNode::keyOf(u"br"),    HTMLNode::keyOf(u"hr"),   HTMLNode::keyOf(u"img"),    HTMLNode::keyOf(u"input"),
    HTMLNode::keyOf(u"meta"),  HTMLNode::keyOf(u"link"), HTMLNode::keyOf(u"source"), HTMLNode::keyOf(u"col"),
    HTMLNode::keyOf(u"area"),  HTMLNode::keyOf(u"base"), HTMLNode::keyOf(u"wbr"),    HTMLNode::keyOf(u"embed"),
    HTMLNode::keyOf(u"param"), HTMLNode::keyOf(u"track")};

bool isVoidElementKey(quint64 key) {
    return key != 0 && std::find(voidElementKeys.begin(), voidElementKeys.end(), key) != voidElementKeys.end();
}

struct NamedEntity {
    QStringView name;
    QChar value;
};

const std::array<NamedEntity, 6>& namedEntities() {
    // "nbsp" is a plain space: pasted text should not carry no-break spaces.
    static const std::array<NamedEntity, 6> entities{{{u"nbsp", QChar(u' ')},
                                                      {u"lt", QChar(u'<')},
                                                      {u"gt", QChar(u'>')},
                                                      {u"quot", QChar(u'"')},
                                                      {u"apos", QChar(u'\'')},
                                                      {u"amp", QChar(u'&')}}};
    return entities;
}

std::optional<QChar> namedEntity(QStringView name) {
    for (const NamedEntity& e : namedEntities())
        if (e.name == name) return e.value;
    return std::nullopt;
}

// The ";" that ends an entity whose "&" is at `amp`: within the next 32
// characters, before any "&" or "<".
qsizetype findSemicolon(const CharacterStarts& chars, QStringView s, qsizetype amp, int max) {
    qsizetype i = chars.next(amp);
    for (int seen = 0; seen < max && i < s.size(); ++seen, i = chars.next(i)) {
        if (chars.is(i, u';')) return i;
        if (chars.is(i, u'&') || chars.is(i, u'<')) return -1;
    }
    return -1;
}

bool isHexDigit(char16_t c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'); }

// "#" and decimal digits, or "#x" and hexadecimal digits, read as an
// unsigned 32-bit number that is a Unicode scalar value.
std::optional<char32_t> numericReference(QStringView name) {
    if (name.size() < 2 || name[0] != u'#') return std::nullopt;
    const bool hex = name[1] == u'x' || name[1] == u'X';
    const QStringView digits = name.sliced(hex ? 2 : 1);
    if (digits.isEmpty()) return std::nullopt;
    quint64 value = 0;
    for (const QChar c : digits) {
        const char16_t u = c.unicode();
        if (hex ? !isHexDigit(u) : !(u >= u'0' && u <= u'9')) return std::nullopt;
        const int digit = u <= u'9' ? u - u'0' : (u | 0x20) - u'a' + 10;
        value = value * (hex ? 16 : 10) + quint64(digit);
        if (value > 0xFFFFFFFFu) return std::nullopt;
    }
    if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
    // HTML reads a reference to NUL as the replacement character; a NUL in
    // a note would cut it short wherever C strings are used.
    if (value == 0) return char32_t(0xFFFD);
    return char32_t(value);
}

QString decodeEntities(QStringView s) {
    if (!s.contains(u'&')) return s.toString();
    const CharacterStarts chars(s);
    QString out;
    out.reserve(s.size());
    qsizetype copied = 0;
    for (qsizetype amp = chars.find(u'&', 0); amp >= 0; amp = chars.find(u'&', std::max(amp + 1, copied))) {
        if (amp < copied) continue;
        const qsizetype semicolon = findSemicolon(chars, s, amp, 32);
        if (semicolon < 0) continue;
        const QStringView name = s.sliced(amp + 1, semicolon - amp - 1);
        QString decoded;
        if (const auto code = numericReference(name)) {
            decoded = QString::fromUcs4(&*code, 1);
        } else if (auto named = namedEntity(name)) {
            decoded = *named;
        } else if (auto lower = namedEntity(name.toString().toLower())) {
            decoded = *lower;
        } else {
            continue;
        }
        out += s.sliced(copied, amp - copied);
        out += decoded;
        copied = semicolon + 1;
    }
    out += s.sliced(copied);
    return out;
}

bool isHTMLWhitespace(char16_t c) {
    if (c < 0x80) return c == u' ' || (c >= 0x09 && c <= 0x0D);
    return core::text::isWhitespaceOrNewline(char32_t(c));
}

// The tag name as a number (HTMLNode::keyOf), or a hash with the top bit set.
using NameKey = quint64;
constexpr NameKey hashedNameKey = NameKey(1) << 63;

NameKey nameKey(const QString& lowerName) {
    const std::u16string_view view(reinterpret_cast<const char16_t*>(lowerName.utf16()), std::size_t(lowerName.size()));
    if (const NameKey key = HTMLNode::keyOf(view)) return key;
    return hashedNameKey | NameKey(qHash(lowerName));
}

// The key of a short ASCII name straight from the tag text, lowercasing as
// it goes; 0 for any other name.
NameKey shortNameKey(QStringView raw) {
    if (raw.isEmpty() || raw.size() > 7) return 0;
    NameKey key = NameKey(raw.size()) << 56;
    for (qsizetype i = 0; i < raw.size(); ++i) {
        char16_t c = raw[i].unicode();
        if (c >= 0x80) return 0;
        if (c >= u'A' && c <= u'Z') c = char16_t(c + 32);
        key |= NameKey(c) << (8 * i);
    }
    return key;
}

bool isAsciiLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

bool isAttrNameStart(char16_t c) { return isAsciiLetter(c) || c == u'_' || c == u':'; }
bool isAttrNameCharacter(char16_t c) {
    return isAttrNameStart(c) || (c >= u'0' && c <= u'9') || c == u'-' || c == u'.';
}

// The tag text's name: up to the first white space or "/".
QStringView rawTagName(QStringView tag) {
    qsizetype i = 0;
    while (i < tag.size() && !isHTMLWhitespace(tag[i].unicode()) && tag[i] != u'/') ++i;
    return tag.first(i);
}

QString tagName(QStringView tag) {
    const QStringView raw = rawTagName(tag);
    QString name(raw.size(), Qt::Uninitialized);
    QChar* out = name.data();
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const char16_t c = raw[i].unicode();
        if (c >= 0x80) return core::text::lowercased(raw.toString());
        out[i] = QChar(c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c);
    }
    return name;
}

// Every match of the attribute pattern in `rest`: a name of a letter, "_"
// or ":" and then letters, digits, "-", "_", ":" and "."; blanks; and
// optionally "=", blanks and a double-quoted, single-quoted or unquoted
// value. Later attributes of a name replace earlier ones.
std::vector<std::pair<QString, QString>> parseAttrs(QStringView rest) {
    std::vector<std::pair<QString, QString>> attrs;
    const qsizetype n = rest.size();
    qsizetype i = 0;
    while (i < n) {
        if (!isAttrNameStart(rest[i].unicode())) {
            ++i;
            continue;
        }
        const qsizetype nameStart = i;
        while (i < n && isAttrNameCharacter(rest[i].unicode())) ++i;
        QString name = rest.sliced(nameStart, i - nameStart).toString().toLower();
        while (i < n && isHTMLWhitespace(rest[i].unicode())) ++i;
        QString value;
        if (i < n && rest[i] == u'=') {
            qsizetype v = i + 1;
            while (v < n && isHTMLWhitespace(rest[v].unicode())) ++v;
            std::optional<QStringView> raw;
            qsizetype after = v;
            if (v < n && (rest[v] == u'"' || rest[v] == u'\'')) {
                const qsizetype close = rest.indexOf(rest[v], v + 1);
                if (close >= 0) {
                    raw = rest.sliced(v + 1, close - v - 1);
                    after = close + 1;
                }
            }
            if (!raw) {
                qsizetype e = v;
                while (e < n && !isHTMLWhitespace(rest[e].unicode()) && rest[e] != u'>') ++e;
                if (e > v) {
                    raw = rest.sliced(v, e - v);
                    after = e;
                }
            }
            // Without a value the "=" is not part of the match.
            if (raw) {
                value = decodeEntities(*raw);
                i = after;
            }
        }
        bool replaced = false;
        for (auto& [existing, existingValue] : attrs)
            if (existing == name) {
                existingValue = value;
                replaced = true;
            }
        if (!replaced) attrs.emplace_back(std::move(name), std::move(value));
    }
    return attrs;
}

}  // namespace htmlread
}  // namespace

std::optional<QString> HTMLNode::attribute(QStringView attributeName) const {
    for (const auto& [n, v] : attrs)
        if (n == attributeName) return v;
    return std::nullopt;
}

bool HTMLReader::isVoidElement(QStringView name) {
    return htmlread::isVoidElementKey(HTMLNode::keyOf(
        std::u16string_view(reinterpret_cast<const char16_t*>(name.utf16()), std::size_t(name.size()))));
}

QString HTMLReader::decodeHTMLEntities(QStringView text) { return htmlread::decodeEntities(text); }

HTMLNode& HTMLReader::Document::newNode() {
    constexpr std::size_t nodesPerBlock = 256;
    if (nodeBlocks.empty() || usedInLastBlock == nodesPerBlock) {
        nodeBlocks.push_back(std::make_unique<HTMLNode[]>(nodesPerBlock));
        usedInLastBlock = 0;
    }
    return nodeBlocks.back()[usedInLastBlock++];
}

HTMLReader::Document HTMLReader::parse(const QString& html) {
    using namespace htmlread;
    Document doc;
    doc.root = &doc.newNode();
    doc.root->name = QStringLiteral("#root");
    doc.root->isElement = true;
    doc.root->sourceEnd = html.size();
    doc.source = html;
    const QStringView s(doc.source);
    const CharacterStarts chars(s);
    const qsizetype n = s.size();

    struct Open {
        NameKey key;
        HTMLNode* node;
    };
    std::vector<Open> stack{{0, doc.root}};
    // Names on the stack, so that a stray closing tag costs nothing. A name's
    // entry stays at zero when its last element closes: most elements open
    // and close a name used before.
    std::unordered_map<NameKey, int> openByName;
    std::unordered_map<NameKey, int> droppedByName;  // tags too deep to open, still waiting for their closing tags
    std::unordered_map<NameKey, QString> names;

    const auto appendText = [&](qsizetype from, qsizetype to) {
        const QStringView raw = s.sliced(from, to - from);
        QStringView text = raw;
        // Text runs are short: a plain loop rather than the library's search.
        if (std::find(raw.begin(), raw.end(), u'&') != raw.end()) text = doc.decoded.emplace_back(decodeEntities(raw));
        if (text.isEmpty()) return;
        HTMLNode& node = doc.newNode();
        node.text = text;
        node.sourceStart = from;
        node.sourceEnd = to;
        stack.back().node->children.append(&node);
    };
    const auto startsWith = [&](qsizetype at, QStringView what) {
        for (qsizetype k = 0; k < what.size(); ++k)
            if (!chars.is(at + k, what[k].unicode())) return false;
        return true;
    };

    qsizetype i = 0;
    while (i < n) {
        if (!chars.is(i, u'<')) {
            qsizetype next = chars.find(u'<', i);
            if (next < 0) next = n;
            appendText(i, next);
            i = next;
            continue;
        }
        if (startsWith(i, u"<!--")) {
            qsizetype end = -1;
            for (qsizetype from = i + 4; from < n;) {
                const qsizetype at = s.indexOf(QLatin1String("-->"), from);
                if (at < 0) break;
                if (startsWith(at, u"--") && chars.isStart(at + 2)) {
                    end = at + 3;
                    break;
                }
                from = at + 1;
            }
            i = end < 0 ? n : end;
            continue;
        }
        const qsizetype afterLt = chars.next(i);
        if (afterLt >= n) {
            appendText(i, n);
            break;
        }
        if (chars.is(afterLt, u'!') || chars.is(afterLt, u'?')) {
            const qsizetype gt = chars.findTagEnd(afterLt);
            i = gt < 0 ? n : gt + 1;
            continue;
        }
        const qsizetype gt = chars.findTagEnd(afterLt);
        if (gt < 0) {
            appendText(i, n);
            break;
        }
        doc.sawTag = true;
        const qsizetype tagStart = i;
        QStringView tag = s.sliced(afterLt, gt - afterLt);
        const qsizetype tagEnd = gt + 1;
        i = tagEnd;
        if (tag.startsWith(u'/')) {
            NameKey key = shortNameKey(rawTagName(tag.sliced(1)));
            const QString name = key ? QString() : tagName(tag.sliced(1));
            if (!key) key = nameKey(name);
            if (auto dropped = droppedByName.find(key); dropped != droppedByName.end()) {
                if (--dropped->second == 0) droppedByName.erase(dropped);
                continue;
            }
            if (const auto open = openByName.find(key); open == openByName.end() || open->second == 0) continue;
            for (qsizetype k = qsizetype(stack.size()) - 1; k > 0; --k) {
                const Open& open = stack[std::size_t(k)];
                if (open.key != key || ((key & hashedNameKey) && open.node->name != name)) continue;
                while (qsizetype(stack.size()) > k) {
                    const Open closed = stack.back();
                    closed.node->sourceEnd = tagEnd;
                    --openByName.find(closed.key)->second;
                    stack.pop_back();
                }
                break;
            }
            continue;
        }
        const bool selfClosing = tag.endsWith(u'/');
        if (selfClosing) tag.chop(1);
        // One shared copy of each short name, made once.
        QString name;
        const QStringView rawName = rawTagName(tag);
        NameKey key = shortNameKey(rawName);
        if (key) {
            auto known = names.find(key);
            if (known == names.end()) known = names.emplace(key, tagName(tag)).first;
            name = known->second;
        } else {
            name = tagName(tag);
            key = nameKey(name);
        }
        const bool opens = !selfClosing && !isVoidElementKey(key);
        if (opens && int(stack.size()) > maxDepth) {
            ++droppedByName[key];
            continue;
        }
        HTMLNode& node = doc.newNode();
        node.isElement = true;
        const QStringView rest = tag.sliced(rawName.size());
        if (!rest.isEmpty()) node.attrs = parseAttrs(rest);
        node.name = std::move(name);
        node.nameKey = key;
        node.sourceStart = tagStart;
        node.sourceEnd = tagEnd;
        stack.back().node->children.append(&node);
        if (opens) {
            ++openByName[key];
            stack.push_back({key, &node});
        }
    }
    for (std::size_t k = 1; k < stack.size(); ++k) stack[k].node->sourceEnd = n;
    return doc;
}

}  // namespace markdown
