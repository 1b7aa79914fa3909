// Copy and paste in a shown editor, offscreen, with the real HTML renderer
// and converter and Qt's clipboard: what a copy offers, what each kind of
// pasted content becomes, that a paste is one undo step, and that outside
// content (FIFOs, huge files, remote addresses, script links, huge pictures)
// never hangs, fetches or opens anything.
#include "ShownEditor.h"
#include "core/Log.h"
#include "editor/MarkdownMimeData.h"
#include "editor/NativeTextView.h"
#include "editor/NativeTextViewCoordinator.h"
#include "editor/PasteboardImageReader.h"
#include "editor/PastedText.h"
#include "markdown/MarkdownAttributes.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDebug>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QMimeData>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QtEndian>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using editor::NativeTextView;
using editor::NativeTextViewCoordinator;
using editor::PasteboardImageReader;
using editor::PastedText;

// One editor in a window of its own, shown and focused.
struct ClipboardEditor {
    // The storage goes in twice: the coordinator is built with it, and showTextView loads and
    // styles it once the view is attached and focused.
    explicit ClipboardEditor(const QString& storage) : coordinator(storage, QStringLiteral("DejaVu Sans"), 13) {
        editortest::showTextView(coordinator, view, storage);
    }
    QString text() const { return coordinator.text(); }
    // Positions count UTF-16 units. With a length the caret ends up after the selected text, and
    // the anchor stays at `at`.
    void select(qsizetype at, qsizetype length = 0) { editortest::selectInView(view, at, length); }
    // Puts `data` on the clipboard and pastes it with Ctrl+V.
    void paste(QMimeData* data) {
        // The clipboard takes ownership and deletes the object when other content replaces it. So
        // `data` has to come from new, and a second paste needs a second object.
        QGuiApplication::clipboard()->setMimeData(data);
        // The real shortcut is sent, so the view's key handling is tested along with the paste
        // itself.
        QTest::keyClick(&view, Qt::Key_V, Qt::ControlModifier);
    }

    // Declared before the coordinator and therefore destroyed after it: the coordinator is given
    // this view's address, and must be gone before the view is.
    NativeTextView view;
    NativeTextViewCoordinator coordinator;
};

// This and the next two makers return an object without an owner. ClipboardEditor::paste passes it
// on to the clipboard, which then owns it.
QMimeData* plainMime(const QString& text) {
    auto* m = new QMimeData;
    m->setText(text);
    return m;
}

// Callers give the HTML and the plain string different content, so the pasted result shows which
// of the two was taken.
QMimeData* htmlMime(const QString& html, const QString& text) {
    auto* m = new QMimeData;
    m->setHtml(html);
    m->setText(text);
    return m;
}

// Without `text` no plain string is set, which is not the same as an empty one: QMimeData::text()
// then falls back to the addresses themselves.
QMimeData* urlMime(const QList<QUrl>& urls, const std::optional<QString>& text = std::nullopt) {
    auto* m = new QMimeData;
    m->setUrls(urls);
    if (text) m->setText(*text);
    return m;
}

// True when the file opened and took the whole of `bytes`. Leaving the function closes the file
// and flushes it, so the content is on disk before a test pastes the path.
bool writeClipboardFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// The log store is shared by the whole process, so a test that compares these messages has to
// clear it first. Entries of other areas are left out.
std::vector<QString> clipboardLogMessages() {
    std::vector<QString> out;
    for (const auto& e : core::LogStore::shared().entries())
        if (e.area == core::Log::editor().tag()) out.push_back(e.message);
    return out;
}

// ---- Copy ----

