#pragma once
// The user's own note templates in "templates.json" in the product folder: a
// JSON array, pretty-printed with sorted keys, mode 0600. A file that does not
// decode is moved aside rather than overwritten by the next save.
#include "core/Clock.h"
#include "llm/NoteTemplate.h"

#include <QString>

#include <vector>

namespace llm {

class NoteTemplateStore {
public:
    static constexpr const char* kFileName = "templates.json";

    // The store on "templates.json" inside `directory`; `clock` stamps a file moved aside.
    explicit NoteTemplateStore(QString directory, core::Clock& clock = core::Clock::system());
    // The store in the product folder.
    static NoteTemplateStore inProductDirectory();

    const QString& directory() const { return directory_; }
    const QString& fileURL() const { return fileURL_; }

    // The custom templates in file order; none when the file is missing. A
    // file that does not decode yields none and is renamed to
    // "templates.json.unreadable-<UTC yyyyMMddTHHmmssZ>", with the reason
    // logged, so the user's templates are kept.
    std::vector<NoteTemplate> loadCustom() const;
    // The built-ins followed by the custom templates.
    std::vector<NoteTemplate> loadAll() const;
    // Replaces the file with `custom`. A failure is logged; the caller's list
    // stays as it is.
    void saveCustom(const std::vector<NoteTemplate>& custom) const;

private:
    void moveAside(const QString& reason) const;

    QString directory_;
    QString fileURL_;
    core::Clock* clock_;
};

}  // namespace llm
