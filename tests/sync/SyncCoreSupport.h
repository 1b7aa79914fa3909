#pragma once
// Tests of the bundled sync core: the failure an operation ends with, and
// byte flips in the core's base64 texts.
#include "SyncTestSupport.h"

#include "core/Base64.h"
#include "sync/SyncRuntimeError.h"

#include <QString>

#include <optional>

namespace synctest {

// The core's refusal an operation ended with: its name, message and status.
struct CoreRefusal {
    QString name;
    QString message;
    std::optional<int> status;
};

// Nothing when the task succeeded or failed otherwise.
template <class Task>
std::optional<CoreRefusal> refusalOf(Task&& task, int timeoutMs = 10000) {
    const std::exception_ptr failure = failureOf(std::forward<Task>(task), timeoutMs);
    if (!failure) return std::nullopt;  // it succeeded
    try {
        std::rethrow_exception(failure);
    } catch (const syncing::JSError& e) {
        return CoreRefusal{e.name(), e.message(), e.status()};
    } catch (...) {
        return std::nullopt;
    }
}

// The runtime failure a task ended with, as its kind and payload.
template <class Task>
std::optional<std::pair<syncing::SyncRuntimeError::Kind, QString>> runtimeFailureOf(Task&& task,
                                                                                    int timeoutMs = 10000) {
    const std::exception_ptr failure = failureOf(std::forward<Task>(task), timeoutMs);
    if (!failure) return std::nullopt;  // it succeeded
    try {
        std::rethrow_exception(failure);
    } catch (const syncing::SyncRuntimeError& e) {
        return std::make_pair(e.kind(), e.payload());
    } catch (...) {
        return std::nullopt;
    }
}

// The same base64 text with one bit of its byte at `index` (from the end when negative) flipped.
inline QString flipByte(const QString& base64, int index = 0) {
    QByteArray bytes = core::base64::decodeStrict(base64).value_or(QByteArray());
    if (bytes.isEmpty()) return base64 + QLatin1Char('A');
    const qsizetype at = index < 0 ? bytes.size() + index : index;
    bytes[at] = char(bytes[at] ^ 0x01);
    return core::base64::encode(bytes);
}

}  // namespace synctest
