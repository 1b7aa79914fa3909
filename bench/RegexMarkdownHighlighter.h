/*
 * Colours Markdown in a QTextDocument by running a fixed list of patterns over one block at a
 * time. The constructor builds the list once, and Qt then calls highlightBlock for each block that
 * needs formatting. No state passes from block to block, so a construct that spans several, such
 * as a fenced code block, is not recognised.
 */
#pragma once
// The peer the editor benchmarks measure beside: a Markdown highlighter of the
// usual regular-expression kind, one expression per construct, per block.
#include <QFont>
#include <QRegularExpression>
#include <QSyntaxHighlighter>
#include <QTextCharFormat>
#include <QTextDocument>

#include <utility>
#include <vector>

namespace benchsupport {

class RegexMarkdownHighlighter final : public QSyntaxHighlighter {
public:
    explicit RegexMarkdownHighlighter(QTextDocument* document) : QSyntaxHighlighter(document) {
        QTextCharFormat heading;
        heading.setFontWeight(QFont::Bold);
        heading.setFontPointSize(20);
        QTextCharFormat bold;
        bold.setFontWeight(QFont::Bold);
        QTextCharFormat italic;
        italic.setFontItalic(true);
        QTextCharFormat code;
        code.setFontFamilies({QStringLiteral("DejaVu Sans Mono")});
        QTextCharFormat link;
        link.setForeground(Qt::blue);
        link.setFontUnderline(true);
        QTextCharFormat marker;
        marker.setForeground(Qt::gray);
        // Order matters, because setFormat replaces what an earlier rule set: in "# Use `x`" the
        // code span loses the heading's bold and size. The lookarounds in the italic rule keep it
        // off the double asterisks of bold text.
        rules_ = {
            {QRegularExpression(QStringLiteral("^#{1,6} .*")), heading},
            {QRegularExpression(QStringLiteral("\\*\\*[^*]+\\*\\*")), bold},
            {QRegularExpression(QStringLiteral("(?<!\\*)\\*[^*]+\\*(?!\\*)")), italic},
            {QRegularExpression(QStringLiteral("`[^`]+`")), code},
            {QRegularExpression(QStringLiteral("\\[[^\\]]+\\]\\([^)]+\\)")), link},
            {QRegularExpression(QStringLiteral("^\\s*([-*+]|\\d+[.)])\\s")), marker},
        };
    }

protected:
    void highlightBlock(const QString& text) override {
        for (const auto& [pattern, format] : rules_) {
            auto it = pattern.globalMatch(text);
            while (it.hasNext()) {
                // Group 0 is the whole match, so the delimiters are formatted along with the text:
                // "**a**" is set bold over all five characters.
                const auto m = it.next();
                setFormat(int(m.capturedStart()), int(m.capturedLength()), format);
            }
        }
    }

private:
    std::vector<std::pair<QRegularExpression, QTextCharFormat>> rules_;
};

}  // namespace benchsupport
