#pragma once
// The line classification of note-shaped Markdown: each line a heading, a
// bulleted or numbered item, or a paragraph. The note views draw these blocks
// and the HTML copy of a note follows them, so both show the same structure.
#include <QString>

#include <vector>

namespace llm {

struct NoteBody {
    NoteBody() = delete;

    struct Block {
        enum class Kind { header, bullet, paragraph };
        Kind kind = Kind::paragraph;
        int level = 0;   // bullets: 0, or 1 when indented by 2 or more
        QString marker;  // bullets: "•" (level 0), "◦" (level 1), or the number and its full stop ("12.")
        QString text;
        friend bool operator==(const Block&, const Block&) = default;

        static Block header(QString text) { return {Kind::header, 0, {}, std::move(text)}; }
        static Block bullet(int level, QString marker, QString text) {
            return {Kind::bullet, level, std::move(marker), std::move(text)};
        }
        static Block paragraph(QString text) { return {Kind::paragraph, 0, {}, std::move(text)}; }
    };

    // One block per non-empty line, in order. Lines end at line feeds, with
    // or without a carriage return before them.
    static std::vector<Block> blocks(const QString& text);
};

}  // namespace llm
