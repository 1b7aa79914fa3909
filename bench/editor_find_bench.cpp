// Find and replace in a shown editor (offscreen) on meeting notes:
// - find as you type in a 1 MB note: each keystroke of "decision" sends the
//   query over the bus; the matches are found, marked, the current one
//   revealed and the count posted; beside it, on the same text, ICU's
//   usearch at primary strength and QString::indexOf ignoring case;
// - replace all of 1,000 matches in a 200 KB note, restyle included, as one
//   history step; and of 10 matches far apart.
// Targets: ≤ 16 ms per keystroke; replace all ≤ 50 ms. Beside replace all, Qt
// laying the whole note out again, which that edit makes it do.
#include "MainThreadProbe.h"
#include "OneCore.h"
#include "editor/NativeTextView.h"
#include "editor/NativeTextViewCoordinator.h"
#include "markdown/EditorNotificationCenter.h"
#include "markdown/MarkdownCorpus.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QElapsedTimer>
#include <QTextBlock>
#include <QTextDocument>
#include <QUndoStack>

#include <benchmark/benchmark.h>
#include <unicode/coll.h>
#include <unicode/usearch.h>

#include <memory>

namespace {

using Channel = markdown::MarkdownEditorBus::Channel;

const QString kFindBenchQuery = QStringLiteral("decision");

QString findBenchName(Channel ch) {
    return QStringLiteral("findbench.") + markdown::MarkdownEditorBus::channelName(ch);
}

struct FindBenchEditor {
    explicit FindBenchEditor(const QString& text) : coordinator(text, QStringLiteral("DejaVu Sans"), 14) {
        markdown::MarkdownEditorConfiguration c = markdown::MarkdownEditorConfiguration::defaultConfiguration();
        for (Channel ch : markdown::MarkdownEditorBus::allChannels()) c.services.bus.name(ch) = findBenchName(ch);
        coordinator.setConfiguration(c);
        coordinator.setTextView(&view);
        view.resize(800, 600);
        view.show();
        coordinator.rebuildTextStorageAndStyle(text, true);
        results = markdown::EditorNotificationCenter::shared().subscribe(
            findBenchName(Channel::findResults),
            [this](const QVariantMap& info) { count = info.value("count").toInt(); });
        // A long note is styled past its head on timers, each slice once Qt
        // has laid the note out: every case measures the whole note styled,
        // as a reader who has scrolled through it sees it.
        QElapsedTimer waited;
        waited.start();
        while (coordinator.isStylingRest() && waited.elapsed() < 60000) {
            QTextDocument* document = view.document();
            document->documentLayout()->blockBoundingRect(document->lastBlock());
            QCoreApplication::processEvents();
        }
    }
    editor::NativeTextView view;
    editor::NativeTextViewCoordinator coordinator;
    markdown::EditorNotificationCenter::Token results;
    int count = -1;
};

void BM_FindAsYouType_PerKeystroke(benchmark::State& state) {
    benchsupport::pinToOneCore();
    FindBenchEditor e(markdowncorpus::meetingNotes(state.range(0) * 1024));
    QCoreApplication::processEvents();
    int matches = 0;
    for (auto _ : state) {
        double total = 0;
        for (qsizetype n = 1; n <= kFindBenchQuery.size(); ++n) {
            QElapsedTimer clock;
            clock.start();
            markdown::EditorNotificationCenter::shared().post(findBenchName(Channel::findQuery),
                                                              {{"query", kFindBenchQuery.left(n)}});
            QCoreApplication::processEvents();  // the repaint
            total += clock.nsecsElapsed() / 1e9;
            if (n == 1) matches = e.count;
        }
        state.SetIterationTime(total / double(kFindBenchQuery.size()));
        markdown::EditorNotificationCenter::shared().post(findBenchName(Channel::findClearHighlights));
    }
    state.counters["first_key_matches"] = matches;
    state.counters["last_key_matches"] = e.count;
}

void BM_Peer_ICUSearchPrimary(benchmark::State& state) {
    benchsupport::pinToOneCore();
    const QString text = markdowncorpus::meetingNotes(state.range(0) * 1024);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(icu::Locale::getRoot(), status));
    collator->setStrength(icu::Collator::PRIMARY);
    int matches = 0;
    for (auto _ : state) {
        double total = 0;
        for (qsizetype n = 1; n <= kFindBenchQuery.size(); ++n) {
            const QString query = kFindBenchQuery.left(n);
            QElapsedTimer clock;
            clock.start();
            status = U_ZERO_ERROR;
            UStringSearch* search =
                usearch_openFromCollator(reinterpret_cast<const UChar*>(query.utf16()), int32_t(query.size()),
                                         reinterpret_cast<const UChar*>(text.utf16()), int32_t(text.size()),
                                         collator->toUCollator(), nullptr, &status);
            int found = 0;
            for (int32_t at = usearch_first(search, &status); at != USEARCH_DONE; at = usearch_next(search, &status))
                ++found;
            usearch_close(search);
            total += clock.nsecsElapsed() / 1e9;
            if (n == 1) matches = found;
        }
        state.SetIterationTime(total / double(kFindBenchQuery.size()));
    }
    state.counters["first_key_matches"] = matches;
}