TEST(EditorCopy, ASelectionLeavesAsMarkdownAndHTMLRenderedOnlyWhenRead) {
    const QString note = QStringLiteral("# Plan\n- [ ] buy milk\n- [x] call Ana\nend");
    ClipboardEditor e(note);
    // The selection stops before the last line feed: `to` is 36, right after "call Ana", so
    // neither that line feed nor "end" may turn up in the copy.
    const qsizetype from = 0, to = note.indexOf(QStringLiteral("\nend"));
    e.select(from, to - from);
    e.view.copy();
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    // While this process owns the clipboard, Qt hands back the object that was set. That lets the
    // cast reach the editor's own type and its htmlRendered flag.
    const auto* ours = dynamic_cast<const editor::MarkdownMimeData*>(data);
    ASSERT_NE(ours, nullptr);
    EXPECT_FALSE(ours->htmlRendered()) << "nothing is rendered at copy time";
    // The lists are compared in order, so this also fixes that plain text is offered first and
    // HTML last.
    EXPECT_EQ(data->formats(), (QStringList{QStringLiteral("text/plain"), QStringLiteral("text/markdown"),
                                            QStringLiteral("text/html")}));
    const QString selected = note.left(to);
    EXPECT_EQ(data->text(), selected);
    EXPECT_EQ(data->data(QStringLiteral("text/markdown")), selected.toUtf8()) << "byte for byte";
    // Asking for the HTML is what makes it render. The flag is therefore read as false before this
    // call and as true after it.
    const QString html = data->html();
    EXPECT_TRUE(ours->htmlRendered());
    EXPECT_TRUE(html.startsWith(QStringLiteral("<html><head><meta charset=\"utf-8\"></head><body>")));
    EXPECT_TRUE(html.endsWith(QStringLiteral("</body></html>")));
    EXPECT_TRUE(html.contains(QStringLiteral("<input type=\"checkbox\" disabled> ")));
    EXPECT_TRUE(html.contains(QStringLiteral("<input type=\"checkbox\" checked disabled> ")));
    EXPECT_TRUE(html.contains(QStringLiteral("<h1>Plan</h1>")));

    // Pasted back into another note, the Markdown comes back as it was.
    ClipboardEditor other(QString{});
    // The key is sent directly because ClipboardEditor::paste would replace the clipboard's
    // content, and the object left by the copy is what has to be pasted here.
    QTest::keyClick(&other.view, Qt::Key_V, Qt::ControlModifier);
    // trimmed() changes nothing for this selection, which starts with "#" and ends with a letter,
    // so the comparison is with the full text.
    EXPECT_EQ(other.text(), selected.trimmed());
}

// Each unequal value differs from `base` in a single part: the range's second number, its first
// number, or the case of one letter.
TEST(EditorCopy, MutationsAreEqualExactlyWhenRangeAndTextAre) {
    using M = editor::MarkdownTextMutation;
    const M base{{3, 2}, QStringLiteral("ab")};
    EXPECT_EQ(base, (M{{3, 2}, QStringLiteral("ab")}));
    EXPECT_NE(base, (M{{3, 1}, QStringLiteral("ab")}));
    EXPECT_NE(base, (M{{4, 2}, QStringLiteral("ab")}));
    EXPECT_NE(base, (M{{3, 2}, QStringLiteral("aB")}));
}

// ---- Paste ----

