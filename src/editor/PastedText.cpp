/*
 * Turns mime data into the Markdown text that a paste inserts. fromMimeData walks the flavours in
 * order: Markdown, HTML with block structure, plain string, then a file. A flavour that is
 * missing, cannot be used or is empty once normalised hands over to the next. Files go through
 * textFromFileUrls and readPastedFile, which bound the size and give a reason for each refusal.
 * The other public functions judge what is on offer or shape text around the insertion point.
 */
#include "editor/PastedText.h"

#include "core/Log.h"
#include "core/Regex.h"
#include "markdown/HTMLToMarkdownConverter.h"

#include <QFileInfo>
#include <QMimeData>
#include <QStringDecoder>

#include <array>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace editor {

namespace {

// Group 1 keeps the indent, and at least one blank must follow the bullet: "  •  item" becomes "
// - item" with the replacement in normalized, while "•item" stays as it is.
const core::text::Regex& pastedBulletRegex() {
    static const core::text::Regex regex(u"^([ \\t]*)[\u2022\u2023\u25E6\u00B7][ \\t]+", core::text::Regex::multiline);
    return regex;
}

const core::text::Regex& pastedBlankRunRegex() {
    static const core::text::Regex regex(u"\\n{3,}");
    return regex;
}

// The last suffix decides, whatever its case: "notes.MD" passes, "notes.md.bak" and a name without
// a suffix do not.
bool isPastableTextExtension(const QString& path) {
    static const std::array<QLatin1StringView, 6> extensions{QLatin1StringView("md"),    QLatin1StringView("markdown"),
                                                             QLatin1StringView("mdown"), QLatin1StringView("mkd"),
                                                             QLatin1StringView("txt"),   QLatin1StringView("text")};
    const QString suffix = QFileInfo(path).suffix().toLower();
    return std::find(extensions.begin(), extensions.end(), suffix) != extensions.end();
}

void logSkippedFile(const QString& reason) {
    core::Log::editor().emit(QStringLiteral("pasted file not read: %1").arg(reason));
}

// Strict UTF-8, or the encoding a UTF-16/32 byte-order mark names; nothing
// is guessed.
std::optional<QString> decodePastedFile(const QByteArray& bytes) {
    QStringConverter::Encoding encoding = QStringConverter::Utf8;
    if (const std::optional<QStringConverter::Encoding> bom = QStringConverter::encodingForData(bytes)) encoding = *bom;
    // Stateless makes a sequence cut off at the end an error; otherwise it would be held back for
    // a next call that never comes.
    QStringDecoder decoder(encoding, QStringDecoder::Flag::Stateless);
    // decode returns a lazy object and the conversion to QString does the work, so hasError is
    // meaningful only after this line.
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) return std::nullopt;
    return text;
}

// Closes the descriptor when the read is over.
class PastedFileDescriptor {
public:
    // Takes ownership of the descriptor. A negative value from a failed open is allowed and is not
    // closed; copying is deleted because two owners would close the same descriptor twice.
    explicit PastedFileDescriptor(int fd) : fd_(fd) {}
    ~PastedFileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    PastedFileDescriptor(const PastedFileDescriptor&) = delete;
    PastedFileDescriptor& operator=(const PastedFileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// A local regular file's text, or the reason it is not read. The file is
// opened without blocking and checked again through its descriptor, so a
// FIFO or device put in its place after the first check is not read either.
std::optional<QString> readPastedFile(const QString& path, QString& reason) {
    // Symbolic links are resolved here, so the checks and the open below act on the target.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    if (canonical.isEmpty()) {
        reason = QStringLiteral("it does not exist");
        return std::nullopt;
    }
    const QByteArray native = QFile::encodeName(canonical);
    struct stat before {};
    if (::stat(native.constData(), &before) != 0 || !S_ISREG(before.st_mode)) {
        reason = QStringLiteral("not a regular file");
        return std::nullopt;
    }
    if (before.st_size > PastedText::maxFileBytes) {
        reason = QStringLiteral("larger than 4 MiB");
        return std::nullopt;
    }
    // O_CLOEXEC keeps the descriptor from programs the process executes, and O_NOCTTY keeps a
    // terminal device from becoming its controlling terminal.
    const PastedFileDescriptor fd(::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat opened {};
    if (fd.get() < 0 || ::fstat(fd.get(), &opened) != 0) {
        reason = QStringLiteral("it cannot be opened");
        return std::nullopt;
    }
    if (!S_ISREG(opened.st_mode)) {
        reason = QStringLiteral("not a regular file");
        return std::nullopt;
    }
    QByteArray bytes;
    // One byte more than allowed, so a file that grew after the stat gives itself away: a total of
    // 4194305 is over the bound, while 4194304 is a file of the full permitted size.
    bytes.resize(PastedText::maxFileBytes + 1);
    qsizetype total = 0;
    while (total < bytes.size()) {
        // A read may return fewer bytes than asked for, so each one appends at total until the
        // file ends or the buffer is full. A read interrupted by a signal is tried again and not
        // taken for a failure.
        const ssize_t n = ::read(fd.get(), bytes.data() + total, std::size_t(bytes.size() - total));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            reason = QStringLiteral("it cannot be read");
            return std::nullopt;
        }
        if (n == 0) break;
        total += n;
    }
    if (total > PastedText::maxFileBytes) {
        reason = QStringLiteral("larger than 4 MiB");
        return std::nullopt;
    }
    bytes.truncate(total);
    std::optional<QString> text = decodePastedFile(bytes);
    if (!text) reason = QStringLiteral("not UTF-8 text");
    return text;
}

// A result that holds a value is never empty text, which lets fromMimeData test each flavour with
// a plain if.
std::optional<QString> nonEmptyNormalized(const QString& text) {
    QString out = PastedText::normalized(text);
    if (out.isEmpty()) return std::nullopt;
    return out;
}

}  // namespace