void BM_Peer_QStringIndexOfCaseInsensitive(benchmark::State& state) {
    benchsupport::pinToOneCore();
    const QString text = markdowncorpus::meetingNotes(state.range(0) * 1024);
    int matches = 0;
    for (auto _ : state) {
        double total = 0;
        for (qsizetype n = 1; n <= kFindBenchQuery.size(); ++n) {
            const QString query = kFindBenchQuery.left(n);
            QElapsedTimer clock;
            clock.start();
            int found = 0;
            for (qsizetype at = text.indexOf(query, 0, Qt::CaseInsensitive); at >= 0;
                 at = text.indexOf(query, at + query.size(), Qt::CaseInsensitive))
                ++found;
            total += clock.nsecsElapsed() / 1e9;
            if (n == 1) matches = found;
        }
        state.SetIterationTime(total / double(kFindBenchQuery.size()));
    }
    state.counters["first_key_matches"] = matches;
}

// About 200 KB of notes holding `count` occurrences of a marker word.
QString replaceBenchNote(int count) {
    QString text = markdowncorpus::meetingNotes(200 * 1024);
    const qsizetype step = text.size() / count;
    for (int i = count - 1; i >= 0; --i) {
        qsizetype at = qsizetype(i) * step;
        while (at < text.size() && !text[at].isSpace()) ++at;
        text.insert(at, QStringLiteral(" zqxv"));
    }
    return text;
}

void replaceAllOf(benchmark::State& state, int matches) {
    benchsupport::pinToOneCore();
    const QString note = replaceBenchNote(matches);
    FindBenchEditor e(note);
    QCoreApplication::processEvents();
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        markdown::EditorNotificationCenter::shared().post(findBenchName(Channel::replaceAll),
                                                          {{"query", "zqxv"}, {"replacement", "done"}});
        QCoreApplication::processEvents();
        state.SetIterationTime(clock.nsecsElapsed() / 1e9);
        if (e.coordinator.undoManager()->undoText() != QStringLiteral("Replace All")) state.SkipWithError("no step");
        e.coordinator.undo();
        QCoreApplication::processEvents();
    }
    state.counters["load"] = benchsupport::loadAverage();
}

void BM_ReplaceAll_1000Matches(benchmark::State& state) { replaceAllOf(state, 1000); }
// A few matches far apart.
void BM_ReplaceAll_10Matches(benchmark::State& state) { replaceAllOf(state, 10); }

// Beside it: Qt laying the same note out again from its start to its end,
// which it does after any edit block whose first change is near the start and
// whose last is near the end: what one edit over all the matches would cost.
void BM_Peer_RelayoutOfTheReplaceNote(benchmark::State& state) {
    benchsupport::pinToOneCore();
    FindBenchEditor e(replaceBenchNote(1000));
    QCoreApplication::processEvents();
    QTextDocument* document = e.view.document();
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        document->markContentsDirty(0, document->characterCount() - 1);
        state.SetIterationTime(clock.nsecsElapsed() / 1e9);
    }
    state.counters["blocks"] = document->blockCount();
}

}  // namespace

BENCHMARK(BM_FindAsYouType_PerKeystroke)->Arg(1024)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Peer_ICUSearchPrimary)->Arg(1024)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Peer_QStringIndexOfCaseInsensitive)
    ->Arg(1024)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReplaceAll_1000Matches)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReplaceAll_10Matches)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Peer_RelayoutOfTheReplaceNote)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

// Widgets need an application; offscreen unless a platform is given.
int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
