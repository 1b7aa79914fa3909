// Note templates: the default for new meetings, one note's own choice (which
// makes its summary again), and the user's own templates.
#include "app/AppState.h"

#include "core/SettingKeys.h"
#include "core/Settings.h"
#include "llm/NoteTemplate.h"
#include "llm/NoteTemplateStore.h"

#include <QUuid>

namespace app {

namespace {

QString templateOf(const sessions::Session* note) {
    return note && note->templateID ? *note->templateID : QString::fromLatin1(llm::NoteTemplate::kGeneralID);
}

// Whether a listed note has a transcript to summarise; reads the segments here only.
bool hasTranscriptToSummarize(const Library& library, const QString& sessionID) {
    const SessionSnapshot note = library.session(sessionID);
    return note && !note->segments.empty();
}

}  // namespace

void AppState::setDefaultTemplate(const QString& templateID) {
    library_->setSelectedTemplateID(templateID);
    settings_.set(core::setting::selectedTemplateID, templateID);
}

void AppState::setTemplate(const QString& templateID, const QString& sessionID) {
    const SessionSnapshot& live = live_->activeSession();
    const bool isLive = live && live->id == sessionID;
    if (templateOf(isLive ? live.get() : library_->listed(sessionID)) == templateID) return;
    if (isLive) {
        // The summary after the meeting uses it; the store gets the note then.
        live_->updateActiveSession([&](sessions::Session& s) { s.templateID = templateID; });
        live_->recordJournal();
        return;
    }
    if (!library_->listed(sessionID)) return;
    library_->stampAndSave(sessionID, [&](sessions::Session& s) { s.templateID = templateID; });
    if (hasTranscriptToSummarize(*library_, sessionID)) library_->generateSummary(sessionID);
}

llm::NoteTemplate AppState::addCustomTemplate(const QString& name, const QString& promptFragment) {
    // Names are the user's as typed: two templates may share one.
    llm::NoteTemplate added{QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(), name, promptFragment, false};
    NoteTemplates templates = library_->templates();
    templates.push_back(added);
    std::vector<llm::NoteTemplate> custom;
    for (const llm::NoteTemplate& t : templates)
        if (!t.isBuiltin) custom.push_back(t);
    library_->setTemplates(std::move(templates));
    templateStore_->saveCustom(custom);
    return added;
}

}  // namespace app
