// Runs laid out without shaping only where that looks exactly the same: the
// answer per text and font, the markers the styler gives it, and whole notes
// painted with it and with everything shaped.
#include "BandedCodeConfiguration.h"
#include "editor/MarkdownDecorationPainter.h"
#include "editor/TextStylingService.h"
#include "editor/UnshapedText.h"
#include "markdown/MarkdownAttributes.h"

#include <QAbstractTextDocumentLayout>
#include <QImage>
#include <QPainter>
#include <QTextCursor>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

namespace {

using core::theme::Appearance;
using editor::TextStylingService;
using editor::UnshapedText;
namespace attrs = markdown::attributes;

const markdown::MarkdownEditorConfiguration& unshapedConfig() { return editortest::bandedCodeConfiguration(); }

// Every answer forced for the life of the guard.
struct ForcedAnswer {
    // The forced answer is static state of UnshapedText, so it reaches any document styled while
    // the guard lives. The destructor goes back to no forced answer, not to an earlier one, so
    // guards must not be nested: the end of the inner one would lift the outer one's answer too.
    explicit ForcedAnswer(bool answer) { UnshapedText::setAnswerForTesting(answer); }
    ~ForcedAnswer() { UnshapedText::setAnswerForTesting(std::nullopt); }
    // A copy's destructor would lift the answer while the first guard is still in scope.
    ForcedAnswer(const ForcedAnswer&) = delete;
    ForcedAnswer& operator=(const ForcedAnswer&) = delete;
};

QFont pixelFont(const QString& family, int pixels) {
    QFont f(family);
    f.setPixelSize(pixels);
    return f;
}

// A styled note in a document of a fixed width.
struct StyledNote {
    // Styling writes the shaping choice into the character formats, so a ForcedAnswer has to be
    // alive when the note is built; one that comes later changes no format until a restyle.
    explicit StyledNote(const QString& text, double size = 13) {
        base = TextStylingService::makeBaseFontAndStyle(QStringLiteral("DejaVu Sans"), size, unshapedConfig(),
                                                        Appearance::light);
        document.setDocumentMargin(8);
        document.setTextWidth(420);
        TextStylingService::styleDocument(document, text, -1, unshapedConfig(), base, Appearance::light);
    }
    // QTextCursor::charFormat() gives the format of the character before the cursor, so reading
    // position 0 takes a cursor at 1. The position must be a real one: a failed find() gives -1,
    // which becomes cursor 0 and quietly reads the start of the document.
    QTextCharFormat formatAt(qsizetype position) const {
        QTextCursor c(const_cast<QTextDocument*>(&document));
        c.setPosition(int(position + 1));
        return c.charFormat();
    }
    bool unshapedAt(qsizetype position) const {
        return formatAt(position).fontStyleStrategy() & QFont::PreferNoShaping;
    }
    // Gives the first match, so callers pass enough text to be unique: "11. Twelfth", since "11."
    // alone would find the Eleventh line.
    qsizetype find(const QString& s) const { return document.toPlainText().indexOf(s); }

    // The page as the view paints it, decorations included; with
    // `selectAll` the text is selected, which paints clear text too.
    QImage render(bool selectAll) {
        const QSizeF size = document.documentLayout()->documentSize();
        QImage image(QSize(int(std::ceil(size.width())), int(std::ceil(size.height()))),
                     QImage::Format_ARGB32_Premultiplied);
        // A new QImage holds uninitialised pixels; without the fill two renders could differ where
        // nothing is painted.
        image.fill(Qt::white);
        QPainter p(&image);
        const editor::MarkdownDecorationPainter::Context ctx{unshapedConfig(), base.font, Appearance::light};
        const QRectF all(QPointF(0, 0), QSizeF(image.size()));
        // Decorations under the text, then the text, then those over it: each step covers the
        // last, so the order is part of the result.
        editor::MarkdownDecorationPainter::paintUnder(p, document, all, ctx);
        QAbstractTextDocumentLayout::PaintContext paint;
        paint.clip = all;
        if (selectAll) {
            QAbstractTextDocumentLayout::Selection selection;
            selection.cursor = QTextCursor(&document);
            selection.cursor.select(QTextCursor::Document);
            selection.format.setBackground(QColor(0x3070D0));
            selection.format.setForeground(Qt::white);
            paint.selections.append(selection);
        }
        document.documentLayout()->draw(&p, paint);
        editor::MarkdownDecorationPainter::paintOver(p, document, all, ctx);
        return image;
    }

