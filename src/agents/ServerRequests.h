#pragma once
// What the agent clients of the maker's server share about their requests:
// an identifier from outside as one path segment.
#include <QString>

namespace agents {

// Every character but letters, marks, digits and "-._~" percent-encoded as
// UTF-8 (upper-case hex); "." and ".." as "%2E" and "%2E%2E", so that they
// are not dot segments as written. The transport still refuses those two.
QString escapedPathSegment(const QString& id);

}  // namespace agents
