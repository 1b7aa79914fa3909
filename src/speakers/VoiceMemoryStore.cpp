/*
 * Keeps voices in memory and mirrors them to a JSON file when it has a path. recordPending() holds
 * a session's voices by speaker number, learn() copies one of them into a named person's
 * exemplars, and people() hands out a copy for matching. One lock guards the contents; prune(),
 * save() and the other private helpers expect it to be held already. Changes other than
 * deleteAll() end with prune() and then save(), so the file gets the trimmed state. A retired
 * session takes no more voices, and its id outlives deleteAll().
 */
#include "speakers/VoiceMemoryStore.h"

#include "core/AtomicFile.h"
#include "core/Log.h"
#include "core/Paths.h"
#include "speakers/VoiceMath.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <set>

namespace speakers {

namespace {

const core::Log::Area& memoryLog() { return core::Log::voice(); }

// Returns a reference into `json`, which must therefore outlive the result.
const core::Json& requiredObject(const core::Json& json, const char* key) {
    const core::Json* value = core::json::field(json, key);
    if (!value) throw core::JsonDecodeError(key, "missing required key");
    if (!value->is_object()) throw core::JsonDecodeError(key, "expected an object");
    return *value;
}

const core::Json& requiredArray(const core::Json& json, const char* key) {
    const core::Json* value = core::json::array(json, key, true);
    return *value;
}

// Dates are stored as a plain number, the `seconds` of core::Date, which requiredDate() turns back
// into a date.
core::Json dateJson(core::Date date) { return core::json::number(date.seconds); }
core::Date requiredDate(const core::Json& json, const char* key) {
    return core::Date(core::json::required<double>(json, key));
}

// A speaker number written as decimal text: an optional minus and digits.
std::int64_t speakerNumber(const std::string& text) {
    bool ok = false;
    // The digits are checked first because toLongLong() also accepts surrounding spaces and a plus
    // sign. A lone "-" passes this test, but the conversion rejects it, as it does a number too
    // large for 64 bits.
    const bool wellFormed = !text.empty() && std::all_of(text.begin() + (text[0] == '-' ? 1 : 0), text.end(),
                                                         [](char c) { return c >= '0' && c <= '9'; });
    const qlonglong value = wellFormed ? QByteArray::fromStdString(text).toLongLong(&ok) : 0;
    if (!ok) throw core::JsonDecodeError("clusters", "a speaker number is not decimal text");
    return value;
}

core::Json exemplarJson(const VoiceMemoryStore::Exemplar& e) {
    core::Json json = core::Json::object();
    json["sessionId"] = core::toStd(e.sessionId);
    json["speakerId"] = e.speakerId;
    json["voice"] = e.voice.toJson();
    json["learnedAt"] = dateJson(e.learnedAt);
    return json;
}

// Reads what exemplarJson() writes, so the key names must stay the same in both. An exception here
// reaches loadFile(), which then gives up on the whole file, not just on this exemplar.
VoiceMemoryStore::Exemplar exemplarFromJson(const core::Json& json) {
    VoiceMemoryStore::Exemplar e;
    e.sessionId = core::json::required<QString>(json, "sessionId");
    e.speakerId = core::json::required<std::int64_t>(json, "speakerId");
    e.voice = VoiceVector::fromJson(requiredObject(json, "voice"));
    e.learnedAt = requiredDate(json, "learnedAt");
    return e;
}

}  // namespace

// ---- values ------------------------------------------------------------------

std::optional<std::vector<float>> VoiceMemoryStore::Person::centroid() const {
    if (exemplars.empty()) return std::nullopt;
    // The first exemplar sets the length; exemplars of another length cannot be added and are
    // skipped.
    std::vector<float> sum(exemplars.front().voice.vector.size(), 0.0f);
    for (const Exemplar& e : exemplars) {
        if (e.voice.vector.size() != sum.size()) continue;
        for (std::size_t i = 0; i < sum.size(); ++i) sum[i] += e.voice.vector[i];
    }
    // The sum is not divided by the count, since scaling to unit length removes that factor: (1,
    // 0) and (0, 1) add up to (1, 1) and give about (0.71, 0.71). Vectors that cancel out give no
    // centroid.
    return VoiceMath::normalized(sum);
}

int VoiceMemoryStore::Person::meetings() const {
    // Counts distinct sessions, not exemplars: learn() keeps one exemplar per session, but a
    // loaded file may hold several.
    std::set<QString> sessions;
    for (const Exemplar& e : exemplars) sessions.insert(e.sessionId);
    return static_cast<int>(sessions.size());
}

core::Json VoiceMemoryStore::Contents::toJson() const {
    core::Json json = core::Json::object();
    json["version"] = version;
    core::Json pendingJson = core::Json::array();
    for (const PendingSession& p : pending) {
        core::Json clusters = core::Json::object();
        // JSON object keys are text, so the speaker number is written in decimal; speakerNumber()
        // reads it back.
        for (const auto& [speaker, voice] : p.clusters) clusters[std::to_string(speaker)] = voice.toJson();
        pendingJson.push_back(core::Json{{"sessionId", core::toStd(p.sessionId)},
                                         {"recordedAt", dateJson(p.recordedAt)},
                                         {"clusters", std::move(clusters)}});
    }
    json["pending"] = std::move(pendingJson);
    core::Json peopleJson = core::Json::object();
    for (const auto& [key, person] : people) {
        core::Json exemplars = core::Json::array();
        for (const Exemplar& e : person.exemplars) exemplars.push_back(exemplarJson(e));
        peopleJson[core::toStd(key)] = core::Json{{"name", core::toStd(person.name)}, {"exemplars", exemplars}};
    }
    json["people"] = std::move(peopleJson);
    // An unset `retired` writes no key, while an empty map writes an empty object. fromJson()
    // keeps the two apart.
    if (retired) {
        core::Json retiredJson = core::Json::object();
        for (const auto& [id, date] : *retired) retiredJson[core::toStd(id)] = dateJson(date);
        json["retired"] = std::move(retiredJson);
    }
    return json;
}

// Builds the whole value or throws; a single malformed entry rejects everything.
VoiceMemoryStore::Contents VoiceMemoryStore::Contents::fromJson(const core::Json& json) {
    if (!json.is_object()) throw core::JsonDecodeError("", "not an object");
    Contents c;
    c.version = core::json::required<std::int64_t>(json, "version");
    for (const core::Json& p : requiredArray(json, "pending")) {
        PendingSession session;
        session.sessionId = core::json::required<QString>(p, "sessionId");
        session.recordedAt = requiredDate(p, "recordedAt");
        for (const auto& [key, voice] : requiredObject(p, "clusters").items()) {
            if (!voice.is_object()) throw core::JsonDecodeError("clusters", "expected an object");
            session.clusters[speakerNumber(key)] = VoiceVector::fromJson(voice);
        }
        c.pending.push_back(std::move(session));
    }
    for (const auto& [key, p] : requiredObject(json, "people").items()) {
        if (!p.is_object()) throw core::JsonDecodeError("people", "expected an object");
        Person person;
        person.name = core::json::required<QString>(p, "name");
        for (const core::Json& e : requiredArray(p, "exemplars")) person.exemplars.push_back(exemplarFromJson(e));
        c.people[core::toQString(key)] = std::move(person);
    }
    if (const core::Json* retired = core::json::field(json, "retired")) {
        if (!retired->is_object()) throw core::JsonDecodeError("retired", "expected an object");
        // Created before the loop so that an empty object still gives a map that is set.
        auto& map = c.retired.emplace();
        for (const auto& [id, date] : retired->items()) {
            if (!date.is_number()) throw core::JsonDecodeError("retired", "expected a number");
            map[core::toQString(id)] = core::Date(date.get<double>());
        }
    }
    return c;
}

// The two file actions are replaceable functions, so a caller of the constructor can substitute
// its own, for instance to make a removal fail.
VoiceMemoryStore::FileOperations VoiceMemoryStore::FileOperations::standard() {
    FileOperations ops;
    // QFile::remove() also fails for a file that does not exist, which is why deleteAll() tests
    // for existence first.
    ops.remove = [](const QString& path, QString* error) {
        QFile file(path);
        if (file.remove()) return true;
        if (error) *error = file.errorString();
        return false;
    };
    ops.write = [](const QString& path, const QByteArray& data, QString* error) {
        return core::writeFileAtomically(path, data, error);
    };
    return ops;
}

// ---- the store -----------------------------------------------------------------

VoiceMemoryStore::VoiceMemoryStore(std::optional<QString> filePath, core::Clock& clock, FileOperations files)
    : filePath_(std::move(filePath)),
      clock_(clock),
      files_(std::move(files)) {
    // Needs no lock, as no other thread can have the object yet. Without a path the store lives in
    // memory alone and save() writes nothing.
    if (filePath_) loadFile();
}

QString VoiceMemoryStore::defaultFilePath() {
    return QDir(core::paths::productDirectory()).filePath(QStringLiteral("voice-memory.json"));
}

QString VoiceMemoryStore::forgetFailureMessage(const QString& reason) {
    return QStringLiteral("Couldn't forget voices: ") + reason;
}

void VoiceMemoryStore::loadFile() {
    const QString& path = *filePath_;
    // A missing file is no error: the memory just starts empty.
    if (!QFileInfo::exists(path)) return;
    QString problem;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = file.readAll();
        file.close();
        try {
            // Parsing finishes before the assignment, so an exception leaves contents_ untouched.
            contents_ = Contents::fromJson(core::json::parse(bytes));
            return;
        } catch (const std::exception& e) {
            problem = QString::fromUtf8(e.what());
        }
    } else {
        problem = file.errorString();
    }

