// One window with a page that holds a "Notes" label and the embedded editor,
// configured as the notes page configures it. The note's file is written
// atomically 0.8 s after the last edit and on quit.
#include "app/Library.h"
#include "core/AtomicFile.h"
#include "core/Settings.h"
#include "core/ThemePreference.h"
#include "editor/NativeTextView.h"
#include "editor/NativeTextViewCoordinator.h"
#include "editor/NativeTextViewWrapper.h"
#include "markdown/EditorNotificationCenter.h"
#include "ui/common/Appearance.h"
#include "ui/sessiondetail/NotesEditorConfiguration.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDBusConnection>
#include <QFile>
#include <QLabel>
#include <QMainWindow>
#include <QScrollArea>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>
#include <cstdio>

namespace {

// A file that cannot be opened reads as an empty string, the same as an empty file, so a path that
// does not exist yet opens as a blank note.
QString readNoteFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll());
}

// Encodes as UTF-8 to match readNoteFile. A failure goes to stderr with the writer's message and
// comes back as false; the text itself stays in the caller's inputs, so a later save can try
// again.
bool writeNoteFile(const QString& path, const QString& text) {
    QString error;
    if (core::writeFileAtomically(path, text.toUtf8(), &error)) return true;
    std::fprintf(stderr, "quillmere-note-editor: cannot save: %s\n", qUtf8Printable(error));
    return false;
}

}  // namespace

// The local inputs holds the current note: textEdited writes into it, update() hands it back to
// the wrapper, and both the timed save and the quit shortcut write the file from it. The lambdas
// capture these locals by reference, which holds because exec() returns before any of them is
// destroyed.
int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("file"), QStringLiteral("The Markdown note to edit."));
    const QCommandLineOption dark(QStringLiteral("dark"), QStringLiteral("Dark appearance."));
    const QCommandLineOption zoom(QStringLiteral("zoom"), QStringLiteral("Text zoom steps."), QStringLiteral("z"),
                                  QStringLiteral("0"));
    const QCommandLineOption screenshot(QStringLiteral("screenshot"), QStringLiteral("Write a PNG of the window."),
                                        QStringLiteral("out.png"));
    parser.addOptions({dark, zoom, screenshot});
    parser.process(application);
    // showHelp prints the usage and exits with code 2, so constFirst() below has an element to
    // return.
    if (parser.positionalArguments().size() != 1) parser.showHelp(2);
    const QString path = parser.positionalArguments().constFirst();
    core::InMemorySettings settings;
    ui::common::Appearance appearance(settings, QDBusConnection(QStringLiteral("none")));
    // Stored before apply() so the choice is already in the settings by then. They are in memory,
    // so nothing outlasts the run.
    core::storeThemePreference(settings,
                               parser.isSet(dark) ? core::ThemePreference::dark : core::ThemePreference::light);
    appearance.apply();

    editor::NativeTextViewWrapper::Inputs inputs;
    inputs.text = readNoteFile(path);
    inputs.documentId = path;
    inputs.configuration = ui::sessiondetail::notesEditorConfiguration();
    inputs.fontName = QStringLiteral("SF Pro");  // resolves to the system font
    // Each zoom step multiplies the size by 1.1: 0 gives 16, 1 gives 17.6, 2 gives 19.36 and -1
    // about 14.5. Text that is not a number converts to 0 and so gives 16.
    inputs.fontSize = 16 * std::pow(1.1, parser.value(zoom).toDouble());
    inputs.placeholder = editor::NativeTextViewWrapper::Placeholder{QStringLiteral("Add notes…"), {}, {}};

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Quillmere note editor"));
    window.setAccessibleName(QStringLiteral("Quillmere note editor"));
    auto* area = new QScrollArea;
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(new QLabel(QStringLiteral("Notes")));
    auto* wrapper = new editor::NativeTextViewWrapper(inputs, page);
    layout->addWidget(wrapper);
    // Takes the spare height, keeping the label and the editor at the top of a short page.
    layout->addStretch();
    area->setWidget(page);
    area->setWidgetResizable(true);
    window.setCentralWidget(area);
    window.resize(900, 700);

    QTimer saveTimer;
    // Starting a running timer restarts it, so a burst of edits ends in one write: with 800 ms,
    // edits at 0 and 500 ms save once at 1300 ms.
    saveTimer.setSingleShot(true);
    saveTimer.setInterval(int(app::Library::kNotesSaveDelayMs));
    QObject::connect(&saveTimer, &QTimer::timeout, [&] { writeNoteFile(path, inputs.text); });
    // The new text goes into inputs before update(), which would otherwise hand the wrapper the
    // text from before the edit.
    QObject::connect(wrapper, &editor::NativeTextViewWrapper::textEdited, [&](const QString& text) {
        inputs.text = text;
        wrapper->update(inputs);
        saveTimer.start();
    });
    // Only recorded here; the update() after the next edit passes it on.
    QObject::connect(wrapper, &editor::NativeTextViewWrapper::wikiLinkActiveChanged,
                     [&](bool active) { inputs.isWikiLinkActive = active; });

    // As the application's menu will: formatting goes over the editor bus.
    QShortcut bold(QKeySequence::Bold, &window);
    QObject::connect(&bold, &QShortcut::activated,
                     [] { markdown::EditorNotificationCenter::shared().post(ui::sessiondetail::kNotesApplyBold); });
    QShortcut italic(QKeySequence::Italic, &window);
    QObject::connect(&italic, &QShortcut::activated,
                     [] { markdown::EditorNotificationCenter::shared().post(ui::sessiondetail::kNotesApplyItalic); });
    QShortcut quit(QKeySequence(Qt::CTRL | Qt::Key_Q), &window);
    QObject::connect(&quit, &QShortcut::activated, [&] {
        // The last edit's write comes once the loop turns; take it first.
        QCoreApplication::processEvents();
        // The write below covers whatever the timer was still waiting to save, and it runs even
        // when no save was pending.
        saveTimer.stop();
        writeNoteFile(path, inputs.text);
        application.quit();
    });

    window.show();
    wrapper->textView()->setFocus();
    if (parser.isSet(screenshot)) {
        const QString out = parser.value(screenshot);
        // The delay gives the event loop time to lay out and paint the window first. The path is
        // captured by copy because this block's local is gone when the timer fires, and the window
        // as context cancels the call if it is destroyed.
        QTimer::singleShot(300, &window, [&window, out] {
            if (!window.grab().save(out))
                std::fprintf(stderr, "quillmere-note-editor: cannot write %s\n", qUtf8Printable(out));
        });
    }
    return application.exec();
}
