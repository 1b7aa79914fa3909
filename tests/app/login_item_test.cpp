// Open at login through our XDG autostart entry, in a temporary configuration folder.
#include "app/DesktopEntry.h"
#include "app/LoginItemManager.h"
#include "support/LogLines.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using app::LoginItemManager;
using app::LoginItemState;

namespace {

// Tests drive one LoginItemManager through enable(), disable() and refresh(), and compare its
// answers with the entry file on disk, which the fixture reads and writes by itself. The manager
// gets its environment and program path from the fixture's fields through callbacks, so a test
// steers it by changing those fields. Since env is filled here instead of being taken from the
// process, the user's own autostart folder stays out of play. Tests that expect silence or a
// failure also count the manager's log lines.
struct LoginItemTest : ::testing::Test {
    testsupport::TempDir dir;
    std::optional<QString> program = QStringLiteral("/opt/quillmere/bin/quillmere");
    QProcessEnvironment env;

    // An environment built this way starts empty, so nothing but these two variables is set until
    // a test adds more.
    LoginItemTest() {
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.file(QStringLiteral("config")));
        env.insert(QStringLiteral("HOME"), dir.file(QStringLiteral("home")));
    }

    // Both callbacks capture this: the manager sees later changes to env and program, and must not
    // outlive the fixture.
    LoginItemManager manager() {
        return LoginItemManager({[this] { return env; }, [this] { return program; }});
    }
    // Spelled out independently of the manager, so that entryPath() has something to be checked
    // against.
    QString entry() const { return dir.file(QStringLiteral("config/autostart/ai.quillmere.desktop")); }
    // Replaces the whole entry, since WriteOnly truncates, and first makes the autostart folder,
    // which a fresh fixture lacks. A failed ASSERT in here leaves only this helper; the calling
    // test runs on.
    void writeEntry(const QByteArray& content) {
        QDir().mkpath(QFileInfo(entry()).path());
        QFile file(entry());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    // Gives the Exec value with its escapes still in place, or an empty string when the file can't
    // be opened. The group is dereferenced without a check, so call it only once an entry with
    // that group has been written.
    QString execLine() {
        QFile file(entry());
        if (!file.open(QIODevice::ReadOnly)) return {};
        return app::desktopentry::readGroup(file.readAll(), QStringLiteral("Desktop Entry"))
            ->value(QStringLiteral("Exec"));
    }
};

TEST_F(LoginItemTest, EnableWritesAPrivateEntryThatRefreshFindsAndDisableRemoves) {
    LoginItemManager m = manager();
    EXPECT_EQ(m.entryPath(), entry());
    EXPECT_EQ(m.refresh(), LoginItemState::disabled);

    m.enable();
    EXPECT_EQ(m.refresh(), LoginItemState::enabled);
    // Qt reports the owner's rights a second time as the current user's, so mode 0600 shows up as
    // these four flags. Any right for group or others would break the equality.
    EXPECT_EQ(QFile::permissions(entry()), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
    QFile file(entry());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Compared byte for byte, so a change in key order, spacing or the final newline fails here
    // too.
    EXPECT_EQ(file.readAll(), QByteArray("[Desktop Entry]\n"
                                         "Type=Application\n"
                                         "Name=Quillmere\n"
                                         "Exec=/opt/quillmere/bin/quillmere --autostart\n"));
    file.close();

    m.enable();  // again: replaced in place
    EXPECT_EQ(m.refresh(), LoginItemState::enabled);

    m.disable();
    EXPECT_FALSE(QFileInfo::exists(entry()));
    EXPECT_EQ(m.refresh(), LoginItemState::disabled);
    testsupport::LogLines log;
    m.disable();  // nothing to remove is no failure
    EXPECT_TRUE(log.messages(QStringLiteral("LoginItemManager")).isEmpty());
}

TEST_F(LoginItemTest, AnEntryThatIsALinkIsReplacedByOurOwnFile) {
    const QString elsewhere = dir.file(QStringLiteral("shared.desktop"));
    QFile shared(elsewhere);
    ASSERT_TRUE(shared.open(QIODevice::WriteOnly));
    shared.write("[Desktop Entry]\nExec=/usr/bin/other\n");
    shared.close();
    QDir().mkpath(QFileInfo(entry()).path());
    ASSERT_TRUE(QFile::link(elsewhere, entry()));
    LoginItemManager m = manager();
    m.enable();
    EXPECT_EQ(m.refresh(), LoginItemState::enabled);
    EXPECT_FALSE(QFileInfo(entry()).isSymLink());
    // Writing through the link would have changed this file, which belongs to another program; its
    // old content shows that only the link was replaced.
    ASSERT_TRUE(shared.open(QIODevice::ReadOnly));
    EXPECT_EQ(shared.readAll(), QByteArray("[Desktop Entry]\nExec=/usr/bin/other\n"));
}

TEST_F(LoginItemTest, WhatTheEntrySaysDecidesTheState) {
    const QByteArray exec = "Exec=/opt/quillmere/bin/quillmere --autostart\n";
    struct Case {
        const char* name;
        QByteArray content;
        LoginItemState expected;
    };
    // Each row varies one thing around an entry that counts as enabled. The stale path fails
    // because /usr/local/bin/quillmere is not the fixture's /opt/quillmere/bin/quillmere. A
    // Hidden=true under another group has no effect, and the hand-made row shows that spaces
    // around "=" are accepted and that --autostart isn't required.
    const std::vector<Case> cases = {
        {"ours", "[Desktop Entry]\nType=Application\n" + exec, LoginItemState::enabled},
        {"hidden", "[Desktop Entry]\n" + exec + "Hidden=true\n", LoginItemState::disabled},
        {"not hidden", "[Desktop Entry]\n" + exec + "Hidden=false\n", LoginItemState::enabled},
        {"switched off", "[Desktop Entry]\n" + exec + "X-GNOME-Autostart-enabled=false\n", LoginItemState::disabled},
        {"switched on", "[Desktop Entry]\n" + exec + "X-GNOME-Autostart-enabled=true\n", LoginItemState::enabled},
        {"stale path", "[Desktop Entry]\nExec=/usr/local/bin/quillmere --autostart\n", LoginItemState::disabled},
        {"no Exec", "[Desktop Entry]\nType=Application\n", LoginItemState::disabled},
        {"open quote", "[Desktop Entry]\nExec=\"/opt/quillmere/bin/quillmere --autostart\n", LoginItemState::disabled},
        {"other group only", "[Desktop Action new]\n" + exec, LoginItemState::disabled},
        {"key in another group", "[Desktop Entry]\n" + exec + "[Desktop Action x]\nHidden=true\n",
         LoginItemState::enabled},
        {"blanks and comments", "# made by hand\n[Desktop Entry]\nExec = /opt/quillmere/bin/quillmere\n",
         LoginItemState::enabled},
        {"empty file", "", LoginItemState::disabled},
    };
    // One manager serves all rows, so refresh() has to read the file afresh each time instead of
    // keeping its last answer.
    LoginItemManager m = manager();
    for (const Case& c : cases) {
        writeEntry(c.content);
        EXPECT_EQ(m.refresh(), c.expected) << c.name;
    }
}

TEST_F(LoginItemTest, AnEntryNamingTheProgramByAnotherPathOrOnThePathCounts) {
    // The real program behind a link, and a bare name found on the PATH, as a
    // copied application entry would have it.
    QDir().mkpath(dir.file(QStringLiteral("bin")));
    const QString real = dir.file(QStringLiteral("bin/quillmere"));
    QFile exe(real);
    ASSERT_TRUE(exe.open(QIODevice::WriteOnly));
    exe.close();
    // A lookup on the PATH takes only executable files, so without the execute bit the bare name
    // would not be found.
    exe.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString link = dir.file(QStringLiteral("quillmere-link"));
    ASSERT_TRUE(QFile::link(real, link));
    program = real;
    // The PATH holds this one folder, so programs installed on the machine can't affect the
    // result.
    env.insert(QStringLiteral("PATH"), dir.file(QStringLiteral("bin")));
    LoginItemManager m = manager();

    writeEntry("[Desktop Entry]\nExec=quillmere\n");
    EXPECT_EQ(m.refresh(), LoginItemState::enabled);
    // The link's name differs from the program's, so this matches only if the link is followed to
    // the real file. The path goes in unquoted and so must hold no blanks or reserved characters.
    writeEntry(("[Desktop Entry]\nExec=" + link + " --autostart\n").toUtf8());
    EXPECT_EQ(m.refresh(), LoginItemState::enabled);
    writeEntry("[Desktop Entry]\nExec=other-program\n");
    EXPECT_EQ(m.refresh(), LoginItemState::disabled);
}

TEST_F(LoginItemTest, AnUnknownProgramPathIsUnavailableAndTouchesNothing) {
    program = std::nullopt;
    // This entry would match the default program, so the unavailable state below comes from the
    // missing path alone.
    writeEntry("[Desktop Entry]\nExec=/opt/quillmere/bin/quillmere\n");
    testsupport::LogLines log;
    LoginItemManager m = manager();
    EXPECT_EQ(m.refresh(), LoginItemState::unavailable);
    m.disable();
    EXPECT_TRUE(QFileInfo::exists(entry()));
    // Removed by hand, because disable() left it there; otherwise the check after enable()
    // couldn't tell a new file from the old one.
    QFile::remove(entry());
    m.enable();
    EXPECT_FALSE(QFileInfo::exists(entry()));
    EXPECT_TRUE(log.messages(QStringLiteral("LoginItemManager")).isEmpty());
}

TEST_F(LoginItemTest, TheConfigurationFolderFollowsTheXdgRules) {
    QProcessEnvironment e;
    e.insert(QStringLiteral("HOME"), QStringLiteral("/home/ana"));
    EXPECT_EQ(LoginItemManager::configHome(e), "/home/ana/.config");
    // A relative XDG_CONFIG_HOME is ignored in favour of HOME, and so is an empty one below. An
    // absolute one wins, less its trailing slash.
    e.insert(QStringLiteral("XDG_CONFIG_HOME"), QStringLiteral("relative/config"));
    EXPECT_EQ(LoginItemManager::configHome(e), "/home/ana/.config");
    e.insert(QStringLiteral("XDG_CONFIG_HOME"), QStringLiteral(""));
    EXPECT_EQ(LoginItemManager::configHome(e), "/home/ana/.config");
    e.insert(QStringLiteral("XDG_CONFIG_HOME"), QStringLiteral("/srv/cfg/"));
    EXPECT_EQ(LoginItemManager::configHome(e), "/srv/cfg");
    EXPECT_EQ(LoginItemManager::configHome(QProcessEnvironment()), "");

    // With neither, nothing can be written and the reason is logged.
    env = QProcessEnvironment();
    testsupport::LogLines log;
    LoginItemManager m = manager();
    m.enable();
    EXPECT_EQ(m.refresh(), LoginItemState::disabled);
    // The count spans both calls: enable() logs the failure once and refresh() doesn't repeat it.
    EXPECT_EQ(log.countContaining(QStringLiteral("LoginItemManager"), QStringLiteral("autostart entry not written: ")),
              1);
}

TEST_F(LoginItemTest, ABlockedAutostartFolderIsLoggedAndLeavesTheItemOff) {
    QDir().mkpath(dir.file(QStringLiteral("config")));
    // A plain file takes the name of the autostart folder, so the folder can't be created and the
    // write has to fail.
    QFile blocker(dir.file(QStringLiteral("config/autostart")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    testsupport::LogLines log;
    LoginItemManager m = manager();
    m.enable();
    EXPECT_EQ(m.refresh(), LoginItemState::disabled);
    const QStringList lines = log.messages(QStringLiteral("LoginItemManager"));
    // An ASSERT, because the lines below index the first element.
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("autostart entry not written: "))) << lines[0].toStdString();
    EXPECT_EQ(log.entries(QStringLiteral("LoginItemManager"))[0].level, core::LogLevel::error);

    // An entry that is a folder cannot be removed either.
    QFile::remove(blocker.fileName());
    // With the blocker gone, the folders can be made, and the entry's own path becomes a
    // directory, which removing a file can't delete.
    QDir().mkpath(entry());
    m.disable();
    EXPECT_EQ(log.countContaining(QStringLiteral("LoginItemManager"), QStringLiteral("autostart entry not removed: ")),
              1);
}

TEST_F(LoginItemTest, ExecRoundTripsAwkwardPaths) {
    const QStringList paths = {
        QStringLiteral("/opt/My Apps/quillmere"),
        QStringLiteral("/opt/\"quoted\"/quillmere"),
        QStringLiteral("/opt/it's/quillmere"),
        QStringLiteral("/opt/$HOME/quillmere"),
        QStringLiteral("/opt/100%/%U/quillmere"),
        QStringLiteral("/opt/back\\slash/quillmere"),
        QStringLiteral("/opt/`tick`/quillmere"),
        QStringLiteral("/opt/a;b|c&d<e>f*g?h#i(j)~k/quillmere"),
        QStringLiteral("/opt/tab\there/new\nline/quillmere"),
        QStringLiteral("/opt/Zürich ✓/quillmere"),
    };
    LoginItemManager m = manager();
    for (const QString& path : paths) {
        // The same manager picks up each new path, as its callback reads the field again at the
        // next enable().
        program = path;
        m.enable();
        EXPECT_EQ(m.refresh(), LoginItemState::enabled) << path.toStdString();
        // The two layers come off in the reverse order of writing: first the escapes of the
        // desktop file's string values, then the quoting of Exec arguments. Swapping them would
        // misread paths with quotes or backslashes.
        const std::optional<QStringList> arguments =
            app::desktopentry::execArguments(app::desktopentry::unescapeString(execLine()));
        ASSERT_TRUE(arguments) << path.toStdString();
        // Exactly two arguments: a path with blanks must not split, and "%U" must come back as
        // text, not as a field code.
        EXPECT_EQ(*arguments, QStringList({path, QStringLiteral("--autostart")})) << path.toStdString();
    }

    // The escapes as they stand in the file: "$" as "\\$", a backslash as four.
    program = QStringLiteral("/opt/a b/q\"$%\\");
    m.enable();
    // The blank forces quotes around the path. Inside them a quote first becomes \" and then, as a
    // string value, \\"; a percent sign is doubled instead, to %%, and gains no backslash.
    EXPECT_EQ(execLine(), QStringLiteral("\"/opt/a b/q\\\\\"\\\\$%%\\\\\\\\\" --autostart"));
    program = QStringLiteral("/opt/plain/quillmere");
    m.enable();
    // A path with nothing to escape stays bare, without quotes.
    EXPECT_EQ(execLine(), QStringLiteral("/opt/plain/quillmere --autostart"));
}

// Needs no fixture, as it asks about the running test binary itself. The path must be absolute
// because a login session may start the entry from any working directory.
TEST(LoginItemProgram, ThisExecutableIsAnAbsolutePathThatExists) {
    const std::optional<QString> exe = LoginItemManager::thisExecutable();
    ASSERT_TRUE(exe);
    EXPECT_TRUE(QDir::isAbsolutePath(*exe));
    EXPECT_TRUE(QFileInfo(*exe).isFile());
}

}  // namespace
