#pragma once
// Notes to parse in tests and benchmarks: meeting notes made by a fixed
// generator, and the inputs that make careless parsers slow.
#include <QString>
#include <QStringList>

#include <random>
#include <utility>
#include <vector>

namespace markdowncorpus {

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
    std::mt19937 rng(seed);
    const QStringList& words = corpusWords();
    const QStringList names{QStringLiteral("Ana Ruiz"), QStringLiteral("Bo Chen"), QStringLiteral("Chidi Okafor"),
                            QStringLiteral("Dana Levi"), QStringLiteral("Eero Virtanen")};
    std::uniform_int_distribution<int> percent(0, 99);
    const auto word = [&] { return words[std::uniform_int_distribution<qsizetype>(0, words.size() - 1)(rng)]; };
    const auto sentence = [&] {
        QString s;
        const int count = std::uniform_int_distribution<int>(5, 16)(rng);
        for (int i = 0; i < count; ++i) {
            if (i) s += u' ';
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
    out.reserve(bytes + 4096);
    int meeting = 0;
    while (out.size() < bytes) {
        out += QStringLiteral("# Meeting %1: %2\n\n").arg(++meeting).arg(word());
        out += QStringLiteral("## Attendees\n\n");
        for (int i = 0; i < 3; ++i) out += QStringLiteral("- [[%1|%2]]\n").arg(names[(meeting + i) % 5]).arg(i + 7);
        out += QStringLiteral("\n## Notes\n\n");
        const int paragraphs = std::uniform_int_distribution<int>(2, 5)(rng);
        for (int p = 0; p < paragraphs; ++p) {
            const int lines = std::uniform_int_distribution<int>(1, 3)(rng);
            for (int l = 0; l < lines; ++l) out += sentence() + u'\n';
            out += u'\n';
            const int roll = percent(rng);
            if (roll < 30) {
                for (int i = 0; i < 4; ++i) out += QStringLiteral("- ") + sentence() + u'\n';
                out += QStringLiteral("  - ") + sentence() + u'\n';
                out += u'\n';
            } else if (roll < 45) {
                for (int i = 1; i <= 3; ++i) out += QStringLiteral("%1. ").arg(i) + sentence() + u'\n';
                out += u'\n';
            } else if (roll < 55) {
                out += QStringLiteral("> ") + sentence() + u'\n' + QStringLiteral("> ") + sentence() +
                       QStringLiteral("\n\n");
            } else if (roll < 63) {
                out += QStringLiteral("```\nlet %1 = load(\"%2\")\nprint(%1)\n```\n\n").arg(word(), word());
            } else if (roll < 70) {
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
    const auto repeat = [&](const QString& unit) {
        QString s;
        s.reserve(bytes + unit.size());
        while (s.size() < bytes) s += unit;
        return s;
    };
    std::vector<std::pair<QString, QString>> out;
    out.emplace_back(QStringLiteral("brackets"), repeat(QStringLiteral("[")));
    out.emplace_back(QStringLiteral("wiki openers"), repeat(QStringLiteral("[[a")));
    out.emplace_back(QStringLiteral("image openers"), repeat(QStringLiteral("![a")));
    out.emplace_back(QStringLiteral("link openers"), repeat(QStringLiteral("[a](")));
    {
        QString s;
        while (s.size() < bytes / 2) s += QStringLiteral("_a ");
        while (s.size() < bytes) s += QStringLiteral("a* ");
        out.emplace_back(QStringLiteral("underscore openers, star closers"), s);
    }
    out.emplace_back(QStringLiteral("nested emphasis"), repeat(QStringLiteral("*a _a *a _a x a_ a* a_ a*")));
    {
        QString s;
        for (int n = 1; s.size() < bytes; ++n) s += QString(n, u'`') + u'a';
        out.emplace_back(QStringLiteral("backquote runs 1, 2, 3 …"), s);
    }
    out.emplace_back(QStringLiteral("dollar openers"), repeat(QStringLiteral("$a ")));
    out.emplace_back(QStringLiteral("quote markers"), repeat(QStringLiteral("> ")));
    {
        QString s;
        for (int i = 0; s.size() < bytes; ++i) s += QString(i % 101, u' ') + QStringLiteral("- item\n");
        out.emplace_back(QStringLiteral("indented list"), s);
    }
    for (auto& [name, text] : out) text.truncate(bytes);
    return out;
}

}  // namespace markdowncorpus
