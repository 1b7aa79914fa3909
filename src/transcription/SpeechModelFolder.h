#pragma once
// What a speech model folder must hold: one acoustic-model subfolder, one word
// language model and one pronunciation dictionary. Anything missing or
// ambiguous refuses the folder, with a reason that names it.
#include <QString>

#include <optional>

namespace transcription {

struct SpeechModelFiles {
    QString folder;
    QString acousticModel;  // subfolder with mdef, means, variances, transition_matrices
    QString languageModel;  // *.lm.bin, *.lm or *.DMP; never a phone model (*-phone.*)
    QString dictionary;     // *.dict
    friend bool operator==(const SpeechModelFiles&, const SpeechModelFiles&) = default;
};

struct SpeechModelFolder {
    struct Check {
        std::optional<SpeechModelFiles> files;
        QString problem;  // why the folder was refused; empty when it was accepted
    };
    static Check validate(const QString& folder);
};

}  // namespace transcription
