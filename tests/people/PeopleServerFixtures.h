#pragma once
// What the tests of the directory client, the account linker and the people
// sources share: the fake people server, and the privacy check that runs
// after each of them (only hashes go to the discovery, and no address of the
// test shows in any request or log line).
#include "core/Clock.h"
#include "fakes/FakePeopleServer.h"
#include "support/LogLines.h"
#include "support/PrintQString.h"
#include "support/TestSupport.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace peopletest {

struct PeopleServerBed {
    fakes::FakePeopleServer server;
    testsupport::TempDir dir;
    testsupport::LogLines log;
    core::VirtualClock clock;
    QStringList addresses;  // every address a test uses, for the privacy check

    QString address(const QString& email) {
        addresses.append(email);
        return email;
    }

    void checkPrivacy() const {
        EXPECT_TRUE(server.discoverySentOnlyHashes());
        const QStringList lines = log.messages();
        for (const QString& email : addresses) {
            const QString plain = email.trimmed().toLower();
            EXPECT_FALSE(server.anyRequestHolds(plain)) << plain.toStdString();
            for (const QString& line : lines)
                EXPECT_FALSE(line.contains(plain, Qt::CaseInsensitive)) << line.toStdString();
        }
    }
};

}  // namespace peopletest
