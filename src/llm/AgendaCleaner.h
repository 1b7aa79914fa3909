#pragma once
// Invitation texts are mostly dial-in boilerplate, links, phone numbers and
// separator lines; the agenda is what is left of them. Stateless and pure.
#include <QString>
#include <QStringList>

#include <optional>

namespace llm {

struct AgendaCleaner {
    AgendaCleaner() = delete;

    static constexpr int kLeastCharacters = 20;
    static constexpr int kMostCharacters = 1000;

    // Lower-case phrases that mark a line as boilerplate wherever they stand in it.
    static const QStringList& boilerplatePhrases();

    // The useful lines of an invitation, at most 1000 characters (grapheme
    // clusters); nothing when fewer than 20 remain.
    static std::optional<QString> clean(const std::optional<QString>& text);
    // Whether one line (already trimmed of blanks) stays.
    static bool isWorthKeeping(const QString& line);
};

}  // namespace llm
