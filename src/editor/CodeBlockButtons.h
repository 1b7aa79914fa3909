#pragma once
// Copy buttons on rendered code blocks. The reporter finds the fenced code
// blocks in view that show rendered (the caret is not in them) and reports
// each one's rectangle, language and code; `CodeBlockButtons` lays one
// `CodeBlockButton` over the visible area per entry, and an empty report
// removes them all.
#include "editor/EditorHostTypes.h"
#include "markdown/MarkdownToken.h"

#include <QAbstractButton>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <vector>

class QScrollArea;

namespace editor {

class NativeTextView;
class NativeTextViewCoordinator;

class CodeBlockSelectionReporter {
public:
    using IndexedCodeBlocks = std::vector<std::pair<qsizetype, markdown::MarkdownToken>>;

    // With a parse (`version` and `blocks`), a report equal in version,
    // scroll position, width and active tokens to the last is suppressed
    // (nothing). Without one the cached blocks are measured again and always
    // reported. `page` is the scroll area around a view that fits its
    // content; the visible area is then the page's.
    std::optional<std::vector<CodeBlockSelection>> update(NativeTextView& view, std::optional<std::uint64_t> version,
                                                          const IndexedCodeBlocks* blocks,
                                                          const std::set<qsizetype>& activeTokens,
                                                          QScrollArea* page = nullptr);

private:
    struct Key {
        std::uint64_t version = 0;
        int scrollY = 0;
        double width = 0;
        std::set<qsizetype> active;
        friend bool operator==(const Key&, const Key&) = default;
    };
    IndexedCodeBlocks cached_;
    std::optional<Key> lastKey_;
};

// The language upper-cased and the copy symbol on a dark pill.
class CodeBlockButton : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr double topInset = 8;
    static constexpr double trailingInset = 8;

    CodeBlockButton(const CodeBlockSelection& selection, QWidget* parent = nullptr);
    void setSelection(const CodeBlockSelection& selection);
    const CodeBlockSelection& selection() const { return selection_; }
    // The label as drawn: the language upper-cased, empty when none.
    QString languageLabel() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFont labelFont() const;

    CodeBlockSelection selection_;
};

class CodeBlockButtons : public QObject {
    Q_OBJECT
public:
    // Buttons are children of `host`, placed in its coordinates.
    explicit CodeBlockButtons(QWidget* host);

    // The host's copy; by default the code goes to the clipboard as text.
    std::function<void(const CodeBlockSelection&)> onCopy;

    void apply(const std::vector<CodeBlockSelection>& report);
    const std::vector<CodeBlockButton*>& buttons() const { return buttons_; }
    static void copyToClipboard(const CodeBlockSelection& selection);

private:
    QPointer<QWidget> host_;
    std::vector<CodeBlockButton*> buttons_;
};

// Keeps one text view's buttons in step: a report with the parse after text
// and selection changes, one without after scrolling and width changes,
// each at most once per turn of the event loop.
class CodeBlockButtonHost : public QObject {
    Q_OBJECT
public:
    using PageFinder = std::function<QScrollArea*()>;
    using Reporter = std::function<void(const std::vector<CodeBlockSelection>&)>;

    CodeBlockButtonHost(NativeTextView* view, NativeTextViewCoordinator* coordinator, PageFinder page, Reporter report);

    void scheduleReport(bool withParse);
    void reportNow();
    CodeBlockButtons& buttons() { return *buttons_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    NativeTextView* view_;
    // Kept apart: its events can still arrive while the view is being destroyed.
    QWidget* viewport_;
    QPointer<NativeTextViewCoordinator> coordinator_;
    PageFinder page_;
    Reporter report_;
    CodeBlockSelectionReporter reporter_;
    CodeBlockButtons* buttons_;
    QPointer<QScrollArea> watchedPage_;
    bool pending_ = false;
    bool pendingWithParse_ = false;
};

}  // namespace editor