    // Set the file aside rather than overwrite it at the first change: it may
    // still hold voices someone can recover.
    const QString stamp = clock_.now().toQDateTime().toLocalTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    // A second file set aside within the same second gets "-2" after the stamp, the next "-3".
    // QFile::rename() does not replace an existing file, so a name in use would make it fail.
    // movedAsideCopies() finds these files by the ".unreadable-" part, which must match there.
    QString aside = path + QStringLiteral(".unreadable-") + stamp;
    for (int n = 2; QFileInfo::exists(aside); ++n)
        aside = path + QStringLiteral(".unreadable-") + stamp + QStringLiteral("-%1").arg(n);
    if (QFile::rename(path, aside)) {
        // The copy may still hold voices, so just its owner may read or write it.
        QFile::setPermissions(aside, QFile::ReadOwner | QFile::WriteOwner);
        memoryLog().error(QStringLiteral("voice memory unreadable (%1); moved it aside to %2 and started empty")
                              .arg(problem, QFileInfo(aside).fileName()));
    } else {
        // Makes save() refuse to write, as the first change would otherwise replace the unread
        // file. deleteAll() clears the flag once the file is removed or emptied.
        keepFileAsIs_ = true;
        memoryLog().error(QStringLiteral("voice memory unreadable (%1) and could not be moved aside; it stays as it is "
                                         "and nothing is saved until voices are forgotten")
                              .arg(problem));
    }
}