TEST(EditorPaste, EachKindOfContentBecomesMarkdown) {
    // The pasted files are read when the paste happens, so the folder has to last until the loop
    // below is done. It is removed with its content at the end of the test.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString upperMd = dir.filePath(QStringLiteral("Notes.MD"));
    ASSERT_TRUE(writeClipboardFile(upperMd, "# From a file\n"));
    const QString pdf = dir.filePath(QStringLiteral("paper.pdf"));
    ASSERT_TRUE(writeClipboardFile(pdf, "%PDF-1.4"));

    struct Case {
        const char* name;
        QString note;
        qsizetype caret;
        // A function and not a finished object: the clipboard takes ownership of what it is given,
        // so each case builds its data just before the paste.
        std::function<QMimeData*()> data;
        QString expected;
    };
    const Case cases[] = {
        {"bullets become items", "", 0, [] { return plainMime(QStringLiteral("\u2022  one\n  \u25E6 two")); },
         "- one\n  - two"},
        {"five blank lines become one", "", 0, [] { return plainMime(QStringLiteral("\n\na\n\n\n\n\n\nb\n\n")); },
         "a\n\nb"},
        {"only blanks go in as they are", "x", 1, [] { return plainMime(QStringLiteral("  \n \n")); }, "x  \n \n"},
        {"two plain paragraphs stay the plain string", "", 0,
         [] { return htmlMime(QStringLiteral("<p>one</p><p>two</p>"), QStringLiteral("one two")); }, "one two"},
        {"a bold paragraph is converted", "", 0,
         [] { return htmlMime(QStringLiteral("<p><b>one</b></p><p>two</p>"), QStringLiteral("one two")); },
         "**one**\n\ntwo"},
        {"a list is converted", "", 0,
         [] { return htmlMime(QStringLiteral("<ul><li>a</li><li>b</li></ul>"), QStringLiteral("a b")); }, "- a\n- b"},
        {"the editor's own Markdown comes first", "", 0,
         [] {
             // The three forms carry different words, "h", "plain" and "m", so the result tells
             // which one won.
             QMimeData* m = htmlMime(QStringLiteral("<ul><li>h</li></ul>"), QStringLiteral("plain"));
             m->setData(QStringLiteral("text/markdown"), QByteArrayLiteral("**m**"));
             return m;
         },
         "**m**"},
        {"HTML over 2 MiB gives way to the plain string", "", 0,
         [] {
             // The letters alone fill the limit and the tags add 18 bytes, so the HTML is just
             // over it. It would otherwise be converted, as the list case above is.
             const QString big = QStringLiteral("<ul><li>") + QString(int(PastedText::maxHTMLBytes), QLatin1Char('a')) +
                                 QStringLiteral("</li></ul>");
             return htmlMime(big, QStringLiteral("short"));
         },
         "short"},
        {"a Markdown file in capitals", "", 0, [&] { return urlMime({QUrl::fromLocalFile(upperMd)}); },
         "# From a file"},
        {"a string beside a file wins", "", 0,
         [&] { return urlMime({QUrl::fromLocalFile(upperMd)}, QStringLiteral("string")); }, "string"},
        {"another file type is not read", "x", 1, [&] { return urlMime({QUrl::fromLocalFile(pdf)}); }, "x"},
        {"a table row ends its line", "", 0, [] { return plainMime(QStringLiteral("| a | b |")); }, "| a | b |\n"},
        {"a quote continues", "> quote ", 8, [] { return plainMime(QStringLiteral("x\ny")); }, "> quote x\n> y"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new editor for each case, so no text, caret or undo step is carried over from the one
        // before.
        ClipboardEditor e(c.note);
        e.select(c.caret);
        e.paste(c.data());
        // In the quote case, caret 8 is the end of "> quote ". The pasted "x" completes that line,
        // and "y" gets a "> " of its own to stay in the quote.
        EXPECT_EQ(e.text(), c.expected);
    }
}

TEST(EditorPaste, AnEmbedStandsOnItsOwnLineAndEveryPasteIsOneUndoStep) {
    ClipboardEditor e(QStringLiteral("ab\ncd"));
    // Stands in for the handler that stores a picture and names its embed. It returns nullopt when
    // the clipboard holds no picture, so it would not claim a paste of text.
    e.view.onPasteImage = [](const QMimeData* data) -> std::optional<QString> {
        if (!PasteboardImageReader::imageData(*data)) return std::nullopt;
        return QStringLiteral("![[pic.png]]");
    };
    QImage image(4, 4, QImage::Format_ARGB32);
    image.fill(Qt::red);
    auto* m = new QMimeData;
    m->setImageData(image);
    // A string beside the picture, to show that the picture is taken first.
    m->setText(QStringLiteral("not this"));
    e.select(1);
    e.paste(m);
    // Caret 1 splits "ab", so the embed needs a line feed on both sides.
    EXPECT_EQ(e.text(), QStringLiteral("a\n![[pic.png]]\nb\ncd"));
    EXPECT_EQ(e.coordinator.undoManager()->undoText(), QStringLiteral("Paste"));
    // At a line's end no line feed is doubled.
    e.select(e.text().size());
    // The first object belongs to the clipboard and is deleted when this one replaces it, so it
    // can't be pasted again.
    m = new QMimeData;
    m->setImageData(image);
    e.paste(m);
    // Nothing follows the caret here, so a line feed goes in before the embed and none after it.
    EXPECT_EQ(e.text(), QStringLiteral("a\n![[pic.png]]\nb\ncd\n![[pic.png]]"));

    ClipboardEditor text(QStringLiteral("start"));
    text.select(5);
    const int before = text.coordinator.undoManager()->index();
    text.paste(plainMime(QStringLiteral(" one\n\n\n\ntwo")));
    // The pasted text is tidied before it goes in: its leading space is dropped, which gives
    // "startone", and the three blank lines become one.
    EXPECT_EQ(text.text(), QStringLiteral("startone\n\ntwo"));
    // Tidying and inserting together add one step, so the single Ctrl+Z below brings back "start"
    // with no half-done state between.
    EXPECT_EQ(text.coordinator.undoManager()->index(), before + 1);
    QTest::keyClick(&text.view, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(text.text(), QStringLiteral("start"));

    // A read-only note takes nothing.
    ClipboardEditor shown(QStringLiteral("read"));
    shown.view.setReadOnly(true);
    shown.paste(plainMime(QStringLiteral("x")));
    // An empty insert made directly on the view, past the shortcut, has to leave the note alone as
    // well.
    shown.view.insertPlainText(QString());
    EXPECT_EQ(shown.text(), QStringLiteral("read"));
}

TEST(EditorPaste, OutsideFilesAreReadOnlyWhenLocalRegularBoundedAndText) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString fifo = dir.filePath(QStringLiteral("note.md"));
    // The name ends in .md, so only the file's kind can rule it out. Opening a FIFO for reading
    // blocks until something writes to it, and here nothing does.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString huge = dir.filePath(QStringLiteral("huge.md"));
    // 5 << 20 is 5,242,880 bytes, one MiB over the 4 MiB named in the expected message.
    ASSERT_TRUE(writeClipboardFile(huge, QByteArray(5 << 20, 'a')));
    const QString latin1 = dir.filePath(QStringLiteral("latin.txt"));
    // In UTF-8 the byte e9 opens a sequence of three bytes. Here the file ends right after it, so
    // the text can't be decoded as UTF-8.
    ASSERT_TRUE(writeClipboardFile(latin1, QByteArrayLiteral("caf\xe9")));
    const QString utf16 = dir.filePath(QStringLiteral("wide.txt"));
    // Six bytes: the mark ff fe, then "h" and "i" in little-endian UTF-16. QByteArrayLiteral keeps
    // the zero bytes, where a plain C string would end at the first one.
    ASSERT_TRUE(writeClipboardFile(utf16, QByteArrayLiteral("\xff\xfeh\0i\0")));
    const QString target = dir.filePath(QStringLiteral("target.markdown"));
    ASSERT_TRUE(writeClipboardFile(target, "linked"));
    const QString link = dir.filePath(QStringLiteral("link.md"));
    // The address names the link, but the check for a regular file has to look at what it leads
    // to.
    ASSERT_TRUE(QFile::link(target, link));
    const QString folder = dir.filePath(QStringLiteral("folder.md"));
    ASSERT_TRUE(QDir().mkdir(folder));

    struct Case {
        const char* name;
        QUrl url;
        std::optional<QString> text;
        // Empty for a file that is read. Otherwise it is the one message that the refused paste
        // must leave in the log.
        QString logged;
    };
    const Case cases[] = {
        {"a FIFO", QUrl::fromLocalFile(fifo), std::nullopt, "pasted file not read: not a regular file"},
        {"a folder", QUrl::fromLocalFile(folder), std::nullopt, "pasted file not read: not a regular file"},
        {"a 5 MiB file", QUrl::fromLocalFile(huge), std::nullopt, "pasted file not read: larger than 4 MiB"},
        {"not UTF-8", QUrl::fromLocalFile(latin1), std::nullopt, "pasted file not read: not UTF-8 text"},
        {"a remote address", QUrl(QStringLiteral("https://127.0.0.1:9/a.md")), std::nullopt,
         "pasted file not read: not a local file"},
        {"a missing file", QUrl::fromLocalFile(dir.filePath(QStringLiteral("gone.md"))), std::nullopt,
         "pasted file not read: it does not exist"},
        {"UTF-16 with its mark", QUrl::fromLocalFile(utf16), QStringLiteral("hi"), {}},
        {"a link to a regular file", QUrl::fromLocalFile(link), QStringLiteral("linked"), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the messages of earlier cases and tests, since the comparison below expects
        // exactly this case's own.
        core::LogStore::shared().clear();
        ClipboardEditor e(QStringLiteral("x"));
        e.select(1);
        QElapsedTimer clock;
        // Started after the editor is up, so the time covers the paste and not the opening of the
        // window.
        clock.start();
        e.paste(urlMime({c.url}));
        EXPECT_LT(clock.elapsed(), 1000) << "the paste returns at once";
        // A refused file has no text, so value_or adds nothing and the note must still be "x".
        EXPECT_EQ(e.text(), QStringLiteral("x") + c.text.value_or(QString()));
        const std::vector<QString> logged = clipboardLogMessages();
        if (c.logged.isEmpty()) {
            EXPECT_TRUE(logged.empty());
        } else {
            EXPECT_EQ(logged, std::vector<QString>{c.logged});
        }
    }
}

// Records the addresses QDesktopServices is asked to open.
class PastedLinkOpens : public QObject {
    Q_OBJECT
public:
    std::vector<QUrl> urls;
public Q_SLOTS:
    // QDesktopServices calls this slot by its name, "open". That needs Q_OBJECT above and the .moc
    // include at the end of the file.
    void open(const QUrl& url) { urls.push_back(url); }
};

TEST(EditorPaste, APastedScriptLinkIsNotOpenedOnClick) {
    PastedLinkOpens opened;
    const char* schemes[] = {"http", "https", "javascript", "file"};
    // The handlers take the place of the desktop's own, so a link that did get opened would be
    // recorded here and start no outside program.
    for (const char* scheme : schemes) QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &opened, "open");
    ClipboardEditor e(QString{});
    // The bold paragraph is markup of the kind that gets converted. Plain paragraphs alone would
    // go in as the plain string, and the link would not be put to the test.
    e.paste(htmlMime(QStringLiteral("<p><a href=\"javascript:alert(1)\">run</a> it</p><p><b>now</b></p>"),
                     QStringLiteral("run it now")));
    EXPECT_FALSE(e.text().contains(QStringLiteral("javascript"))) << e.text().toStdString();
    const qsizetype at = e.text().indexOf(QStringLiteral("run"));
    ASSERT_GE(at, 0);
    QTextCursor c(e.view.document());
    // One character into "run", so the click lands within the word that was the link and not at
    // its edge.
    c.setPosition(int(at) + 1);
    // cursorRect gives viewport coordinates, so the click has to go to the viewport and not to the
    // view around it.
    QTest::mouseClick(e.view.viewport(), Qt::LeftButton, {}, e.view.cursorRect(c).center());
    // Lets events still in the queue run, so that a delayed opening would be recorded before the
    // check.
    QCoreApplication::processEvents();
    EXPECT_TRUE(opened.urls.empty());
    // The handlers apply to the whole process and point at `opened`, a local object, so they are
    // taken out before the test ends.
    for (const char* scheme : schemes) QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
}

// Every block's look and every character's format (block separators
// included), in document order.
struct PastedLooks {
    std::vector<QTextBlockFormat> blocks;
    // For each block, one entry for its separator comes first, then one for each character. An
    // index here is therefore not a position in the text.
    std::vector<QTextCharFormat> characters;
};

PastedLooks pastedLooksOf(const QTextDocument& document) {
    PastedLooks out;
    for (QTextBlock b = document.begin(); b.isValid(); b = b.next()) {
        out.blocks.push_back(b.blockFormat());
        out.characters.push_back(b.charFormat());
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            // Each styling pass draws a table's picture anew: the same look in another handle.
            QTextCharFormat f = it.fragment().charFormat();
            // With the bounds in the picture's place, the handle drops out of the comparison while
            // the picture's size stays in it.
            if (f.hasProperty(markdown::attributes::latexImage))
                f.setProperty(markdown::attributes::latexImage, f.property(markdown::attributes::latexBounds));
            // The format is repeated for each character, so two documents with the same looks
            // compare equal even when their fragments are split at different places.
            for (int k = 0; k < it.fragment().length(); ++k) out.characters.push_back(f);
        }
    }
    return out;
}

