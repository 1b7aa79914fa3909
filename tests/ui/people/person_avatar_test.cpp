// The avatar's initials and which photo addresses may be fetched at all.
#include "support/PrintQString.h"
#include "ui/people/PersonAvatar.h"
#include "ui/people/PersonText.h"

#include <gtest/gtest.h>

namespace {

TEST(PersonAvatar, InitialsAreTheFirstCharactersOfTheFirstTwoWordsUpperCased) {
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("alpha beta"), QStringLiteral("AB")},
        {QStringLiteral("alpha beta gamma"), QStringLiteral("AB")},
        {QStringLiteral("  alpha   beta "), QStringLiteral("AB")},
        {QStringLiteral("éva"), QStringLiteral("É")},
        {QStringLiteral("e\u0301va"), QStringLiteral("E\u0301")},  // one character of two code points
        {QStringLiteral("straße ßen"), QStringLiteral("SSS")},     // full upper case: ß is SS
        {QString(), QStringLiteral("?")},
        {QStringLiteral("   "), QStringLiteral("?")},
        {QStringLiteral("alpha\tbeta"), QStringLiteral("A")},  // only spaces split words
    };
    for (const auto& [name, initials] : cases)
        EXPECT_EQ(ui::peopleview::personInitials(name), initials) << name.toStdString();
}

TEST(PersonAvatar, OnlyHttpsPhotoAddressesAreFetched) {
    const std::pair<QString, bool> cases[] = {
        {QStringLiteral("https://img.example.com/a.png"), true},
        {QStringLiteral("http://img.example.com/a.png"), false},
        {QStringLiteral("HTTPS://img.example.com/a.png"), true},  // QUrl lower-cases the scheme
        {QStringLiteral("img.example.com/a.png"), false},
        {QStringLiteral("not a url"), false},
        {QStringLiteral("file:///etc/passwd"), false},
        {QString(), false},
    };
    for (const auto& [address, fetched] : cases)
        EXPECT_EQ(ui::peopleview::isLoadablePhotoAddress(address), fetched) << address.toStdString();
}

}  // namespace
