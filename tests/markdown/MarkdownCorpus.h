/*
 * Builds Markdown source in several sizes and shapes and parses none of it; sizes count UTF-16
 * units. The long notes and the slow inputs depend on their arguments alone, while the small notes
 * and the edits draw from a generator the caller owns, so their result depends on what was drawn
 * before. A caller can make a note, edit it and feed each edited text into the next edit with the
 * same generator. The standard distributions may differ between libraries, so a seed promises the
 * same text only within one toolchain.
 */
#pragma once
// Notes to parse in tests and benchmarks: meeting notes made by a fixed
// generator, and the inputs that make careless parsers slow.
#include <QString>
#include <QStringList>

#include <algorithm>
#include <random>
#include <utility>
#include <vector>

namespace markdowncorpus {

// Built on the first call and then shared, so the reference stays valid. Adding, removing or
// reordering words changes the notes that a given seed produces.
inline const QStringList& corpusWords() {
    static const QStringList words =
        QStringLiteral("budget roadmap launch review design hiring customer feedback metrics "
                       "deadline sprint release backlog migration pricing partner onboarding "
                       "retention survey infra latency dashboard quarter planning owner risk "
                       "scope estimate draft follow decision action item team call notes sync")
            .split(u' ');
    return words;
}

// About `bytes` UTF-16 units of meeting notes: headings, bullets, tasks,
// numbered items, quotes, fenced code, tables, links, wiki links, bold,
// italic, code, highlight and strikethrough.
inline QString meetingNotes(qsizetype bytes, unsigned seed = 20261214) {
    // The generator is local, so equal arguments give equal text however often this is called.
    std::mt19937 rng(seed);
    const QStringList& words = corpusWords();
    // The attendee lines below take the index modulo a literal 5, so that number has to change
    // along with this list.
    const QStringList names{QStringLiteral("Ana Ruiz"), QStringLiteral("Bo Chen"), QStringLiteral("Chidi Okafor"),
                            QStringLiteral("Dana Levi"), QStringLiteral("Eero Virtanen")};
    std::uniform_int_distribution<int> percent(0, 99);
    // The upper bound is inclusive, hence size() - 1.
    const auto word = [&] { return words[std::uniform_int_distribution<qsizetype>(0, words.size() - 1)(rng)]; };
    const auto sentence = [&] {
        QString s;
        const int count = std::uniform_int_distribution<int>(5, 16)(rng);
        for (int i = 0; i < count; ++i) {
            if (i) s += u' ';
            // One roll picks the markup by rising thresholds: 0 to 3 bold, 4 to 7 italic, 8 to 10
            // code, 11 and 12 highlight, 13 and 14 strikethrough, 15 and 16 a wiki link, 17 a
            // link. The other 82 in 100 stay plain. The word is drawn even when a wiki link does
            // not use it, and since the roll also picks the link's name, only the first two names
            // occur there.
            const int roll = percent(rng);
            const QString w = word();
            if (roll < 4)
                s += QStringLiteral("**%1**").arg(w);
            else if (roll < 8)
                s += QStringLiteral("*%1*").arg(w);
            else if (roll < 11)
                s += QStringLiteral("`%1`").arg(w);
            else if (roll < 13)
                s += QStringLiteral("==%1==").arg(w);
            else if (roll < 15)
                s += QStringLiteral("~~%1~~").arg(w);
            else if (roll < 17)
                s += QStringLiteral("[[%1|%2]]").arg(names[roll % names.size()]).arg(1000 + percent(rng));
            else if (roll < 18)
                s += QStringLiteral("[%1](https://example.com/%1)").arg(w);
            else
                s += w;
        }
        return s + u'.';
    };
    QString out;
    // The slack leaves room for the last meeting, which may run past the target.
    out.reserve(bytes + 4096);
    int meeting = 0;
    // Size is checked only between meetings, so the text ends with a complete one and is usually
    // longer than asked; zero gives an empty text.
    while (out.size() < bytes) {
        out += QStringLiteral("# Meeting %1: %2\n\n").arg(++meeting).arg(word());
        out += QStringLiteral("## Attendees\n\n");
        // meeting is already raised here, so meeting 1 lists names 1, 2 and 3, and later meetings
        // rotate through the five.
        for (int i = 0; i < 3; ++i) out += QStringLiteral("- [[%1|%2]]\n").arg(names[(meeting + i) % 5]).arg(i + 7);
        out += QStringLiteral("\n## Notes\n\n");
        const int paragraphs = std::uniform_int_distribution<int>(2, 5)(rng);
        for (int p = 0; p < paragraphs; ++p) {
            const int lines = std::uniform_int_distribution<int>(1, 3)(rng);
            for (int l = 0; l < lines; ++l) out += sentence() + u'\n';
            out += u'\n';
            // At most one block follows each paragraph: bullets for 30 rolls in 100, numbers for
            // 15, a quote for 10, a fence for 8, a table for 7, and nothing for the other 30.
            const int roll = percent(rng);
            if (roll < 30) {
                for (int i = 0; i < 4; ++i) out += QStringLiteral("- ") + sentence() + u'\n';
                // Two blanks of indent place this item under the fourth bullet.
                out += QStringLiteral("  - ") + sentence() + u'\n';
                out += u'\n';
            } else if (roll < 45) {
                for (int i = 1; i <= 3; ++i) out += QStringLiteral("%1. ").arg(i) + sentence() + u'\n';
                out += u'\n';
            } else if (roll < 55) {
                out += QStringLiteral("> ") + sentence() + u'\n' + QStringLiteral("> ") + sentence() +
                       QStringLiteral("\n\n");
            } else if (roll < 63) {
                // Both arguments are filled in at once, and the first word appears twice, as the
                // variable and where it is printed.
                out += QStringLiteral("```\nlet %1 = load(\"%2\")\nprint(%1)\n```\n\n").arg(word(), word());
            } else if (roll < 70) {
                // The delimiter row covers three cases: no alignment, centred and right.
                out += QStringLiteral("| Owner | Item | Due |\n| --- | :---: | ---: |\n");
                for (int i = 0; i < 3; ++i)
                    out += QStringLiteral("| %1 | %2 %3 | %4 |\n").arg(names[i], word(), word()).arg(i + 10);
                out += u'\n';
            }
        }
        out += QStringLiteral("## Action items\n\n");
        for (int i = 0; i < 4; ++i)
            out += QStringLiteral("- [%1] ").arg(percent(rng) < 40 ? u'x' : u' ') + sentence() + u'\n';
        out += QStringLiteral("\n---\n\n");
    }
    return out;
}

// Each input that makes a parser that searches again per position slow, at
// about `bytes` units.
inline std::vector<std::pair<QString, QString>> pathologicalInputs(qsizetype bytes) {
    // Adds whole units until the size is reached; the overshoot is cut at the end of the function.
    // For 10 units of "[[a" it makes 12 first.
    const auto repeat = [&](const QString& unit) {
        QString s;
        s.reserve(bytes + unit.size());
        while (s.size() < bytes) s += unit;
        return s;
    };
    std::vector<std::pair<QString, QString>> out;
    // Here and in the next three inputs no opener is ever closed, so a parser that looks ahead
    // from each one reads the rest of the text every time, which takes quadratic time.
    out.emplace_back(QStringLiteral("brackets"), repeat(QStringLiteral("[")));
    out.emplace_back(QStringLiteral("wiki openers"), repeat(QStringLiteral("[[a")));
    out.emplace_back(QStringLiteral("image openers"), repeat(QStringLiteral("![a")));
    out.emplace_back(QStringLiteral("link openers"), repeat(QStringLiteral("[a](")));
    {
        // The first half only opens with underscores and the second only closes with stars, so no
        // closer finds a partner however far back it looks.
        QString s;
        while (s.size() < bytes / 2) s += QStringLiteral("_a ");
        while (s.size() < bytes) s += QStringLiteral("a* ");
        out.emplace_back(QStringLiteral("underscore openers, star closers"), s);
    }
    // Four openers are closed in reverse order, so this emphasis really nests.
    out.emplace_back(QStringLiteral("nested emphasis"), repeat(QStringLiteral("*a _a *a _a x a_ a* a_ a*")));
    {
        QString s;
        // Each run is one longer than the last, so before the final cut none can close another.
        // The lengths add up fast: 1000 units hold only about 44 runs.
        for (int n = 1; s.size() < bytes; ++n) s += QString(n, u'`') + u'a';
        out.emplace_back(QStringLiteral("backquote runs 1, 2, 3 …"), s);
    }
    out.emplace_back(QStringLiteral("dollar openers"), repeat(QStringLiteral("$a ")));
    // There is no line break, so this is a single line whose quote depth is half its length.
    out.emplace_back(QStringLiteral("quote markers"), repeat(QStringLiteral("> ")));
    {
        QString s;
        // The indent grows by one blank per item up to 100, then falls back to none.
        for (int i = 0; s.size() < bytes; ++i) s += QString(i % 101, u' ') + QStringLiteral("- item\n");
        out.emplace_back(QStringLiteral("indented list"), s);
    }
    // Brings each input to exactly the requested size, even if that splits its last unit.
    for (auto& [name, text] : out) text.truncate(bytes);
    return out;
}

// Small texts made of the lines and characters the block rules care about.
inline QString generatedNote(std::mt19937& rng) {
    static const QStringList pieces{"# h",      "para",    "- a",    "1. b",    "> q",   "```",    "$$",
                                    "$$ x $$",  ":::",     "| a |",  "|---|",   "---",   "",       "  ",
                                    "text *b*", "[[a|b]]", "x = $$", "- [x] t", "  - n", "==hi==", "`c`",
                                    "> > q",    "#x",      "***",    "12) c"};
    // The line feed is listed three times so that it makes up half the breaks. An empty piece
    // between "\r" and "\n" joins them into a single CR LF.
    static const QStringList breaks{"\n", "\n", "\n", "\r\n", "\r", QString::fromUtf8("\u2028")};
    std::uniform_int_distribution<int> lines(0, 12);
    QString out;
    const int count = lines(rng);
    for (int i = 0; i < count; ++i) {
        out += pieces[std::uniform_int_distribution<qsizetype>(0, pieces.size() - 1)(rng)];
        out += breaks[std::uniform_int_distribution<qsizetype>(0, breaks.size() - 1)(rng)];
    }
    // One time in four the last unit goes, which usually leaves the last line unterminated; after
    // CR LF only the line feed goes and a lone \r remains. An empty note skips the draw.
    if (count && std::uniform_int_distribution<int>(0, 3)(rng) == 0) out.chop(1);
    return out;
}

// An edited text, with the edit as an editor records it: the changed stretch
// in the new text and the change in length.
struct RecordedEdit {
    QString text;
    // The same offset in the old and the new text, since what lies before the edit is untouched.
    qsizetype location = 0;
    // Counted in the new text, so it is 0 for a deletion. The stretch replaced in the old text was
    // length - changeInLength units long.
    qsizetype length = 0;
    // New size minus old size: putting 5 units in place of 2 gives length 5 and a change of 3.
    qsizetype changeInLength = 0;
};

// One insertion, deletion or replacement of 1–20 units somewhere.
inline RecordedEdit recordedRandomEdit(const QString& text, std::mt19937& rng) {
    // Mostly characters with a meaning in Markdown, so that edits often open or close a construct.
    // The line feed is there twice to make it likelier.
    static const QString alphabet = QStringLiteral("ab #->*_`$|:[]()=~!\n\n\r 1.");
    const qsizetype length = std::uniform_int_distribution<qsizetype>(1, 20)(rng);
    // The end of the text is a valid position, so an edit can append and an empty text can be
    // edited.
    const qsizetype position = std::uniform_int_distribution<qsizetype>(0, text.size())(rng);
    QString piece;
    for (qsizetype i = 0; i < length; ++i)
        piece += alphabet[std::uniform_int_distribution<qsizetype>(0, alphabet.size() - 1)(rng)];
    RecordedEdit edit{text, position, 0, 0};
    // Near the end less is removed than was drawn: in 10 units at position 8, a length of 5
    // removes 2. Replacing there changes the size by 3, and a deletion at the very end changes
    // nothing.
    const qsizetype removed = std::min(length, text.size() - position);
    switch (std::uniform_int_distribution<int>(0, 2)(rng)) {
    case 0:
        edit.text.insert(position, piece);
        edit.length = length;
        edit.changeInLength = length;
        break;
    case 1:
        edit.text.remove(position, length);
        edit.changeInLength = -removed;
        break;
    default:
        edit.text.replace(position, length, piece);
        edit.length = length;
        edit.changeInLength = length - removed;
        break;
    }
    return edit;
}

// Makes the same draws as recordedRandomEdit, so equal generator states give the same text from
// both.
inline QString randomEdit(const QString& text, std::mt19937& rng) { return recordedRandomEdit(text, rng).text; }

}  // namespace markdowncorpus
