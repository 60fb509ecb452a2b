// Status and Expected<T>: recoverable errors as values inside the engine.
#pragma once

#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <variant>

namespace engine {

/// What kind of failure a Status carries. OK is success.
enum class StatusCode {
    OK,
    INVALID_ARGUMENT,
    NOT_FOUND,
    UNSUPPORTED,
    OUT_OF_RANGE,
    IO_ERROR,
    DATA_LOSS,
    FAILED_PRECONDITION,
    CANCELLED,
    INTERNAL
};

/// Success, or a failure with a code and a message ("failed to <verb> <what>: <reason>").
class [[nodiscard]] Status {
public:
    Status() = default;
    Status(StatusCode code, std::string message) : code_(code), message_(std::move(message)) {}

    static Status Ok() { return {}; }
    bool ok() const { return code_ == StatusCode::OK; }
    StatusCode code() const { return code_; }
    const std::string& message() const { return message_; }

private:
    StatusCode code_ = StatusCode::OK;
    std::string message_;
};

inline Status InvalidArgument(std::string message) {
    return {StatusCode::INVALID_ARGUMENT, std::move(message)};
}
inline Status NotFound(std::string message) {
    return {StatusCode::NOT_FOUND, std::move(message)};
}
inline Status Unsupported(std::string message) {
    return {StatusCode::UNSUPPORTED, std::move(message)};
}
inline Status IoError(std::string message) {
    return {StatusCode::IO_ERROR, std::move(message)};
}
inline Status DataLoss(std::string message) {
    return {StatusCode::DATA_LOSS, std::move(message)};
}
inline Status Internal(std::string message) {
    return {StatusCode::INTERNAL, std::move(message)};
}

/// A value or the Status that explains why there is none.
template <typename T>
class [[nodiscard]] Expected {
public:
    Expected(T value) : state_(std::move(value)) {}
    Expected(Status status) : state_(std::move(status)) {
        assert(!std::get<Status>(state_).ok() && "Expected built from an OK status");
    }

    bool ok() const { return std::holds_alternative<T>(state_); }
    explicit operator bool() const { return ok(); }
    /// The failure; an OK status when there is a value.
    Status status() const { return ok() ? Status::Ok() : std::get<Status>(state_); }

    T& value() & { return std::get<T>(state_); }
    const T& value() const& { return std::get<T>(state_); }
    T&& value() && { return std::get<T>(std::move(state_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

private:
    std::variant<T, Status> state_;
};

[[noreturn]] inline void Unreachable() {
    std::fputs("unreachable code reached\n", stderr);
    std::abort();
}

}  // namespace engine

/// Bugs, never input data: aborts with the condition and the reason.
#define ENGINE_ASSERT(cond, why)                                                                   \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            std::fprintf(                                                                          \
                    stderr, "%s:%d: assertion failed: %s (%s)\n", __FILE__, __LINE__, #cond, why); \
            std::abort();                                                                          \
        }                                                                                          \
    } while (0)

/// Returns the Status of `expr` from the calling function when it is not OK.
#define RETURN_IF_ERROR(expr)              \
    do {                                   \
        ::engine::Status _status = (expr); \
        if (!_status.ok()) return _status; \
    } while (0)

#define ENGINE_CONCAT_INNER(a, b) a##b
#define ENGINE_CONCAT(a, b) ENGINE_CONCAT_INNER(a, b)

/// `ASSIGN_OR_RETURN(auto x, MakeX());` binds the value or returns the failure.
#define ASSIGN_OR_RETURN(lhs, expr) \
    ASSIGN_OR_RETURN_IMPL(ENGINE_CONCAT(_expected_, __LINE__), lhs, expr)
#define ASSIGN_OR_RETURN_IMPL(tmp, lhs, expr) \
    auto tmp = (expr);                        \
    if (!tmp.ok()) return tmp.status();       \
    lhs = std::move(tmp).value()
