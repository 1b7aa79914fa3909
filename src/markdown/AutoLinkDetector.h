#pragma once
// Finds the web addresses and e-mail addresses in plain text by the GFM
// autolink rules: "www." with a valid domain (linked as "http://" + the
// text), http:// and https:// URLs as they stand, and e-mail addresses
// (linked as "mailto:" + the address). Trailing punctuation, an unbalanced
// ")", an "&…;" ending and anything from "<" on are left out. Unlike GFM,
// ftp:// is not linked (only http, https and mailto links are opened), nor is
// a bare domain without "www.".
#include "markdown/TextRange.h"

#include <QString>
#include <QStringView>

#include <vector>

namespace markdown {

class AutoLinkDetector {
public:
    struct Match {
        TextRange range;  // the linked text
        QString url;      // its absolute form

        friend bool operator==(const Match&, const Match&) = default;
    };

    // The one detector, made on first use; it holds no state.
    static const AutoLinkDetector& shared();

    // The links in order, none overlapping.
    std::vector<Match> matches(QStringView text) const;

private:
    AutoLinkDetector() = default;
};

}  // namespace markdown
