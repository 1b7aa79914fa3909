// The one error contract: the user's sentence of any failure.
#include "core/DescribedError.h"
#include "core/Http.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// A null pointer gives an empty sentence, while a failure that offers no text, such as an empty
// what() or a thrown int, gives "unknown error". The sentence meant for the user wins over the
// separate log text: the pair "Couldn't save." and "saveFailed" is described as "Couldn't save.".
TEST(DescribedError, DescribeGivesTheSentenceOfAnyFailure) {
    struct Case {
        const char* name;
        std::exception_ptr error;
        QString sentence;
    };
    const Case cases[] = {
        {"no failure", nullptr, QString()},
        {"described", std::make_exception_ptr(core::DescribedError(QStringLiteral("Couldn't save."))),
         QStringLiteral("Couldn't save.")},
        {"described, with its own log text",
         std::make_exception_ptr(core::DescribedError(QStringLiteral("Couldn't save."), "saveFailed")),
         QStringLiteral("Couldn't save.")},
        {"transport", std::make_exception_ptr(core::TransportError(core::TransportErrorKind::timedOut)),
         QStringLiteral("The request timed out.")},
        {"standard", std::make_exception_ptr(std::runtime_error("disk full")), QStringLiteral("disk full")},
        {"standard, saying nothing", std::make_exception_ptr(std::runtime_error("")), QStringLiteral("unknown error")},
        {"not an exception", std::make_exception_ptr(42), QStringLiteral("unknown error")},
    };
    // The case name is streamed because all rows share this one line, so a failure would not
    // otherwise tell which row broke.
    for (const Case& c : cases) EXPECT_EQ(core::describe(c.error), c.sentence) << c.name;
}

TEST(DescribedError, WhatIsTheSentenceUnlessGivenApart) {
    // The accented letters check that what() carries the sentence as UTF-8, so a conversion to
    // Latin-1 or ASCII would fail here.
    const core::DescribedError plain(QStringLiteral("Couldn't save \u00e9t\u00e9."));
    EXPECT_STREQ(plain.what(), "Couldn't save \u00e9t\u00e9.");
    const core::DescribedError apart(QStringLiteral("Couldn't save."), "saveFailed");
    EXPECT_STREQ(apart.what(), "saveFailed");
    EXPECT_EQ(apart.description(), QStringLiteral("Couldn't save."));
}

}  // namespace