bool PastedText::hasPlainString(const QMimeData& data) {
    // Qt's hasText() is also true for a list of addresses alone.
    return data.hasFormat(QStringLiteral("text/plain"));
}

// Trimming comes last and also takes the indent of the first line: "  • a\n\n\n\nb" gives "-
// a\n\nb".
QString PastedText::normalized(const QString& text) {
    QString out = text;
    // Each search needs characters most pasted text lacks: without them it is skipped.
    const bool bullets = std::any_of(out.cbegin(), out.cend(), [](QChar c) {
        return c == QChar(0x2022) || c == QChar(0x2023) || c == QChar(0x25E6) || c == QChar(0x00B7);
    });
    if (bullets && pastedBulletRegex().isValid()) out = pastedBulletRegex().replacingMatches(out, u"$1- ");
    // Three line feeds are the shortest run the pattern matches, so this test misses none.
    if (out.contains(u"\n\n\n") && pastedBlankRunRegex().isValid())
        out = pastedBlankRunRegex().replacingMatches(out, u"\n\n");
    return out.trimmed();
}

// The character after the name must end it: in "<pre><p class=x><P>" the tag "p" is counted twice,
// as "<pre" fails on its "r". A match at the very end of the text has no such character and is not
// counted. The search resumes behind each match, counted or not, so it moves forward every time.
int PastedText::openingTagCount(QStringView html, QStringView tag, int stopAfter) {
    int count = 0;
    qsizetype from = 0;
    const QString needle = QLatin1Char('<') + tag.toString();
    while (count < stopAfter) {
        const qsizetype at = html.indexOf(needle, from, Qt::CaseInsensitive);
        if (at < 0) break;
        const qsizetype after = at + needle.size();
        from = after;
        if (after >= html.size()) break;
        const QChar c = html[after];
        if (c == QLatin1Char('>') || c == QLatin1Char('/') || c == QLatin1Char(' ') || c == QLatin1Char('\t') ||
            c == QLatin1Char('\n') || c == QLatin1Char('\r'))
            ++count;
    }
    return count;
}

// One paragraph with a bold word gives false and leaves the paste to the plain string; two
// paragraphs, one with a bold word, give true. The counts stop at 1 or 2 because no more is needed
// to decide.
bool PastedText::htmlHasBlockStructure(QStringView html) {
    static const std::array<QStringView, 13> blockTags{u"ul", u"ol", u"li",    u"h1",         u"h2",  u"h3", u"h4",
                                                       u"h5", u"h6", u"table", u"blockquote", u"pre", u"hr"};
    static const std::array<QStringView, 10> inlineTags{u"strong", u"em",  u"b", u"i", u"code",
                                                        u"mark",   u"del", u"s", u"a", u"u"};
    for (const QStringView tag : blockTags)
        if (openingTagCount(html, tag, 1) > 0) return true;
    if (openingTagCount(html, u"p", 2) < 2) return false;
    for (const QStringView tag : inlineTags)
        if (openingTagCount(html, tag, 1) > 0) return true;
    return false;
}