// Returns a copy, empty when the session has nothing pending.
VoiceMemoryStore::Clusters VoiceMemoryStore::pending(const QString& sessionId) const {
    std::lock_guard guard(lock_);
    for (const PendingSession& p : contents_.pending)
        if (p.sessionId == sessionId) return p.clusters;
    return {};
}

bool VoiceMemoryStore::isRetired(const QString& sessionId) const {
    std::lock_guard guard(lock_);
    return contents_.retired && contents_.retired->contains(sessionId);
}

// deleteAll() raises this number, so work that noted it earlier can tell that voices were
// forgotten in the meantime.
std::int64_t VoiceMemoryStore::epoch() const {
    std::lock_guard guard(lock_);
    return epoch_;
}

// A copy lets the caller score voices without holding the lock, but later changes do not show in
// it.
VoiceMemoryStore::People VoiceMemoryStore::people() const {
    std::lock_guard guard(lock_);
    return contents_.people;
}

VoiceMemoryStore::Contents VoiceMemoryStore::contents() const {
    std::lock_guard guard(lock_);
    return contents_;
}

void VoiceMemoryStore::recordPending(const QString& sessionId, const Clusters& clusters) {
    std::lock_guard guard(lock_);
    if (clusters.empty() || (contents_.retired && contents_.retired->contains(sessionId))) return;
    auto it = std::find_if(contents_.pending.begin(), contents_.pending.end(),
                           [&](const PendingSession& p) { return p.sessionId == sessionId; });
    if (it != contents_.pending.end()) {
        // Merges speaker by speaker: with 1 and 2 stored and 2 and 3 coming in, 1 stays, 2 is
        // replaced and 3 is added.
        for (const auto& [speaker, voice] : clusters) it->clusters[speaker] = voice;
        // The new time restarts the session's lifetime in prune() and moves it to the newest end.
        it->recordedAt = clock_.now();
    } else {
        contents_.pending.push_back(PendingSession{sessionId, clock_.now(), clusters});
    }
    prune();
    save(false);
}

