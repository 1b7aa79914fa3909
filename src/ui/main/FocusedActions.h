#pragma once
// What the page on show offers the window's commands: the notes list offers
// Find, a note's editor offers Bold and Italic. A command is enabled only
// while its action is offered.
#include <functional>

namespace ui::main {

struct FindNotesAction {
    std::function<void()> run;
};

struct NotesFormattingAction {
    std::function<void()> bold;
    std::function<void()> italic;
};

}  // namespace ui::main