// For a text of one line lastBreak is -1, so the slice starts at 0. The length test refuses "||",
// whose two bars have nothing between them, and accepts "| |".
bool PastedText::endsInTableRow(QStringView text) {
    if (text.endsWith(QLatin1Char('\n'))) return false;
    const qsizetype lastBreak = text.lastIndexOf(QLatin1Char('\n'));
    QStringView line = text.sliced(lastBreak + 1);
    while (!line.isEmpty() && (line.front() == QLatin1Char(' ') || line.front() == QLatin1Char('\t')))
        line = line.sliced(1);
    while (!line.isEmpty() && (line.back() == QLatin1Char(' ') || line.back() == QLatin1Char('\t'))) line.chop(1);
    return line.size() > 2 && line.startsWith(QLatin1Char('|')) && line.endsWith(QLatin1Char('|'));
}

// In "ab\ncd" a caret at 1 gets a line feed on both sides, a caret at 3 only one after, since the
// one at 2 already precedes it. At the start or end of the text nothing is added on that side, and
// the same bounds tests keep the indexing inside the text.
QString PastedText::embedOnOwnLine(const QString& embed, const QString& text, markdown::TextRange selection) {
    QString out = embed;
    if (selection.location > 0 && selection.location <= text.size() &&
        text[selection.location - 1] != QLatin1Char('\n'))
        out.prepend(QLatin1Char('\n'));
    if (selection.end() < text.size() && text[selection.end()] != QLatin1Char('\n')) out.append(QLatin1Char('\n'));
    return out;
}

// The extension is checked first, so addresses of other kinds are passed over without a log line.
// The first file that can be read ends the search, even when its text is empty.
std::optional<QString> PastedText::textFromFileUrls(const QList<QUrl>& urls) {
    for (const QUrl& url : urls) {
        if (!isPastableTextExtension(url.path())) continue;
        if (!url.isLocalFile()) {
            logSkippedFile(QStringLiteral("not a local file"));
            continue;
        }
        QString reason;
        if (std::optional<QString> text = readPastedFile(url.toLocalFile(), reason)) return text;
        logSkippedFile(reason);
    }
    return std::nullopt;
}

std::optional<QString> PastedText::fromMimeData(const QMimeData& data) {
    if (data.hasFormat(QLatin1String(markdownMimeType))) {
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        // Bytes that are not valid UTF-8 make the whole flavour fall through, so no replacement
        // characters reach the note.
        const QString markdown = decoder.decode(data.data(QLatin1String(markdownMimeType)));
        if (!decoder.hasError())
            if (std::optional<QString> text = nonEmptyNormalized(markdown)) return text;
    }
    if (data.hasHtml()) {
        // Past the bound the plain string stands in for it.
        const QByteArray bytes = data.data(QStringLiteral("text/html"));
        if (bytes.size() <= maxHTMLBytes) {
            // The decoder follows the encoding the HTML declares; when Qt has no converter for it
            // the decoder is invalid, and the bytes are read as UTF-8.
            QStringDecoder decoder = QStringDecoder::decoderForHtml(bytes);
            const QString html = decoder.isValid() ? decoder.decode(bytes) : QString::fromUtf8(bytes);
            if (htmlHasBlockStructure(html))
                if (const std::optional<QString> converted = markdown::HTMLToMarkdownConverter::markdown(html))
                    if (std::optional<QString> text = nonEmptyNormalized(*converted)) return text;
        }
    }
    if (hasPlainString(data))
        if (std::optional<QString> text = nonEmptyNormalized(data.text())) return text;
    if (data.hasUrls())
        if (const std::optional<QString> file = textFromFileUrls(data.urls()))
            if (std::optional<QString> text = nonEmptyNormalized(*file)) return text;
    return std::nullopt;
}

// Nothing is decoded or opened here, so a true result can still end in an empty fromMimeData, for
// example when the plain string holds only blanks.
bool PastedText::canPaste(const QMimeData& data) {
    if (data.hasFormat(QLatin1String(markdownMimeType)) || data.hasHtml() || hasPlainString(data)) return true;
    const QList<QUrl> urls = data.hasUrls() ? data.urls() : QList<QUrl>();
    return std::any_of(urls.begin(), urls.end(),
                       [](const QUrl& url) { return url.isLocalFile() && isPastableTextExtension(url.path()); });
}

}  // namespace editor
