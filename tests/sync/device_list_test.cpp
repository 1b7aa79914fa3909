// The device list and the device directory as the server answers them, a
// refused registration, the server's message, and fingerprints.
#include "support/PrintQString.h"
#include "sync/DeviceReplies.h"

#include <gtest/gtest.h>

using syncing::DeviceInfo;

namespace {

// Checks the functions that turn the server's replies about devices into values: the sorted device
// list, the directory of public keys, the meaning of a refused registration, the error text and
// the fingerprint. They are called directly on strings, with no engine or server. The row builders
// make list bodies, and a small helper decodes, sorts and reduces a body to identifiers so that a
// test can compare the order alone. A list or directory that cannot be read gives std::nullopt.
QString deviceRows(const QString& rows) { return QStringLiteral(R"({"devices":[%1]})").arg(rows); }

// An empty seen leaves "lastSeen" out of the row instead of writing an empty string. Texts go in
// unescaped, so an id must not contain quotes or backslashes.
QString deviceRow(const QString& id, bool caller, const QString& seen = {}) {
    QString row = QStringLiteral(R"({"deviceId":"%1","enrolled":true,"pending":false,"isCaller":%2)")
                      .arg(id, caller ? QStringLiteral("true") : QStringLiteral("false"));
    if (!seen.isEmpty()) row += QStringLiteral(R"(,"lastSeen":"%1")").arg(seen);
    return row + QLatin1Char('}');
}

// A failed decode returns one marker entry and not an empty list, so the row that expects no
// devices cannot pass by mistake.
QStringList listedIds(const QString& body) {
    std::optional<std::vector<DeviceInfo>> devices = syncing::decodeDeviceList(body);
    if (!devices) return {QStringLiteral("<undecodable>")};
    syncing::sortDeviceList(*devices);
    QStringList ids;
    for (const DeviceInfo& d : *devices) ids.append(d.deviceId);
    return ids;
}

TEST(DeviceList, TheCallerFirstThenTheLatestSeenStably) {
    const QString ten = QStringLiteral("2026-03-01T10:00:00.000Z");
    const QString eleven = QStringLiteral("2026-03-01T11:00:00.000Z");
    struct Row {
        QString body;
        QStringList order;
    };
    // In the first row B is the caller and comes first although it has no time; then C, seen at
    // 11:00, goes before A, seen at 10:00.
    const std::vector<Row> rows = {
        {deviceRows(deviceRow("A", false, ten) + ',' + deviceRow("B", true) + ',' + deviceRow("C", false, eleven)),
         {"B", "C", "A"}},
        // Ties keep the server's order; never seen comes after every seen one.
        {deviceRows(deviceRow("D", false) + ',' + deviceRow("E", false, ten) + ',' + deviceRow("F", false, ten) + ',' +
                    deviceRow("G", false)),
         {"E", "F", "D", "G"}},
        // Seconds without a fraction give no time: among the never seen.
        {deviceRows(deviceRow("H", false, QStringLiteral("2026-03-01T12:00:00Z")) + ',' + deviceRow("I", false, ten)),
         {"I", "H"}},
        {deviceRows(QString()), {}},
    };
    for (const Row& row : rows) EXPECT_EQ(listedIds(row.body), row.order) << row.body.toStdString();
}

TEST(DeviceList, RowsReadTheirFlagsTimesAndFingerprint) {
    const std::optional<std::vector<DeviceInfo>> devices = syncing::decodeDeviceList(deviceRows(
        QStringLiteral(R"({"deviceId":"P","platform":"linux","lastSeen":"2026-03-01T10:20:30.123+02:00",)"
                       R"("enrolled":false,"pending":true,"revokedAt":"2026-03-01T10:00:00.5Z",)"
                       R"("x25519Pub":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=","isCaller":false,"extra":1})") +
        QLatin1Char(',') + deviceRow("Q", true)));
    ASSERT_TRUE(devices);
    ASSERT_EQ(devices->size(), 2u);
    // Decoding keeps the server's order: P stays at index 0 although Q is the caller. Putting the
    // caller first is the work of sortDeviceList().
    const DeviceInfo& p = (*devices)[0];
    EXPECT_EQ(p.platform, QStringLiteral("linux"));
    // The offset is applied: 10:20:30.123 at +02:00 is 08:20:30.123 in UTC.
    EXPECT_EQ(p.lastSeen, core::Date::parseIso8601(QStringLiteral("2026-03-01T08:20:30.123Z")));
    // One digit of fraction is enough for a time, as in "00.5Z".
    EXPECT_TRUE(p.revokedAt);
    EXPECT_TRUE(p.pending);
    // The row says nothing of these two flags, so absent reads as false. A "revokedAt" time does
    // not set previouslyRevoked either.
    EXPECT_FALSE(p.previouslyRevoked);
    EXPECT_FALSE(p.wantsSync);
    // A fingerprint takes both keys, which only the directory has.
    EXPECT_EQ(p.fingerprint, std::nullopt);
    EXPECT_EQ((*devices)[1].fingerprint, std::nullopt);
}

TEST(DeviceList, AnUnreadableListDecodesAsNothing) {
    // One bad row makes the whole list unreadable; it is not skipped. A flag must be a JSON
    // boolean, so "yes" fails just as a missing "pending" does.
    for (const QString& body :
         {QStringLiteral("not json"), QStringLiteral("[]"), QStringLiteral("{}"), QStringLiteral(R"({"devices":{}})"),
          deviceRows(QStringLiteral(R"({"deviceId":"X","enrolled":true,"isCaller":false})")),  // no "pending"
          deviceRows(QStringLiteral(R"({"deviceId":"X","enrolled":"yes","pending":false,"isCaller":false})"))})
        EXPECT_EQ(syncing::decodeDeviceList(body), std::nullopt) << body.toStdString();
}

