#pragma once
// Texts kept for the life of the process, one copy of each, so that a value
// can name one by pointer: the extension identifier of a token, the registry
// fingerprint of a cache key. Only a few distinct texts ever come here.
#include <QString>

namespace markdown {

// The one kept copy of `text`; equal texts give the same pointer. Lock-free.
const QString* internedText(const QString& text);

}  // namespace markdown
