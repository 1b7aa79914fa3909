/*
 * Checks a candidate folder and returns either the paths of its three parts or one text that lists
 * the problems. Validation stops at once when the folder itself cannot be used, but after that it
 * collects every problem, so that one attempt tells the user all there is to correct. It goes by
 * names and presence, one level deep, and does not open the files, so an accepted folder can still
 * hold a model that fails to load.
 */
#include "transcription/SpeechModelFolder.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

namespace transcription {
namespace {

// The length of this list also tells a partial model from an unrelated subfolder in validate.
const QStringList kAcousticFiles{QStringLiteral("mdef"), QStringLiteral("means"), QStringLiteral("variances"),
                                 QStringLiteral("transition_matrices")};

// Ignoring case lets both .dmp and .DMP match. Phone models end in the same suffixes, so without
// the last test en-us.lm.bin beside en-us-phone.lm.bin would be refused as ambiguous.
bool isWordLanguageModel(const QString& name) {
    const QString lower = name.toLower();
    if (!(lower.endsWith(QLatin1String(".lm.bin")) || lower.endsWith(QLatin1String(".lm")) ||
          lower.endsWith(QLatin1String(".dmp"))))
        return false;
    return !lower.contains(QLatin1String("-phone."));
}

bool isPhoneLanguageModel(const QString& name) {
    const QString lower = name.toLower();
    return lower.contains(QLatin1String("-phone.")) &&
           (lower.endsWith(QLatin1String(".lm.bin")) || lower.endsWith(QLatin1String(".lm")) ||
            lower.endsWith(QLatin1String(".dmp")));
}

// Something that exists under the right name but is not a file, such as a directory called means,
// counts as missing.
QStringList missingAcousticFiles(const QDir& dir) {
    QStringList missing;
    for (const QString& f : kAcousticFiles)
        if (!QFileInfo(dir.filePath(f)).isFile()) missing << f;
    return missing;
}

}  // namespace

SpeechModelFolder::Check SpeechModelFolder::validate(const QString& folder) {
    const QFileInfo info(folder);
    if (!info.exists()) return {std::nullopt, QStringLiteral("the folder does not exist")};
    if (!info.isDir()) return {std::nullopt, QStringLiteral("not a folder")};
    const QDir dir(folder);
    if (!info.isReadable() || !dir.isReadable()) return {std::nullopt, QStringLiteral("the folder cannot be read")};

    // Acoustic model: exactly one subfolder holding all four files.
    QStringList acoustic;
    QStringList partial;  // "en-us lacks mdef"
    // Sorting by name keeps the order of names in the problem text the same from run to run.
    for (const QFileInfo& sub : dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        const QStringList missing = missingAcousticFiles(QDir(sub.filePath()));
        // A subfolder with none of the four files is taken as unrelated and passed over; one with
        // one to three of them is remembered together with what it lacks.
        if (missing.isEmpty())
            acoustic << sub.fileName();
        else if (missing.size() < kAcousticFiles.size())
            partial << QStringLiteral("%1 lacks %2").arg(sub.fileName(), missing.join(QStringLiteral(", ")));
    }
    QStringList problems;
    if (acoustic.isEmpty()) {
        QString p =
            QStringLiteral("no acoustic model (a subfolder with mdef, means, variances and transition_matrices)");
        // Partial models are mentioned only when there is no complete one; beside a complete model
        // they do not refuse the folder.
        if (!partial.isEmpty()) p += QStringLiteral(": ") + partial.join(QStringLiteral("; "));
        problems << p;
    } else if (acoustic.size() > 1) {
        problems << QStringLiteral("more than one acoustic model (%1)").arg(acoustic.join(QStringLiteral(", ")));
    }

    QStringList words, phones, dicts;
    for (const QFileInfo& f : dir.entryInfoList(QDir::Files, QDir::Name)) {
        const QString name = f.fileName();
        if (isWordLanguageModel(name))
            words << name;
        else if (isPhoneLanguageModel(name))
            phones << name;
        if (name.toLower().endsWith(QLatin1String(".dict"))) dicts << name;
    }
    if (words.isEmpty()) {
        QString p = QStringLiteral("no word language model (*.lm.bin, *.lm or *.DMP)");
        // Naming the phone model explains why a file with an accepted suffix did not count.
        if (!phones.isEmpty()) p += QStringLiteral("; only a phone model (%1)").arg(phones.join(QStringLiteral(", ")));
        problems << p;
    } else if (words.size() > 1) {
        problems << QStringLiteral("more than one word language model (%1)").arg(words.join(QStringLiteral(", ")));
    }
    if (dicts.isEmpty())
        problems << QStringLiteral("no pronunciation dictionary (*.dict)");
    else if (dicts.size() > 1)
        problems << QStringLiteral("more than one dictionary (%1)").arg(dicts.join(QStringLiteral(", ")));

    if (!problems.isEmpty()) return {std::nullopt, problems.join(QStringLiteral("; "))};
    // An empty problem list means that each of the three lists holds exactly one name, which is
    // what makes front() valid here.
    return {SpeechModelFiles{folder, dir.filePath(acoustic.front()), dir.filePath(words.front()),
                             dir.filePath(dicts.front())},
            {}};
}

}  // namespace transcription