// Lists the format's properties for the failure message, since two formats that differ can't be
// told apart from a plain "false".
QString pastedFormatText(const QTextFormat& f) {
    QString out;
    QDebug(&out) << f.properties();
    return out;
}

TEST(EditorPaste, PastedParagraphsLookAsAfterARestyleOfTheWholeNote) {
    const QString markdown = QStringLiteral(
        "pasted *start*\n# Heading\n\nA paragraph with **bold**, `code` and [a link](https://example.com).\n\n"
        "- item one\n  - nested ~~gone~~\n- [ ] a task\n- [x] done\n\n3. three\n4. four\n\n"
        "```cpp\nint x = 1;\n```\n\n> a quote\n> on two lines\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n---\n\n"
        "https://example.org and the end");
    struct Case {
        const char* name;
        QString note;
        // Counted in the note before the paste. For example, 8 falls within "text" in the first
        // line, between "te" and "xt".
        qsizetype at;
        qsizetype length;  // selected and replaced
    };
    const QString note = QStringLiteral("Intro text here\n\n1. first\n2. second\n\n```\nopen code\n```\nEnd");
    const Case cases[] = {
        {"inside a paragraph", note, 8, 0},
        {"after an ordered item", note, note.indexOf(QStringLiteral("second")) + 6, 0},
        {"over a selection across paragraphs", note, 3, note.indexOf(QStringLiteral("second")) - 3},
        {"inside a code block", note, note.indexOf(QStringLiteral("open")), 0},
        {"at the end after a line feed", QStringLiteral("Start\n"), 6, 0},
        {"into an empty note", QString(), 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClipboardEditor e(c.note);
        e.select(c.at, c.length);
        const int steps = e.coordinator.undoManager()->index();
        auto* data = new QMimeData;
        // Offered as the editor's own Markdown, which is expected to go in exactly as it stands,
        // with no conversion from plain text or HTML.
        data->setData(QStringLiteral("text/markdown"), markdown.toUtf8());
        e.paste(data);
        QString expected = c.note;
        // The same edit made on a plain string: `length` characters from `at` give way to the
        // Markdown, and a length of 0 is a pure insertion.
        expected.replace(c.at, c.length, markdown);
        ASSERT_EQ(e.text(), expected);
        // The coordinator's text was compared above. This checks that the document on screen holds
        // the same characters.
        EXPECT_EQ(e.view.document()->toPlainText(), expected);
        EXPECT_EQ(e.view.textCursor().position(), c.at + markdown.size());
        EXPECT_EQ(e.coordinator.undoManager()->index(), steps + 1);

        // Taken before the restyle, which changes this same document. The formats are copied out,
        // so the restyle can't alter what was recorded.
        const PastedLooks pasted = pastedLooksOf(*e.view.document());
        // The range covers the whole note, so blocks that the paste left unstyled or wrongly
        // styled, also those around the pasted text, show up as a difference.
        e.coordinator.restyleParagraphs({{0, e.text().size()}});
        const PastedLooks restyled = pastedLooksOf(*e.view.document());
        // Asserted, since the loop indexes both lists by the length of the first.
        ASSERT_EQ(pasted.blocks.size(), restyled.blocks.size());
        for (std::size_t i = 0; i < pasted.blocks.size(); ++i)
            EXPECT_TRUE(pasted.blocks[i] == restyled.blocks[i]) << "block " << i;
        ASSERT_EQ(pasted.characters.size(), restyled.characters.size());
        // Stops at the first character that differs. One wrong paragraph would otherwise print a
        // message for each of its characters.
        for (std::size_t i = 0; i < pasted.characters.size(); ++i)
            ASSERT_TRUE(pasted.characters[i] == restyled.characters[i])
                << "character entry " << i << " " << pastedFormatText(pasted.characters[i]).toStdString() << " vs "
                << pastedFormatText(restyled.characters[i]).toStdString();

        // One undo is enough even after the restyle, which shows that restyling adds no undo step
        // of its own.
        QTest::keyClick(&e.view, Qt::Key_Z, Qt::ControlModifier);
        EXPECT_EQ(e.text(), c.note);
    }
}

// The note's laid-out height each time the view's viewport changes size.
class PasteViewportResizes : public QObject {
public:
    // Qt calls the filter installed last first, so the height is read before the view itself
    // handles its new size.
    explicit PasteViewportResizes(QTextEdit& view) : view_(view) { view.viewport()->installEventFilter(this); }
    std::vector<double> heights;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize)
            heights.push_back(view_.document()->documentLayout()->documentSize().height());
        // The base class returns false, which lets the event go on to the viewport. Returning true
        // would swallow the resize under test.
        return QObject::eventFilter(watched, event);
    }