TEST(DeviceList, TheDirectoryKeepsDevicesWithBothKeysTheLastDuplicateWinning) {
    const std::optional<syncing::DeviceDirectory> directory = syncing::decodeDeviceDirectory(
        QStringLiteral(R"({"devices":[{"deviceId":"A","x25519Pub":"x1","ed25519Pub":"e1"},)"
                       R"({"deviceId":"B","x25519Pub":"x2"},)"
                       R"({"deviceId":"A","x25519Pub":"x3","ed25519Pub":"e3"},)"
                       R"({"deviceId":"C","ed25519Pub":"e4"}]})"));
    ASSERT_TRUE(directory);
    // Four rows leave one entry: B lacks the signing key, C lacks the key agreement key, and the
    // second A replaces the first, so x3 and e3 remain.
    ASSERT_EQ(directory->size(), 1u);
    EXPECT_EQ(directory->at(QStringLiteral("A")), (syncing::DirectoryEntry{"x3", "e3", {}, {}}));
    // Published statements come along; an unreadable one is left out, never the entry.
    const std::optional<syncing::DeviceDirectory> withStatements = syncing::decodeDeviceDirectory(
        QStringLiteral(R"({"devices":[{"deviceId":"A","x25519Pub":"x","ed25519Pub":"e","endorsements":[)"
                       R"({"at":"t","by":"B","device":"A","ed25519Pub":"e","sig":"s","x25519Pub":"x"},{"device":3}],)"
                       R"("rotations":{"not":"a list"}}]})"));
    ASSERT_TRUE(withStatements);
    const syncing::DirectoryEntry& a = withStatements->at(QStringLiteral("A"));
    // Of the two endorsements the second, {"device":3}, is dropped. Rotations given as an object
    // instead of a list read as an empty list.
    ASSERT_EQ(a.endorsements.size(), 1u);
    EXPECT_EQ(a.endorsements[0].by, QStringLiteral("B"));
    EXPECT_TRUE(a.rotations.empty());
    // A missing key only drops the row, as with B above, but a missing deviceId makes the whole
    // directory unreadable.
    EXPECT_EQ(syncing::decodeDeviceDirectory(QStringLiteral(R"({"devices":[{"x25519Pub":"x"}]})")), std::nullopt);
}

TEST(DeviceList, ARefusedRegistrationIsRevocationUnlessAnotherCodeIsNamed) {
    struct Row {
        QString body;
        bool revocation;
    };
    // Doubt counts as revocation: an absent code, an empty body and text that is not JSON all give
    // true. Only a code that can be read and differs from "revoked" gives false, and the empty
    // string is such a code. The result matters because bootstrap() empties the device's vault
    // keyring on revocation.
    const std::vector<Row> rows = {
        {QStringLiteral(R"({"code":"revoked"})"), true},
        {QStringLiteral("{}"), true},
        {QString(), true},
        {QStringLiteral("not json"), true},
        {QStringLiteral(R"({"code":"suspended"})"), false},
        {QStringLiteral(R"({"code":""})"), false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(syncing::registrationRefusalIsRevocation(row.body), row.revocation) << row.body.toStdString();
}

TEST(DeviceList, TheServerMessageIsANonEmptyErrorText) {
    EXPECT_EQ(syncing::serverMessage(QStringLiteral(R"({"error":"Not allowed"})")), QStringLiteral("Not allowed"));
    // Without a usable text the result is std::nullopt, which lets a caller fall back to a
    // sentence of its own. An empty string, a number and an array holding the word "error" are all
    // unusable.
    for (const QString& body : {QStringLiteral(R"({"error":""})"), QStringLiteral(R"({"error":3})"),
                                QStringLiteral("{}"), QStringLiteral(R"(["error"])"), QStringLiteral("oops")})
        EXPECT_EQ(syncing::serverMessage(body), std::nullopt) << body.toStdString();
}

TEST(DeviceList, AFingerprintIsFiveGroupsOfTheHashOfBothKeys) {
    // SHA-256 of the 64 bytes 0..63 (key agreement 0..31, signing 32..63) begins fdeab9acf3710362bd26...
    const QString x = QStringLiteral("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=");
    const QString ed = QStringLiteral("ICEiIyQlJicoKSorLC0uLzAxMjM0NTY3ODk6Ozw9Pj8=");
    // Five groups of four hex digits are the first ten bytes of the hash in upper case: fd ea
    // gives FDEA, b9 ac gives B9AC, and so on to bd 26. The key agreement key is hashed before the
    // signing key, so swapping the two would change the result.
    EXPECT_EQ(syncing::keyFingerprint({x, ed}), QStringLiteral("FDEA B9AC F371 0362 BD26"));
    // Another signing key, another fingerprint: the server cannot swap one key alone.
    EXPECT_NE(syncing::keyFingerprint({x, x}), syncing::keyFingerprint({x, ed}));
    EXPECT_EQ(syncing::keyFingerprint({QStringLiteral("not base64!"), ed}), std::nullopt);
    // Both keys have to be readable; an empty one gives no fingerprint at all, rather than a hash
    // of the other key alone.
    EXPECT_EQ(syncing::keyFingerprint({x, QString()}), std::nullopt);
}

}  // namespace
