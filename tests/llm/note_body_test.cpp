/*
 * Feeds small note texts to the function that splits a note into blocks, and compares the complete
 * list that comes back, so order, kind, level, marker and text are checked together. A line gives
 * at most one block: a header, a bullet with its level and marker, or a paragraph when no marker
 * fits. All cases sit in one table and share nothing, so a new rule needs only a new row.
 */
#include "llm/NoteBody.h"

#include <gtest/gtest.h>

using Block = llm::NoteBody::Block;

TEST(NoteBody, ClassifiesLines) {
    const QString bullet = QStringLiteral("\u2022");
    // The marker shown depends on the level, not on the character typed: level 0 gets the filled
    // bullet and level 1 the white one, so a typed white bullet at level 0 comes out filled.
    // Numbered items keep their own number at either level.
    const QString whiteBullet = QStringLiteral("\u25E6");
    struct Case {
        const char* name;
        QString text;
        // The expected blocks in line order; an empty list means the text yields no block at all.
        std::vector<Block> blocks;
    };
    // Some rows differ by one character. A line of three blanks gives an empty paragraph, while an
    // empty line gives nothing. A dash takes exactly one space with it, so "-   item" keeps two
    // spaces, but the text after "12." is trimmed. Level 1 is the deepest: eight spaces count the
    // same as two. A carriage return is dropped only at the end of a line, which makes a line
    // holding nothing else an empty one.
    const Case cases[] = {
        {"a heading, items one level deep",
         QStringLiteral("# Plan\n- one\n  - two\n- three"),
         {Block::header(QStringLiteral("Plan")), Block::bullet(0, bullet, QStringLiteral("one")),
          Block::bullet(1, whiteBullet, QStringLiteral("two")), Block::bullet(0, bullet, QStringLiteral("three"))}},
        {"any number of hashes, no space needed, a bare hash",
         QStringLiteral("### Deep\n#Tight\n#"),
         {Block::header(QStringLiteral("Deep")), Block::header(QStringLiteral("Tight")), Block::header(QString())}},
        {"every bullet character; the text keeps its inner spaces",
         QStringLiteral("* star\n\u2022 dot\n\u25E6 white\n-  two spaces"),
         {Block::bullet(0, bullet, QStringLiteral("star")), Block::bullet(0, bullet, QStringLiteral("dot")),
          Block::bullet(0, bullet, QStringLiteral("white")), Block::bullet(0, bullet, QStringLiteral(" two spaces"))}},
        {"indentation: one space stays level 0, a tab is level 1",
         QStringLiteral(" - a\n\t- b\n  1. c"),
         {Block::bullet(0, bullet, QStringLiteral("a")), Block::bullet(1, whiteBullet, QStringLiteral("b")),
          Block::bullet(1, QStringLiteral("1."), QStringLiteral("c"))}},
        {"numbered items and what is not one",
         QStringLiteral("12. twelve\n\u0663. arabic three\n1.5 kg\n1.\n. dot\nv1. x\n-no space"),
         {Block::bullet(0, QStringLiteral("12."), QStringLiteral("twelve")),
          Block::bullet(0, QStringLiteral("\u0663."), QStringLiteral("arabic three")),
          Block::paragraph(QStringLiteral("1.5 kg")), Block::paragraph(QStringLiteral("1.")),
          Block::paragraph(QStringLiteral(". dot")), Block::paragraph(QStringLiteral("v1. x")),
          Block::paragraph(QStringLiteral("-no space"))}},
        {"empty lines dropped, a line of blanks is an empty paragraph",
         QStringLiteral("\n\nfirst\n\n   \nlast\n"),
         {Block::paragraph(QStringLiteral("first")), Block::paragraph(QString()),
          Block::paragraph(QStringLiteral("last"))}},
        {"carriage return and line feed end a line as a line feed does",
         QStringLiteral("one\r\ntwo\nthree\r\n\r\n- four\r"),
         {Block::paragraph(QStringLiteral("one")), Block::paragraph(QStringLiteral("two")),
          Block::paragraph(QStringLiteral("three")), Block::bullet(0, bullet, QStringLiteral("four"))}},
        {"a carriage return inside a line stays",
         QStringLiteral("a\rb\n\r"),
         {Block::paragraph(QStringLiteral("a\rb"))}},
        {"headings: with or without space, indented",
         QStringLiteral("# Title\n  # Title\n#Title"),
         {Block::header(QStringLiteral("Title")), Block::header(QStringLiteral("Title")),
          Block::header(QStringLiteral("Title"))}},
        {"a marker needs one space after it",
         QStringLiteral("-\titem\n- item"),
         {Block::paragraph(QStringLiteral("-\titem")), Block::bullet(0, bullet, QStringLiteral("item"))}},
        {"two or more spaces of indentation are level 1",
         QStringLiteral("  - item\n        - item\n-   item"),
         {Block::bullet(1, whiteBullet, QStringLiteral("item")), Block::bullet(1, whiteBullet, QStringLiteral("item")),
          Block::bullet(0, bullet, QStringLiteral("  item"))}},
        {"the number's text is trimmed; no space after the full stop is a paragraph",
         QStringLiteral("12.  Twelve\n1.x\n1. First"),
         {Block::bullet(0, QStringLiteral("12."), QStringLiteral("Twelve")), Block::paragraph(QStringLiteral("1.x")),
          Block::bullet(0, QStringLiteral("1."), QStringLiteral("First"))}},
        {"two line feeds", QStringLiteral("\n\n"), {}},
        {"nothing", QString(), {}},
    };
    for (const Case& c : cases) {
        // Puts the case's name into the failure message, as all the rows run inside one test.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(llm::NoteBody::blocks(c.text), c.blocks);
    }
}
