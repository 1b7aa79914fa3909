#pragma once
// For a thread that is about to end: every request sent from it that is still
// in flight fails at once as cancelled, and so does every request sent from it
// later. A coroutine waiting on such a request is then resumed by the thread's
// event loop instead of waiting for an answer no loop will deliver.
namespace core {

void closeRequestsOfThisThread();
// The same, and the coroutines waiting on those requests resume now, for a
// thread whose event loop stops before it would deliver their resumption.
void closeRequestsOfThisThreadNow();

}  // namespace core
