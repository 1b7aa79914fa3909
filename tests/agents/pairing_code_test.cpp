// The pairing code as typed and the rows of a scope: pure text handling.
#include "agents/AgentScope.h"
#include "agents/PairingCode.h"
#include "support/PrintQString.h"

#include <gtest/gtest.h>

using agents::AgentScope;
using agents::PairingCode;

namespace {

struct TypedCode {
    QString typed;
    std::optional<QString> normalized;
    QString formatted;
};

const QString kTranscriptsText = QStringLiteral(
    "Read every meeting transcript, summary and attendee list in your account - past and future, from any device.");

QString unknownScopeText(const QString& token) {
    return token + QStringLiteral(
                       " - this version of Quillmere doesn't know what that allows. Don't approve it unless you do.");
}

TEST(PairingCodeTest, TypedTextNormalisesAndFormats) {
    const QString code = QStringLiteral("QK7M3PXR");
    const std::vector<TypedCode> cases = {
        {"qk7m-3pxr", code, "QK7M-3PXR"},
        {" QK7M 3PXR ", code, "QK7M-3PXR"},
        {"QK7M3PXR", code, "QK7M-3PXR"},
        {"QK7M-3PXR", code, "QK7M-3PXR"},  // an already formatted code stays
        // The 0 is dropped, never read as O: seven symbols remain.
        {"QK7M-3PX0", std::nullopt, "QK7M-3PX"},
        // Nine symbols: nothing is cut when normalising, the field shows eight.
        {"QK7M3PXRA", std::nullopt, "QK7M-3PXR"},
        {"0O1ILZ ", std::nullopt, ""},
        {"abc", std::nullopt, "ABC"},
        {"abcd", std::nullopt, "ABCD"},
        {"abcde", std::nullopt, "ABCD-E"},
        // Full upper-casing: each sharp s becomes two letters.
        {QStringLiteral("\u00DF\u00DF\u00DF\u00DF"), "SSSSSSSS", "SSSS-SSSS"},
        // Other scripts are dropped, not mapped to look-alikes (Cyrillic К, М).
        {QStringLiteral("\u041A\u041C QK7M3PXR"), code, "QK7M-3PXR"},
        {"", std::nullopt, ""},
    };
    for (const TypedCode& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        EXPECT_EQ(PairingCode::normalized(c.typed), c.normalized);
        EXPECT_EQ(PairingCode::formatted(c.typed), c.formatted);
    }
}

TEST(AgentScopeTest, ScopesDescribeAsOneRowPerToken) {
    using Rows = QList<AgentScope::Permission>;
    const AgentScope::Permission known{"transcripts:read", kTranscriptsText, false};
    const AgentScope::Permission other{"other:scope", unknownScopeText("other:scope"), true};
    const std::vector<std::pair<QString, Rows>> cases = {
        {"", {}},
        // Unicode white space, not only ASCII: ideographic space, NEL, no-break space.
        {QStringLiteral(" \t\n\u3000\u0085\u00A0"), {}},
        {"transcripts:read", {known}},
        {"Transcripts:Read", {{"Transcripts:Read", unknownScopeText("Transcripts:Read"), true}}},
        {"transcripts:read\tother:scope", {known, other}},
        {QStringLiteral("\u2003other:scope\u3000\u3000transcripts:read "), {other, known}},
        {"transcripts:read transcripts:read", {known, known}},
    };
    for (const auto& [scope, rows] : cases) {
        SCOPED_TRACE(scope.toStdString());
        EXPECT_EQ(AgentScope::describe(scope), rows);
    }
    EXPECT_EQ(other.text,
              "other:scope - this version of Quillmere doesn't know what that allows. Don't approve it unless you do.");
}

}  // namespace
