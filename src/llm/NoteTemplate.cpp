/*
 * Supplies the built-in templates, picks one by id and converts templates to and from JSON.
 * resolve() works on whatever list the caller passes and falls back to general(), so a caller gets
 * a usable template in each case.
 */
#include "llm/NoteTemplate.h"

namespace llm {

const std::vector<NoteTemplate>& NoteTemplate::builtins() {
    // Built once, on the first call, and kept until the program ends, so the returned reference
    // stays valid; C++ makes this initialisation thread-safe.
    static const std::vector<NoteTemplate> list{
        general(),
        {QStringLiteral("builtin.one-on-one"), QStringLiteral("1:1"),
         QStringLiteral("This is a 1:1 meeting. Prioritize: feedback given or received, growth and career topics, "
                        "blockers the report raised, commitments made by either side, and any personnel or morale "
                        "signals."),
         true},
        {QStringLiteral("builtin.sales-call"), QStringLiteral("Sales call"),
         QStringLiteral("This is a sales call. Prioritize: the prospect's stated pain points, objections raised, "
                        "budget / timeline / decision-authority signals, competitors mentioned, and concrete next "
                        "steps with owners."),
         true},
        {QStringLiteral("builtin.standup"), QStringLiteral("Standup"),
         QStringLiteral("This is a team standup. Organize by person or workstream. For each: what shipped, what's in "
                        "progress, and blockers. Keep it terse."),
         true},
        {QStringLiteral("builtin.interview"), QStringLiteral("Interview"),
         QStringLiteral("This is a candidate interview. Prioritize: the candidate's background and experience, "
                        "strengths and concerns per competency, notable answers, and any explicit hire / no-hire "
                        "signals. Do not fabricate a recommendation."),
         true},
    };
    return list;
}

NoteTemplate NoteTemplate::general() {
    // The empty fragment means General adds no instructions of its own.
    return {QString::fromLatin1(kGeneralID), QStringLiteral("General"), QString(), true};
}

// When ids repeat, the earlier entry wins; in a list with the built-ins first, a custom template
// cannot replace one of them by reusing its id.
NoteTemplate NoteTemplate::resolve(const std::optional<QString>& id, const std::vector<NoteTemplate>& templates) {
    if (id)
        for (const NoteTemplate& t : templates)
            if (t.id == *id) return t;
    // Covers a missing id as well as an unknown one, such as that of a template deleted since it
    // was chosen.
    return general();
}

core::Json NoteTemplate::toJson() const {
    // These keys must stay the same as those fromJson() requires, or saved templates stop loading.
    return core::Json{{"id", id}, {"name", name}, {"promptFragment", promptFragment}, {"isBuiltin", isBuiltin}};
}

NoteTemplate NoteTemplate::fromJson(const core::Json& object) {
    namespace json = core::json;
    // Braced initialisers are evaluated left to right, so with several bad keys the error concerns
    // the first in this order.
    return {json::required<QString>(object, "id"), json::required<QString>(object, "name"),
            json::required<QString>(object, "promptFragment"), json::required<bool>(object, "isBuiltin")};
}

}  // namespace llm
