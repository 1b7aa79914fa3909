// The set-up table of the agent clients: what the user pastes into a shell or
// a configuration file, for ordinary and awkward connector addresses.
#include "agents/AgentClientSetup.h"
#include "support/PrintQString.h"

#include <gtest/gtest.h>

using agents::AgentClientSetup;

namespace {

// Contains only characters a shell leaves alone, so the same text is expected in all four rows,
// without quotes or escapes.
const QString kAddress = QStringLiteral("https://mcp.example.test/mcp");

// Builds the exact text expected for Cursor, down to spaces and line breaks. The address must come
// in already escaped for a JSON string, as nothing is escaped here.
QString cursorConfigFor(const QString& escaped) {
    return QStringLiteral("{\n  \"mcpServers\": {\n    \"quillmere\": {\n      \"url\": \"") + escaped +
           QStringLiteral("\"\n    }\n  }\n}");
}

TEST(AgentClientSetupTest, AnHttpsAddressGivesTheFourRowsWithTheAddressUnchanged) {
    const QList<AgentClientSetup> rows = AgentClientSetup::all(kAddress);
    // Fatal, because the rows are read by index below; their order is part of what is tested.
    ASSERT_EQ(rows.size(), 4);

    EXPECT_EQ(rows[0].id, "claude-code");
    EXPECT_EQ(rows[0].name, "Claude Code");
    // Only the first command carries the address. The login command refers to the server by the
    // name quillmere that the first one registers, so the two names have to match.
    EXPECT_EQ(rows[0].commands,
              QStringList({"claude mcp add --transport http quillmere " + kAddress, "claude mcp login quillmere"}));
    EXPECT_EQ(rows[0].note,
              "The first command may prompt you to sign in on its own. If it does not, run the second - or /mcp "
              "inside any session. Only one of them is needed: each sign-in approves a separate connection.");

    EXPECT_EQ(rows[1].id, "codex");
    EXPECT_EQ(rows[1].name, "Codex");
    EXPECT_EQ(rows[1].commands,
              QStringList({"codex mcp add quillmere --url " + kAddress, "codex mcp login quillmere"}));
    EXPECT_EQ(rows[1].note,
              "Adding the server usually signs you in by itself - a browser opens with a pairing code. Run the second "
              "command only if it does not: signing in twice approves two connections.");

    EXPECT_EQ(rows[2].id, "claude-desktop");
    EXPECT_EQ(rows[2].name, "Claude Desktop / claude.ai");
    // This row is pasted into a form and not a shell, so its single "command" is the bare address.
    EXPECT_EQ(rows[2].commands, QStringList({kAddress}));
    EXPECT_EQ(rows[2].note,
              QStringLiteral("Add it on claude.ai or in the Desktop app - Customize \u25B8 Connectors \u25B8 Add - and "
                             "paste this URL. Either way it shows up in the other.\n\nOn a Team or Enterprise plan "
                             "only an owner or admin can add it. Once they have, everyone else connects it as "
                             "themselves."));

    EXPECT_EQ(rows[3].id, "cursor");
    EXPECT_EQ(rows[3].name, "Cursor");
    // The whole configuration is one entry, line breaks included, so that it is copied in one
    // piece.
    EXPECT_EQ(rows[3].commands, QStringList({cursorConfigFor(kAddress)}));
    EXPECT_EQ(rows[3].note,
              QStringLiteral("Put this in ~/.cursor/mcp.json, or .cursor/mcp.json inside a project. Merge it with "
                             "what is already there rather than replacing the file.\n\nThen open File \u25B8 "
                             "Preferences \u25B8 Cursor Settings \u25B8 Customize (the blocks icon) \u25B8 MCPs. Find "
                             "Needs Attention (quillmere) and click Authenticate. Come back to Quillmere and enter "
                             "the code."));
}

// One address and the two forms it takes. The Claude Desktop row has no field of its own because
// it shows the address as it is.
struct AddressCase {
    QString address;
    QString shellWord;     // in the claude-code and codex commands
    QString cursorEscape;  // inside the Cursor text's quotes
};

TEST(AgentClientSetupTest, EachRowCarriesTheAddressInItsOwnForm) {
    // Left bare in a shell, the & in mcp?x=1&y=2 would end the command and cut the address short;
    // single quotes make the shell take it literally. For Cursor, a\b"c becomes a\\b"c and then
    // a\\b\"c. In the opposite order the backslash added for the quote would itself be doubled,
    // giving a\\b\\"c, where the quote ends the JSON string early. The é is quoted for the shell
    // but stays unescaped in the JSON.
    const std::vector<AddressCase> cases = {
        // Every character a percent-encoded https address has stays bare.
        {"https://h.test:8443/a-b_c.d~e/%20x@y+z=1,2", "https://h.test:8443/a-b_c.d~e/%20x@y+z=1,2",
         "https://h.test:8443/a-b_c.d~e/%20x@y+z=1,2"},
        // A shell would glob or split these: quoted in the two commands only.
        {"https://h.test/mcp?x=1&y=2", "'https://h.test/mcp?x=1&y=2'", "https://h.test/mcp?x=1&y=2"},
        {"https://h.test/a;b$c", "'https://h.test/a;b$c'", "https://h.test/a;b$c"},
        // Backslash doubled first, then the quote escaped: Cursor only.
        {R"(https://h.test/a\b"c)", R"('https://h.test/a\b"c')", R"(https://h.test/a\\b\"c)"},
        {"https://h.test/\u00e9", "'https://h.test/\u00e9'", "https://h.test/\u00e9"},
    };
    for (const AddressCase& c : cases) {
        SCOPED_TRACE(c.address.toStdString());
        const QList<AgentClientSetup> rows = AgentClientSetup::all(c.address);
        ASSERT_EQ(rows.size(), 4);
        EXPECT_EQ(rows[0].commands[0], "claude mcp add --transport http quillmere " + c.shellWord);
        EXPECT_EQ(rows[1].commands[0], "codex mcp add quillmere --url " + c.shellWord);
        // Neither quoted nor escaped, even for addresses that need it elsewhere: quotes pasted
        // into the form would become part of the URL.
        EXPECT_EQ(rows[2].commands, QStringList({c.address}));
        EXPECT_EQ(rows[3].commands, QStringList({cursorConfigFor(c.cursorEscape)}));
        // The fixed commands never change with the address.
        EXPECT_EQ(rows[0].commands[1], "claude mcp login quillmere");
        EXPECT_EQ(rows[1].commands[1], "codex mcp login quillmere");
    }
}

// "%1" in an address is no placeholder of the text around it.
TEST(AgentClientSetupTest, PercentSequencesInTheAddressAreNotSubstituted) {
    // Text assembled with chained QString::arg() calls could take the address's own %1 or %2 for a
    // marker and fill it with a later argument.
    const QString address = QStringLiteral("https://h.test/%1%2");
    const QList<AgentClientSetup> rows = AgentClientSetup::all(address);
    EXPECT_EQ(rows[3].commands, QStringList({cursorConfigFor(address)}));
    // The percent sign is among the characters that need no quoting, so the address also stands
    // bare in the shell command.
    EXPECT_EQ(rows[0].commands[0], "claude mcp add --transport http quillmere " + address);
}

}  // namespace