    QTextDocument document;
    editor::BaseStyle base;
};

// Unshaped text can differ in the glyphs picked, as for "fi" and the Arabic word, or in where they
// stand, as for the kerned "AV"; either makes the answer false. "AV" is listed with two fonts
// because the font decides as much as the text, and empty text counts as not the same.
TEST(UnshapedText, SameOnlyWhereGlyphsAndPlacesMatch) {
    struct Case {
        const char* family;
        QString text;
        bool same;
    };
    const std::vector<Case> cases{
        {"DejaVu Sans", QStringLiteral("-"), true},
        {"DejaVu Sans", QStringLiteral("12."), true},
        {"DejaVu Sans", QStringLiteral("---"), true},
        {"DejaVu Sans", QStringLiteral("AV"), false},                        // kerned
        {"DejaVu Sans", QStringLiteral("Te"), false},                        // kerned
        {"DejaVu Sans", QStringLiteral("fi"), false},                        // shaped differently
        {"DejaVu Sans", QStringLiteral("e\u0301"), false},                   // a combining mark
        {"DejaVu Sans", QStringLiteral("\u0633\u0644\u0627\u0645"), false},  // Arabic joins
        {"DejaVu Sans Mono", QStringLiteral("AV"), true},                    // no kerning in it
        {"DejaVu Sans", QString(), false},
    };
    for (int pixels : {12, 16}) {
        for (const Case& c : cases)
            EXPECT_EQ(UnshapedText::looksTheSame(c.text, pixelFont(QString::fromLatin1(c.family), pixels)), c.same)
                << c.family << " " << pixels << " " << c.text.toStdString();
    }
}

TEST(UnshapedText, ClearMarkersGoUnshapedAndTheBodyStaysShaped) {
    StyledNote note(
        QStringLiteral("- Take tea\n  - AVery nested\n\n11. Eleventh\n11. Twelfth\n\n---\n\nPlain **Bold** text.\n"));
    const qsizetype bullet = note.find(QStringLiteral("- Take"));
    const qsizetype nested = note.find(QStringLiteral("- AVery"));
    const qsizetype number = note.find(QStringLiteral("11. Twelfth"));  // drawn as 12.
    const qsizetype rule = note.find(QStringLiteral("---"));
    // The bullet must have been styled as a marker first, otherwise the check on it would say
    // nothing about markers.
    ASSERT_TRUE(note.formatAt(bullet).hasProperty(attrs::bulletMarker));
    EXPECT_TRUE(note.unshapedAt(bullet));
    EXPECT_TRUE(note.unshapedAt(nested));
    EXPECT_TRUE(note.unshapedAt(number));
    EXPECT_TRUE(note.unshapedAt(rule));
    // The first character of each word is checked, and it has to stay shaped even right beside a
    // marker: "Take" starts two characters after its unshaped dash.
    for (const QString& visible : {QStringLiteral("Take"), QStringLiteral("AVery"), QStringLiteral("Twelfth"),
                                   QStringLiteral("Plain"), QStringLiteral("Bold")})
        EXPECT_FALSE(note.unshapedAt(note.find(visible))) << visible.toStdString();

    // A font where the texts shape differently keeps them shaped.
    const ForcedAnswer different(false);
    // Built while the guard above is alive: the kinds of marker that went unshaped in the first
    // note must now come out shaped.
    StyledNote shaped(QStringLiteral("- Take tea\n\n12. Twelfth\n\n---\n"));
    for (const QString& marker : {QStringLiteral("- "), QStringLiteral("12."), QStringLiteral("---")})
        EXPECT_FALSE(shaped.unshapedAt(shaped.find(marker))) << marker.toStdString();
}

TEST(UnshapedText, RestyleSeesTheChoiceAndRewritesAMarkerShapedBefore) {
    const QString text = QStringLiteral("- one\n- two\n");
    // An optional, because the note has to be built inside the guard's scope and live on after it.
    std::optional<StyledNote> note;
    {
        const ForcedAnswer different(false);
        note.emplace(text);
    }
    ASSERT_FALSE(note->unshapedAt(0));
    // The range covers all 12 characters, both items. The text is the same as before and the
    // answer alone has changed, so the old format must be replaced though no character was edited.
    TextStylingService::restyle(note->document, {{0, text.size()}}, -1, unshapedConfig(), note->base,
                                Appearance::light);
    EXPECT_TRUE(note->unshapedAt(0));
    EXPECT_TRUE(note->unshapedAt(note->find(QStringLiteral("- two"))));
}

TEST(UnshapedText, ANotePaintsTheSameAsWithEverythingShaped) {
    const QString text =
        QStringLiteral("# Heading AV Te\n\n"
                       "Plain text with kerning: AVA, Type, office.\n\n"
                       "Accents: caf\u00e9, na\u00efve, combining e\u0301 and a\u0308; emoji \U0001F44D\U0001F3FD and "
                       "\U0001F469\u200D\U0001F4BB; Arabic \u0633\u0644\u0627\u0645.\n\n"
                       "**Bold AV** and *italic Te* and `code AV` and [link To](https://example.com/To).\n\n"
                       "- bullet AV\n  - nested Te\n- [ ] task\n\n"
                       "1. first\n2. second\n12. twelfth\n\n"
                       "---\n\n"
                       "> quoted To\n\n"
                       "```\nlet AV = To(\"x\")\n```\n");
    for (bool selectAll : {false, true}) {
        StyledNote withRule(text);
        QImage shapedImage;
        {
            // withRule is styled before this guard and painted after it, so the forced answer
            // touches neither step; the shaped note is both styled and painted under it.
            const ForcedAnswer different(false);
            StyledNote shaped(text);
            shapedImage = shaped.render(selectAll);
        }
        const QImage ruled = withRule.render(selectAll);
        ASSERT_EQ(ruled.size(), shapedImage.size());
        EXPECT_TRUE(ruled == shapedImage) << "selected " << selectAll;
    }
    // The comparison sees a change of shaping: the body unshaped loses its kerning.
    StyledNote shaped(text);
    const QImage before = shaped.render(false);
    QTextCursor all(&shaped.document);
    all.select(QTextCursor::Document);
    QTextCharFormat unshaped;
    unshaped.setFontStyleStrategy(QFont::PreferNoShaping);
    // Merging sets this one property and keeps the sizes and colours, so a difference in the
    // picture comes from the shaping.
    all.mergeCharFormat(unshaped);
    EXPECT_FALSE(shaped.render(false) == before);
}

}  // namespace
