#pragma once
// Whether a piece of text looks exactly the same laid out without shaping
// (QFont::PreferNoShaping) as with it. Shaping is a HarfBuzz pass over each
// run of one format and most of a note's layout; a run this allows skips it
// and nothing on screen moves. Kerning and ligatures are why it is decided
// per text: in the body fonts most pairs of letters shape differently, so
// only short, repeated texts (list markers, rules) are worth asking about.
#include <QFont>
#include <QString>
#include <QTextCharFormat>

#include <optional>

namespace editor {

class UnshapedText {
public:
    UnshapedText() = delete;

    // Laid out alone in `font`, shaped and unshaped give the same glyphs at
    // the same positions and the same width. Kept per font and text.
    static bool looksTheSame(const QString& text, const QFont& font);

    // For tests: this answer for every text from now on; none gives the
    // laid-out answers again.
    static void setAnswerForTesting(std::optional<bool> answer);
};

}  // namespace editor
