// docs/environment.md lists every variable the program reads: every lookup of
// the environment in src/ is read here, and each variable it names must stand
// in that page in backticks.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

namespace {

const QString kRoot = QStringLiteral(QUILLMERE_TEST_DIR "/../..");

QString read(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll());
}

// The text between the parenthesis that opens at `open` and its partner.
QString argumentsAt(const QString& text, qsizetype open) {
    int depth = 0;
    for (qsizetype i = open; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('(')) ++depth;
        if (text[i] == QLatin1Char(')') && --depth == 0) return text.mid(open + 1, i - open - 1);
    }
    return {};
}

struct Lookup {
    QString where;      // file:line
    QString call;       // as written
    QString arguments;  // inside the parentheses
};

struct Sources {
    std::vector<Lookup> lookups;
    // Constants that hold an environment variable's name: `kSomethingKey`,
    // `kEnvironmentVariable` and a local `key`, by identifier.
    QMap<QString, QString> constants;
};

Sources scan() {
    static const QRegularExpression call(QStringLiteral(
        R"(\b(?:qEnvironmentVariable(?:IsSet|IsEmpty|IntValue)?|qgetenv|getenv|environmentValue)\s*\(|)"
        R"(\b\w*(?:env|Env|environment|Environment)\w*\s*(?:\.|->)\s*(?:value|contains|find|constFind)\s*\()"));
    static const QRegularExpression constant(QStringLiteral(
        R"re(\b(k\w*Key|kEnvironmentVariable|key)(?:\[\])?\s*=\s*(?:QStringLiteral\(\s*)?"([A-Z][A-Z0-9_]*)")re"));
    Sources out;
    QDirIterator files(kRoot + QStringLiteral("/src"), {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        const QString text = read(path);
        for (auto m = constant.globalMatch(text); m.hasNext();) {
            const QRegularExpressionMatch c = m.next();
            out.constants.insert(c.captured(1), c.captured(2));
        }
        for (auto m = call.globalMatch(text); m.hasNext();) {
            const QRegularExpressionMatch c = m.next();
            const qsizetype open = c.capturedEnd() - 1;
            const QString line = QString::number(text.left(c.capturedStart()).count(QLatin1Char('\n')) + 1);
            out.lookups.push_back({QDir(kRoot).relativeFilePath(path) + QLatin1Char(':') + line,
                                   c.captured().simplified(), argumentsAt(text, open)});
        }
    }
    return out;
}

// The variable a lookup reads: a literal in its arguments, else a constant it
// names. A helper's parameter (`name`, `key`) counts as read through its
// callers, which pass the constants. None when the name cannot be told.
std::optional<QStringList> variablesOf(const Lookup& lookup, const QMap<QString, QString>& constants) {
    static const QRegularExpression literal(QStringLiteral(R"re("([A-Z][A-Z0-9_]*)")re"));
    static const QRegularExpression identifier(QStringLiteral(R"(\b[A-Za-z_]\w*\b)"));
    QStringList names;
    for (auto m = literal.globalMatch(lookup.arguments); m.hasNext();) names << m.next().captured(1);
    if (!names.isEmpty()) return names;
    bool parameter = false;
    for (auto m = identifier.globalMatch(lookup.arguments); m.hasNext();) {
        const QString word = m.next().captured();
        if (constants.contains(word) && word != QLatin1String("key")) names << constants.value(word);
        parameter |= word == QLatin1String("name") || word == QLatin1String("key");
    }
    if (!names.isEmpty()) return names;
    if (parameter) return QStringList();
    return std::nullopt;
}

TEST(EnvironmentDoc, EveryVariableTheProgramReadsIsListed) {
    const QString page = read(kRoot + QStringLiteral("/docs/environment.md"));
    ASSERT_FALSE(page.isEmpty());
    const Sources sources = scan();
    ASSERT_GT(sources.lookups.size(), 20u) << "the lookups were not found: the scan is broken";

    QSet<QString> read;
    QStringList unreadable;
    for (const Lookup& lookup : sources.lookups) {
        const std::optional<QStringList> names = variablesOf(lookup, sources.constants);
        if (!names) {
            unreadable << lookup.where + QStringLiteral(": ") + lookup.call + lookup.arguments + QLatin1Char(')');
            continue;
        }
        for (const QString& name : *names) read.insert(name);
    }
    // Names kept in constants are read through helpers that take them.
    for (const QString& name : sources.constants) read.insert(name);

    EXPECT_TRUE(unreadable.isEmpty()) << "lookups whose variable this test cannot tell (name it in a literal or a "
                                         "kSomethingKey constant):\n"
                                      << unreadable.join(QLatin1Char('\n')).toStdString();
    QStringList missing;
    for (const QString& name : std::as_const(read))
        if (!page.contains(QLatin1Char('`') + name + QLatin1Char('`'))) missing << name;
    missing.sort();
    EXPECT_TRUE(missing.isEmpty()) << "read by the program but not in docs/environment.md: "
                                   << missing.join(QStringLiteral(", ")).toStdString();
    // The variables this page was once missing are found by the scan.
    for (const char* name : {"QUILLMERE_CHAT", "QUILLMERE_OPEN_NOTE", "QUILLMERE_SIMULATE_DETECTION",
                             "QUILLMERE_TAP_BUNDLE_ID", "GOOGLE_CLIENT_ID", "QUILLMERE_MUSE_KEYWORDS"})
        EXPECT_TRUE(read.contains(QString::fromLatin1(name))) << name;
}

}  // namespace
