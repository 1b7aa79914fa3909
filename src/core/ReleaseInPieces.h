#pragma once
// Letting go of a buffer of a hundred megabytes or more. Its memory goes back
// to the system in one unmap, and while the kernel does that the process's
// other threads, the window's among them, were measured waiting for up to
// 20 ms. Handed back a few megabytes at a time, no wait is long.
#include <QByteArray>

namespace core {

// Empties `bytes`. When it alone holds at least 8 MiB, their pages are given
// back in pieces of 4 MiB first; a buffer shared with another array is only
// let go of, its bytes untouched.
void releaseInPieces(QByteArray& bytes);

}  // namespace core
