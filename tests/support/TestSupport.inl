#pragma once
#include <QCoroTask>

#include <optional>
#include <stdexcept>
#include <type_traits>

namespace testsupport {

template <class Task>
auto runTask(Task&& task, int timeoutMs) {
    using T = typename std::remove_cvref_t<Task>::value_type;
    bool finished = false;
    if constexpr (std::is_void_v<T>) {
        std::exception_ptr error;
        [](Task t, bool& done, std::exception_ptr& err) -> QCoro::Task<> {
            try {
                co_await std::move(t);
            } catch (...) {
                err = std::current_exception();
            }
            done = true;
        }(std::forward<Task>(task), finished, error);
        if (!waitUntil([&] { return finished; }, timeoutMs)) throw std::runtime_error("task timed out");
        if (error) std::rethrow_exception(error);
    } else {
        std::optional<T> result;
        std::exception_ptr error;
        [](Task t, std::optional<T>& out, bool& done, std::exception_ptr& err) -> QCoro::Task<> {
            try {
                out.emplace(co_await std::move(t));
            } catch (...) {
                err = std::current_exception();
            }
            done = true;
        }(std::forward<Task>(task), result, finished, error);
        if (!waitUntil([&] { return finished; }, timeoutMs)) throw std::runtime_error("task timed out");
        if (error) std::rethrow_exception(error);
        return std::move(*result);
    }
}

}  // namespace testsupport
