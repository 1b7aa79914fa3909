#pragma once
// A note template tells the summariser what kind of meeting it summarises:
// its prompt fragment follows the summary system prompt. Five are built in;
// the user's own ones live in "templates.json".
#include "core/Json.h"

#include <QString>

#include <optional>
#include <vector>

namespace llm {

struct NoteTemplate {
    QString id;  // "builtin.<slug>", or an upper-case UUID for the user's own
    QString name;
    QString promptFragment;  // empty for General
    bool isBuiltin = false;

    friend bool operator==(const NoteTemplate&, const NoteTemplate&) = default;

    static constexpr const char* kGeneralID = "builtin.general";

    // General, 1:1, Sales call, Standup, Interview.
    static const std::vector<NoteTemplate>& builtins();
    static NoteTemplate general();
    // The first template whose id equals `id` exactly; General otherwise, even
    // when the list lacks it.
    static NoteTemplate resolve(const std::optional<QString>& id, const std::vector<NoteTemplate>& templates);

    // "id", "name", "promptFragment", "isBuiltin".
    core::Json toJson() const;
    // All four keys required, of the right types; throws core::JsonDecodeError.
    static NoteTemplate fromJson(const core::Json& object);
};

}  // namespace llm
