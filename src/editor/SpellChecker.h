#pragma once
// Words checked against a Hunspell dictionary from /usr/share/hunspell: the
// system language's (QLocale::system().name()), else en_US. Without either,
// spelling stays off, said once in the editor's log. Main thread only.
#include <QHash>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <memory>

namespace editor {

class SpellChecker {
public:
    ~SpellChecker();
    SpellChecker(const SpellChecker&) = delete;
    SpellChecker& operator=(const SpellChecker&) = delete;

    // The process's checker; null when no dictionary could be loaded.
    static std::shared_ptr<const SpellChecker> shared();
    // `<folder>/<locale>.aff` and `.dic`; null when they cannot be loaded.
    static std::shared_ptr<const SpellChecker> load(const QString& folder, const QString& locale);

    const QString& locale() const { return locale_; }
    bool isCorrect(QStringView word) const;
    // At most `limit` replacements, best first.
    QStringList suggestions(QStringView word, int limit = 5) const;

private:
    struct Handle;
    SpellChecker(std::unique_ptr<Handle> handle, QString locale);
    QByteArray encoded(QStringView word) const;
    QString decoded(const char* bytes) const;

    std::unique_ptr<Handle> handle_;
    QString locale_;
    // Notes repeat their words; the answers are kept, up to a bound.
    mutable QHash<QString, bool> answers_;
};

}  // namespace editor