bool VoiceMemoryStore::learn(const QString& sessionId, std::int64_t speakerId, const QString& identityKey,
                             const QString& name) {
    std::lock_guard guard(lock_);
    if (contents_.retired && contents_.retired->contains(sessionId)) return false;
    // Takes the voice away from anyone else it was learned for, so naming a speaker anew moves the
    // voice. It happens before the pending voice is looked up: even a call that returns false may
    // have changed the memory. The named person is spared, so an earlier exemplar stays if the
    // voice is no longer pending.
    unlearnFrom(contents_, sessionId, speakerId, identityKey);

    bool learned = false;
    auto session = std::find_if(contents_.pending.begin(), contents_.pending.end(),
                                [&](const PendingSession& p) { return p.sessionId == sessionId; });
    if (session != contents_.pending.end()) {
        // The voice is copied and stays pending, so a later correction can still learn it for
        // someone else.
        if (auto voice = session->clusters.find(speakerId); voice != session->clusters.end()) {
            std::vector<Exemplar> exemplars;
            if (auto person = contents_.people.find(identityKey); person != contents_.people.end())
                exemplars = person->second.exemplars;
            // One exemplar per meeting: the latest learned.
            std::erase_if(exemplars, [&](const Exemplar& e) { return e.sessionId == sessionId; });
            exemplars.push_back(Exemplar{sessionId, speakerId, voice->second, clock_.now()});
            // New exemplars go to the back, so cutting the front drops those learned longest ago.
            // Learning a session again moves its exemplar to the back.
            if (exemplars.size() > kMaximumExemplars)
                exemplars.erase(exemplars.begin(),
                                exemplars.begin() + static_cast<std::ptrdiff_t>(exemplars.size() - kMaximumExemplars));
            // Replaces the whole entry, so the person's name becomes the one given last.
            contents_.people[identityKey] = Person{name, std::move(exemplars)};
            learned = true;
        }
    }
    prune();
    save(false);
    return learned;
}

void VoiceMemoryStore::unlearn(const QString& sessionId, std::int64_t speakerId) {
    std::lock_guard guard(lock_);
    // Retiring freezes what was learned from a session: its exemplars can no longer be withdrawn
    // here.
    if (contents_.retired && contents_.retired->contains(sessionId)) return;
    unlearnFrom(contents_, sessionId, speakerId, std::nullopt);
    prune();
    save(false);
}

// Removes the exemplars of one speaker in one session from all people but `except`.
void VoiceMemoryStore::unlearnFrom(Contents& contents, const QString& sessionId, std::int64_t speakerId,
                                   const std::optional<QString>& except) {
    for (auto it = contents.people.begin(); it != contents.people.end();) {
        if (except && it->first == *except) {
            ++it;
            continue;
        }
        const std::size_t removed = std::erase_if(it->second.exemplars, [&](const Exemplar& e) {
            return e.sessionId == sessionId && e.speakerId == speakerId;
        });
        // A person goes when the last exemplar is removed here; one who had none before stays.
        // erase() returns the next entry, so the loop advances in just one of the branches.
        if (removed > 0 && it->second.exemplars.empty())
            it = contents.people.erase(it);
        else
            ++it;
    }
}

void VoiceMemoryStore::adopt(const QString& oldKey, const QString& newKey) {
    std::lock_guard guard(lock_);
    auto old = contents_.people.find(oldKey);
    // An existing `newKey` is never overwritten and the two people are not merged; both then stay
    // as they are. An unknown `oldKey` changes nobody either.
    if (!contents_.people.contains(newKey) && old != contents_.people.end()) {
        // Moved out first, because erasing the entry destroys it and invalidates `old`.
        Person person = std::move(old->second);
        contents_.people.erase(old);
        contents_.people.emplace(newKey, std::move(person));
    }
    prune();
    save(false);
}

void VoiceMemoryStore::retire(const QString& sessionId) {
    std::lock_guard guard(lock_);
    // Just the pending voices go; exemplars already learned from the session stay with their
    // people.
    std::erase_if(contents_.pending, [&](const PendingSession& p) { return p.sessionId == sessionId; });
    auto& retired = contents_.retired ? *contents_.retired : contents_.retired.emplace();
    retired[sessionId] = clock_.now();
    if (retired.size() > kMaximumRetired) {
        // The map is ordered by id, so a copy is sorted by date to find the oldest entries. The
        // size test above keeps the unsigned subtraction in the loop from wrapping.
        std::vector<std::pair<QString, core::Date>> entries(retired.begin(), retired.end());
        std::stable_sort(entries.begin(), entries.end(),
                         [](const auto& a, const auto& b) { return a.second < b.second; });
        for (std::size_t i = 0; i < entries.size() - kMaximumRetired; ++i) retired.erase(entries[i].first);
    }
    prune();
    save(false);
}

void VoiceMemoryStore::forgetPending(const QString& sessionId) {
    std::lock_guard guard(lock_);
    // Unlike retire(), this leaves no mark, so the session can be recorded again.
    std::erase_if(contents_.pending, [&](const PendingSession& p) { return p.sessionId == sessionId; });
    prune();
    save(false);
}

