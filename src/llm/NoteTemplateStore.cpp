/*
 * Reads and writes the user's templates as one JSON file. loadCustom() accepts the file whole or
 * not at all: if the text, the outer array or one entry does not decode, moveAside() renames it
 * and the caller gets an empty list. Failures go to the log and not to the caller. Nothing is
 * cached, so each load reads the disk again.
 */
#include "llm/NoteTemplateStore.h"

#include "core/AtomicFile.h"
#include "core/Log.h"
#include "core/MoveAside.h"
#include "core/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace llm {
namespace {

const QLatin1String kName(NoteTemplateStore::kFileName);

// Why an entry does not decode, naming the key only: the templates' own text
// (prompt fragments) never goes to the log.
QString entryReason(const core::JsonDecodeError& e, std::size_t index) {
    // Counts from 1 for the reader of the log: index 0 is "template 1".
    return QStringLiteral("template %1: %2").arg(index + 1).arg(QString::fromStdString(e.what()));
}

}  // namespace

// fileURL_ is built from directory_, not from the parameter, which has been moved from by then;
// this relies on directory_ being declared first.
NoteTemplateStore::NoteTemplateStore(QString directory, core::Clock& clock)
    : directory_(std::move(directory)),
      fileURL_(QDir(directory_).filePath(QString::fromLatin1(kFileName))),
      clock_(&clock) {}

NoteTemplateStore NoteTemplateStore::inProductDirectory() { return NoteTemplateStore(core::paths::productDirectory()); }

std::vector<NoteTemplate> NoteTemplateStore::loadCustom() const {
    QFile file(fileURL_);
    if (!file.exists()) return {};
    // A file that exists but cannot be opened is logged and left where it is, since its contents
    // were not examined.
    if (!file.open(QIODevice::ReadOnly)) {
        core::Log::summary().error(QStringLiteral("couldn't read %1: %2").arg(kName, file.errorString()));
        return {};
    }
    const QByteArray bytes = file.readAll();
    // Closed before a possible moveAside(), as Windows can refuse to rename an open file.
    file.close();

    core::Json list;
    try {
        list = core::json::parse(bytes);
    } catch (const core::JsonDecodeError&) {
        moveAside(QStringLiteral("not JSON"));
        return {};
    }
    if (!list.is_array()) {
        moveAside(QStringLiteral("not a list of templates"));
        return {};
    }
    std::vector<NoteTemplate> templates;
    templates.reserve(list.size());
    // One bad entry gives up the whole list. Returning the good ones alone would let the next save
    // drop the rest.
    for (std::size_t i = 0; i < list.size(); ++i) {
        try {
            templates.push_back(NoteTemplate::fromJson(list[i]));
        } catch (const core::JsonDecodeError& e) {
            moveAside(entryReason(e, i));
            return {};
        }
    }
    return templates;
}

std::vector<NoteTemplate> NoteTemplateStore::loadAll() const {
    // Built-ins go first, so NoteTemplate::resolve() finds them before a custom template with the
    // same id.
    std::vector<NoteTemplate> all = NoteTemplate::builtins();
    const std::vector<NoteTemplate> custom = loadCustom();
    all.insert(all.end(), custom.begin(), custom.end());
    return all;
}

void NoteTemplateStore::saveCustom(const std::vector<NoteTemplate>& custom) const {
    // Starts as an explicit array so that an empty list is written as [] and not null, which
    // loadCustom() would reject.
    core::Json list = core::Json::array();
    for (const NoteTemplate& t : custom) list.push_back(t.toJson());
    const std::string text = core::json::dumpPretty(list);
    QString error;
    if (!core::writeFileAtomically(fileURL_, QByteArray::fromStdString(text), &error))
        core::Log::summary().error(QStringLiteral("couldn't save %1: %2").arg(kName, error));
}

void NoteTemplateStore::moveAside(const QString& reason) const {
    const std::optional<QString> aside = core::moveAsideUnreadable(fileURL_, clock_->now());
    if (!aside) {
        // Both values go in through one arg call, so a "%1" inside the reason is not itself
        // replaced.
        core::Log::summary().error(
            QStringLiteral("%1 does not decode (%2) and couldn't be moved aside").arg(kName, reason));
        return;
    }
    core::Log::summary().error(
        QStringLiteral("%1 does not decode (%2); kept as %3").arg(kName, reason, QFileInfo(*aside).fileName()));
}

}  // namespace llm
