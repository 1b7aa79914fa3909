/*
 * Loads a Hunspell dictionary and answers spelling questions from it, keeping the answers already
 * given. Loading settles once how text is converted; every lookup then encodes the word into the
 * dictionary's bytes, and suggestions are decoded back. The kept answers change inside const
 * methods without a lock, so calls must not overlap.
 */
#include "editor/SpellChecker.h"

#include "core/Log.h"

#include <QFileInfo>
#include <QLocale>
#include <QStringDecoder>
#include <QStringEncoder>

#include <hunspell/hunspell.h>

namespace editor {

namespace {

constexpr qsizetype kMaxKeptAnswers = 50'000;

}  // namespace

// Owns the Hunspell handle, so a load that gives up after creating it still frees it.
struct SpellChecker::Handle {
    Hunhandle* hunspell = nullptr;
    // While this is true, `encoding` is not read.
    bool utf8 = true;
    QStringConverter::Encoding encoding = QStringConverter::Utf8;
    ~Handle() {
        if (hunspell) Hunspell_destroy(hunspell);
    }
};

SpellChecker::SpellChecker(std::unique_ptr<Handle> handle, QString locale)
    : handle_(std::move(handle)),
      locale_(std::move(locale)) {}

// Defined here because destroying the `unique_ptr` needs the complete `Handle`.
SpellChecker::~SpellChecker() = default;

std::shared_ptr<const SpellChecker> SpellChecker::load(const QString& folder, const QString& locale) {
    const QString aff = folder + QLatin1Char('/') + locale + QStringLiteral(".aff");
    const QString dic = folder + QLatin1Char('/') + locale + QStringLiteral(".dic");
    if (!QFileInfo(aff).isFile() || !QFileInfo(dic).isFile()) return nullptr;
    auto handle = std::make_unique<Handle>();
    handle->hunspell = Hunspell_create(QFile::encodeName(aff).constData(), QFile::encodeName(dic).constData());
    if (!handle->hunspell) return nullptr;
    // Dictionaries name their encoding; the ones Qt cannot convert are not used.
    const QString encoding = QString::fromLatin1(Hunspell_get_dic_encoding(handle->hunspell)).trimmed();
    if (encoding.compare(QLatin1String("UTF-8"), Qt::CaseInsensitive) != 0) {
        const std::optional<QStringConverter::Encoding> known = QStringConverter::encodingForName(encoding.toLatin1());
        if (!known) return nullptr;
        handle->utf8 = false;
        handle->encoding = *known;
    }
    // The constructor is private, which `std::make_shared` cannot reach.
    return std::shared_ptr<const SpellChecker>(new SpellChecker(std::move(handle), locale));
}

std::shared_ptr<const SpellChecker> SpellChecker::shared() {
    // Runs on the first call only. A null result is kept too, so a dictionary installed later is
    // not found until the next start.
    static const std::shared_ptr<const SpellChecker> checker = [] {
        const QString folder = QStringLiteral("/usr/share/hunspell");
        const QString system = QLocale::system().name();
        std::shared_ptr<const SpellChecker> found = load(folder, system);
        if (!found && system != QLatin1String("en_US")) found = load(folder, QStringLiteral("en_US"));
        if (!found)
            core::Log::editor().emit(
                QStringLiteral("spelling off: no Hunspell dictionary for %1 or en_US").arg(system.left(32)));
        return found;
    }();
    return checker;
}

// Empty when the word is empty or has a character the encoding lacks, such as Cyrillic under
// ISO-8859-1; callers must test for that before asking Hunspell.
QByteArray SpellChecker::encoded(QStringView word) const {
    if (handle_->utf8) return word.toUtf8();
    QStringEncoder encoder(handle_->encoding);
    QByteArray out = encoder.encode(word);
    return encoder.hasError() ? QByteArray() : out;
}

QString SpellChecker::decoded(const char* bytes) const {
    if (handle_->utf8) return QString::fromUtf8(bytes);
    QStringDecoder decoder(handle_->encoding);
    return decoder.decode(QByteArrayView(bytes));
}

bool SpellChecker::isCorrect(QStringView word) const {
    const QString key = word.toString();
    if (const auto it = answers_.constFind(key); it != answers_.constEnd()) return *it;
    const QByteArray bytes = encoded(word);
    // A word the dictionary's encoding cannot hold is not marked.
    const bool correct = bytes.isEmpty() || Hunspell_spell(handle_->hunspell, bytes.constData()) != 0;
    // Emptied whole instead of tracking age: with 50,000 answers kept, the next new word clears
    // them and becomes the only entry.
    if (answers_.size() >= kMaxKeptAnswers) answers_.clear();
    answers_.insert(key, correct);
    return correct;
}

QStringList SpellChecker::suggestions(QStringView word, int limit) const {
    const QByteArray bytes = encoded(word);
    if (bytes.isEmpty() || limit <= 0) return {};
    char** list = nullptr;
    const int n = Hunspell_suggest(handle_->hunspell, &list, bytes.constData());
    QStringList out;
    for (int i = 0; i < n && out.size() < limit; ++i) out << decoded(list[i]);
    // Hunspell allocated the list, so it is freed with its full count, not the number taken: of 8
    // suggestions at limit 5, five are decoded and all eight freed.
    if (list) Hunspell_free_list(handle_->hunspell, &list, n);
    return out;
}

}  // namespace editor