private:
    QTextEdit& view_;
};

TEST(EditorPaste, ALongPasteIntoAShortNoteBringsUpTheScrollBarBeforeItIsLaidOut) {
    ClipboardEditor e(QStringLiteral("Notes\n"));
    ASSERT_FALSE(e.view.verticalScrollBar()->isVisible());
    // Both measured before the paste: the width to show that the bar takes room, the height as the
    // limit for the layout heights recorded below.
    const int fullWidth = e.view.viewport()->width();
    const int windowHeight = e.view.viewport()->height();
    // Installed once the window is up, so the resizes from showing it are not among the recorded
    // heights.
    PasteViewportResizes resizes(e.view);
    QStringList lines;
    for (int i = 0; i < 200; ++i) lines += QStringLiteral("pasted line %1 with **bold** words").arg(i);
    e.select(e.text().size());
    e.paste(plainMime(lines.join(QLatin1Char('\n'))));
    ASSERT_EQ(e.text(), QStringLiteral("Notes\n") + lines.join(QLatin1Char('\n')));
    EXPECT_TRUE(e.view.verticalScrollBar()->isVisible());
    // However the bar was brought up early, the policy has to read as-needed afterwards, or the
    // bar would stay in a note that no longer needs it.
    EXPECT_EQ(e.view.verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
    EXPECT_LT(e.view.viewport()->width(), fullWidth);
    // The caret stands after the last pasted line, so the view has to be scrolled all the way
    // down.
    EXPECT_EQ(e.view.verticalScrollBar()->value(), e.view.verticalScrollBar()->maximum());
    // Narrowed while the note was still short: the pasted text was laid out
    // once, at the final width, and not first at the full one.
    ASSERT_FALSE(resizes.heights.empty());
    // Two hundred lines are far taller than the window, so a height above it would mean that the
    // pasted text had been laid out before the viewport narrowed.
    for (double h : resizes.heights) EXPECT_LE(h, windowHeight);

    // A short paste leaves the bar as it was.
    ClipboardEditor shortNote(QStringLiteral("Notes\n"));
    shortNote.select(shortNote.text().size());
    shortNote.paste(plainMime(QStringLiteral("one\ntwo\n")));
    EXPECT_FALSE(shortNote.view.verticalScrollBar()->isVisible());
    EXPECT_EQ(shortNote.view.verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
}

// ---- Pictures ----

QByteArray encodedClipboardImage(const char* format, QSize size = {6, 4}) {
    // The default sides differ, 6 by 4, so a picture with its width and height swapped would be
    // noticed.
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::blue);
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    // When no plugin can write the format, nothing is written and the result stays empty. The
    // callers assert that it is not.
    writer.write(image);
    return out;
}

// The CRC-32 that PNG puts after each chunk, worked out bit by bit over the chunk's type and data
// but not its length field.
quint32 pngChunkCrc(const QByteArray& bytes) {
    quint32 crc = 0xffffffffu;
    for (const char ch : bytes) {
        // The cast matters where char is signed: a byte such as 89 would otherwise be widened to
        // ffffff89 and spoil the upper bits.
        crc ^= quint8(ch);
        // 0u - (crc & 1u) is all ones when the lowest bit is set and zero when it is not, so the
        // polynomial is mixed in only in the first case.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return crc ^ 0xffffffffu;
}

// A PNG's signature and header for a picture of `width` × `height`, and no pixels.
QByteArray pngHeaderOnly(quint32 width, quint32 height) {
    QByteArray ihdr("IHDR");
    char dims[8];
    // PNG stores its numbers with the high byte first: a width of 20000 becomes 00 00 4e 20 on any
    // machine.
    qToBigEndian(width, dims);
    qToBigEndian(height, dims + 4);
    ihdr.append(dims, 8);
    ihdr.append(QByteArray::fromHex("0806000000"));  // 8-bit RGBA, no interlace
    QByteArray out = QByteArray::fromHex("89504e470d0a1a0a");
    char field[4];
    // The length counts the data alone: 4 bytes each for width and height and 5 for the rest. The
    // type "IHDR" is not included.
    qToBigEndian(quint32(13), field);
    out.append(field, 4);
    out.append(ihdr);
    // The checksum has to be right: with a wrong one a reader could refuse the header for that
    // reason, and the size limit would go untested.
    qToBigEndian(pngChunkCrc(ihdr), field);
    out.append(field, 4);
    // An empty data chunk: readers stop at its header.
    for (const QByteArray& empty : {QByteArray("IDAT"), QByteArray("IEND")}) {
        qToBigEndian(quint32(0), field);
        out.append(field, 4).append(empty);
        qToBigEndian(pngChunkCrc(empty), field);
        out.append(field, 4);
    }
    return out;
}

TEST(EditorPastedImages, TheReaderFindsFilesByNameAndImagesAsPNGWithinBounds) {
    ASSERT_TRUE(QImageReader::supportedImageFormats().contains("tiff")) << "qt6-image-formats-plugins";
    const QByteArray png = encodedClipboardImage("png");
    const QByteArray tiff = encodedClipboardImage("tiff");
    ASSERT_FALSE(png.isEmpty());
    ASSERT_FALSE(tiff.isEmpty());
    // Decodes as PNG only, so bytes left in another format give a null image and fail the size
    // check.
    const auto decoded = [](const QByteArray& bytes) { return QImage::fromData(bytes, "png"); };

    QMimeData pngOnly;
    pngOnly.setData(QStringLiteral("image/png"), png);
    EXPECT_EQ(PasteboardImageReader::imageData(pngOnly), png) << "unchanged";

    QMimeData tiffOnly;
    tiffOnly.setData(QStringLiteral("image/tiff"), tiff);
    const auto fromTiff = PasteboardImageReader::imageData(tiffOnly);
    ASSERT_TRUE(fromTiff);
    EXPECT_TRUE(fromTiff->startsWith("\x89PNG"));
    EXPECT_EQ(decoded(*fromTiff).size(), QSize(6, 4));

    QMimeData emptyPng;
    // The PNG format is present but holds no bytes. The reader has to move on to the TIFF and not
    // stop at the first format it finds.
    emptyPng.setData(QStringLiteral("image/png"), QByteArray());
    emptyPng.setData(QStringLiteral("image/tiff"), tiff);
    const auto fromEmpty = PasteboardImageReader::imageData(emptyPng);
    ASSERT_TRUE(fromEmpty);
    // Neither TIFF nor PNG loses colour here, so the pixel can be compared exactly.
    EXPECT_EQ(decoded(*fromEmpty).pixelColor(0, 0), QColor(Qt::blue));

    // A file is judged by its name: this one does not even exist.
    QMimeData file;
    const QUrl picture = QUrl::fromLocalFile(QStringLiteral("/nonexistent/folder/photo.png"));
    file.setUrls({picture});
    EXPECT_EQ(PasteboardImageReader::imageFileURL(file), picture);
    EXPECT_TRUE(PasteboardImageReader::canPasteImage(file));

    QMimeData textFile;
    textFile.setUrls({QUrl::fromLocalFile(QStringLiteral("/nonexistent/notes.txt"))});
    EXPECT_FALSE(PasteboardImageReader::imageFileURL(textFile));

    QMimeData textOnly;
    textOnly.setText(QStringLiteral("words"));
    EXPECT_FALSE(PasteboardImageReader::canPasteImage(textOnly));
    EXPECT_FALSE(PasteboardImageReader::imageData(textOnly));

    // 20,000 × 20,000 is 400 megapixels: refused from its header alone.
    const QByteArray giant = pngHeaderOnly(20000, 20000);
    QMimeData giantPng;
    giantPng.setData(QStringLiteral("image/png"), giant);
    // The same bytes under a second format, so neither the PNG taken as it is nor the conversion
    // from another format may let the picture through.
    giantPng.setData(QStringLiteral("image/bmp"), giant);
    EXPECT_FALSE(PasteboardImageReader::sizeWithinBounds(giant));
    // 5,000 × 5,000 is 25 megapixels and passes with the same kind of header. So the giant is
    // refused for its size and not for its missing pixels.
    EXPECT_TRUE(PasteboardImageReader::sizeWithinBounds(pngHeaderOnly(5000, 5000)));
    EXPECT_FALSE(PasteboardImageReader::imageData(giantPng));
    // The conversion is also called directly, to show that it refuses the giant without relying on
    // imageData to check first.
    EXPECT_FALSE(PasteboardImageReader::pngData(giant));
}

}  // namespace

#include "clipboard_test.moc"
