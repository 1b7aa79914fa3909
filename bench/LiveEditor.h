#pragma once
// The live-preview editor the editor benchmarks time: the default
// configuration over `text`, shown at 800 by 600 and styled once.
#include "editor/NativeTextView.h"
#include "editor/NativeTextViewCoordinator.h"
#include "markdown/MarkdownEditorConfiguration.h"

#include <QString>

namespace benchsupport {

struct LiveEditor {
    explicit LiveEditor(const QString& text) : coordinator(text, QStringLiteral("DejaVu Sans"), 14) {
        coordinator.setConfiguration(markdown::MarkdownEditorConfiguration::defaultConfiguration());
        coordinator.setTextView(&view);
        view.resize(800, 600);
        view.show();
        coordinator.rebuildTextStorageAndStyle(text, true);
    }
    editor::NativeTextView view;
    editor::NativeTextViewCoordinator coordinator;
};

}  // namespace benchsupport
