#pragma once
// How a failure of the language-model path is worded for the user; callers
// classify failures by words in their description.
#include <exception>

namespace llm {

// A failure of the network layer (core::TransportError).
bool isTransportError(const std::exception_ptr& error);

// A failed verification (its description names "attestation" or
// "measurement", in any case), else a network failure (a transport error, or
// "network" in the description), else anything else.
enum class FailureKind { verification, network, other };
FailureKind failureKind(const std::exception_ptr& error);

}  // namespace llm
