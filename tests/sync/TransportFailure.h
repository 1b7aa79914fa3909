#pragma once
// The kind of a failed request's transport error, for tests that hold the
// failure as an exception_ptr.
#include "core/Http.h"

#include <exception>
#include <optional>

namespace synctest {

// Nothing when there was no failure or it was not a transport error.
inline std::optional<core::TransportErrorKind> transportErrorKind(const std::exception_ptr& failure) {
    if (!failure) return std::nullopt;
    try {
        std::rethrow_exception(failure);
    } catch (const core::TransportError& e) {
        return e.kind();
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace synctest