// Returns nothing on success, otherwise the reasons joined by "; ". The voices in memory are gone
// in either case; a failure concerns files alone.
std::optional<QString> VoiceMemoryStore::deleteAll() {
    std::lock_guard guard(lock_);
    // Retired ids are kept so that a late recordPending() or learn() for such a session still
    // stores nothing. The contents must be emptied before the file work below, which may write
    // them out.
    contents_ = Contents{1, {}, {}, contents_.retired};
    ++epoch_;
    if (!filePath_) return std::nullopt;

    QStringList failures;
    const bool hadFile = QFileInfo::exists(*filePath_);
    bool emptiedInPlace = false;
    if (hadFile) {
        QString removeError;
        if (files_.remove(*filePath_, &removeError)) {
            keepFileAsIs_ = false;
        } else {
            QString writeError;
            // If the file cannot be removed, overwriting it with the emptied contents also gets
            // rid of the voices. It goes around save(), which would refuse while keepFileAsIs_ is
            // set.
            if (writeContents(*filePath_, &writeError)) {
                keepFileAsIs_ = false;
                emptiedInPlace = true;
            } else {
                failures << QStringLiteral("%1: %2").arg(QFileInfo(*filePath_).fileName(), removeError);
            }
        }
    }
    // Files set aside as unreadable may hold voices too, so forgetting covers them.
    for (const QString& copy : movedAsideCopies())
        if (std::optional<QString> failure = removeOrEmpty(copy)) failures << *failure;

    // Removing the file also removed the retired ids, so they are written anew. It has to be
    // forced, since save() creates no file for a memory without people and pending sessions. A
    // file emptied in place already holds them.
    if (!emptiedInPlace && failures.isEmpty() && contents_.retired && !contents_.retired->empty()) save(true);

    if (failures.isEmpty()) return std::nullopt;
    const QString reason = failures.join(QStringLiteral("; "));
    memoryLog().error(QStringLiteral("couldn't forget voices: ") + reason);
    return reason;
}

// ---- files (with the lock held) --------------------------------------------------

void VoiceMemoryStore::prune() {
    // An entry recorded exactly at the cutoff is still kept.
    const core::Date cutoff = clock_.now().addingSeconds(-kPendingLifetimeSeconds);
    std::erase_if(contents_.pending, [&](const PendingSession& p) { return p.recordedAt < cutoff; });
    // Oldest first, so that cutting the front below removes the oldest. Sorting is needed because
    // recordPending() renews times in place.
    std::stable_sort(contents_.pending.begin(), contents_.pending.end(),
                     [](const PendingSession& a, const PendingSession& b) { return a.recordedAt < b.recordedAt; });
    if (contents_.pending.size() > kMaximumPendingSessions)
        contents_.pending.erase(contents_.pending.begin(),
                                contents_.pending.begin() +
                                    static_cast<std::ptrdiff_t>(contents_.pending.size() - kMaximumPendingSessions));
}

bool VoiceMemoryStore::writeContents(const QString& path, QString* error) {
    const std::string text = core::json::dumpCompact(contents_.toJson());
    return files_.write(path, QByteArray::fromStdString(text), error);
}

bool VoiceMemoryStore::save(bool force) {
    // Nothing is written for a memory without a path or while an unreadable file must be left
    // alone.
    if (!filePath_ || keepFileAsIs_) return false;
    // An empty memory creates no file, but does replace one.
    if (!force && contents_.people.empty() && contents_.pending.empty() && !QFileInfo::exists(*filePath_)) return true;
    QString error;
    if (writeContents(*filePath_, &error)) return true;
    memoryLog().error(QStringLiteral("couldn't save voice memory: ") + error);
    return false;
}

// Writes the current contents when removal fails, so it may be called just after deleteAll() has
// emptied them; earlier it would copy voices into the file.
std::optional<QString> VoiceMemoryStore::removeOrEmpty(const QString& path) {
    QString removeError, writeError;
    if (files_.remove(path, &removeError) || writeContents(path, &writeError)) return std::nullopt;
    // Reports why the removal failed, not why the overwriting did.
    return QStringLiteral("%1: %2").arg(QFileInfo(path).fileName(), removeError);
}

QStringList VoiceMemoryStore::movedAsideCopies() const {
    // Needs a path; deleteAll() returns before this call when there is none.
    const QFileInfo info(*filePath_);
    // The pattern also finds numbered copies and those of earlier runs. Hidden and system files
    // are included so that none is passed over.
    const QStringList names = info.dir().entryList({info.fileName() + QStringLiteral(".unreadable-*")},
                                                   QDir::Files | QDir::Hidden | QDir::System);
    QStringList paths;
    for (const QString& name : names) paths << info.dir().filePath(name);
    return paths;
}

}  // namespace speakers
