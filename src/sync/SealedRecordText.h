#pragma once
// A sealed record's way from the core's answer to the upload's argument,
// kept in UTF-16 as the script engine holds it. Its ciphertext is base64 (a
// megabyte for an hour's note): turned into UTF-8 to read the answer, back into
// UTF-16 for the envelope, into UTF-8 again for the upload's JSON and back
// for the core, it cost a push more than the sealing did, mostly in page
// faults on the fresh buffers each step made.
#include "sync/WireRecords.h"

#include <QString>

#include <vector>

namespace syncing {

// The envelope of encryptRecord's answer: its ciphertext is cut out of the
// answer in place and only the rest is read as JSON. An answer of another
// shape (an error envelope, a ciphertext that would need escaping) is read
// whole, with the same failures readSyncResult gives.
SyncEnvelope sealedEnvelopeOf(const QString& op, QString answer);

// The argument record of putRecords ({"records":[…]}), the same text the JSON
// writer makes, with each ciphertext copied in as it is held.
QString recordsArgumentText(const std::vector<SyncEnvelope>& records);

}  // namespace syncing
