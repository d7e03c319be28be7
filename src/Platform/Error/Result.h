#pragma once
// A value or the error that prevented it: what a call that can fail returns, so that its callers
// must look. Shaped like C++23's std::expected (which GCC 12 lacks), so that it can become an alias
// of it later. A plain value type; any thread.

#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace halvora::platform {

// The error side of a Result, named at the return so that a Result whose value and error have the
// same type stays unambiguous: `return Unexpected(error);`.
template <class E> class Unexpected {
public:
    explicit Unexpected(E error)
        : m_error(std::move(error))
    {
    }

    const E& error() const& { return m_error; }
    E& error() & { return m_error; }
    E&& error() && { return std::move(m_error); }

private:
    E m_error;
};

template <class T, class E> class [[nodiscard]] Result;

namespace detail {
template <class U> inline constexpr bool isUnexpected = false;
template <class G> inline constexpr bool isUnexpected<Unexpected<G>> = true;
template <class U> inline constexpr bool isResult = false;
template <class T, class E> inline constexpr bool isResult<Result<T, E>> = true;
// U converts to the value T, and is not itself an error or a result.
template <class T, class U>
inline constexpr bool isValue
    = std::is_convertible_v<U, T> && !isUnexpected<std::remove_cvref_t<U>> && !isResult<std::remove_cvref_t<U>>;
} // namespace detail

template <class T, class E> class [[nodiscard]] Result {
public:
    using value_type = T;
    using error_type = E;

    template <class U = T, std::enable_if_t<detail::isValue<T, U>, int> = 0>
    Result(U&& value)
        : m_value(std::in_place_index<0>, std::forward<U>(value))
    {
    }
    template <class G, std::enable_if_t<std::is_constructible_v<E, const G&>, int> = 0>
    Result(const Unexpected<G>& error)
        : m_value(std::in_place_index<1>, error.error())
    {
    }
    template <class G, std::enable_if_t<std::is_constructible_v<E, G>, int> = 0>
    Result(Unexpected<G>&& error)
        : m_value(std::in_place_index<1>, std::move(error).error())
    {
    }

    bool has_value() const { return m_value.index() == 0; }
    explicit operator bool() const { return has_value(); }

    // Only when has_value().
    T& value() & { return std::get<0>(m_value); }
    const T& value() const& { return std::get<0>(m_value); }
    T&& value() && { return std::get<0>(std::move(m_value)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    // Only when !has_value().
    E& error() & { return std::get<1>(m_value); }
    const E& error() const& { return std::get<1>(m_value); }
    E&& error() && { return std::get<1>(std::move(m_value)); }

private:
    std::variant<T, E> m_value;
};

// A call that gives nothing back when it succeeds: `return {};` is success.
template <class E> class [[nodiscard]] Result<void, E> {
public:
    using value_type = void;
    using error_type = E;

    Result() = default;
    template <class G, std::enable_if_t<std::is_constructible_v<E, const G&>, int> = 0>
    Result(const Unexpected<G>& error)
        : m_error(error.error())
    {
    }
    template <class G, std::enable_if_t<std::is_constructible_v<E, G>, int> = 0>
    Result(Unexpected<G>&& error)
        : m_error(std::move(error).error())
    {
    }

    bool has_value() const { return !m_error.has_value(); }
    explicit operator bool() const { return has_value(); }

    // Only when !has_value().
    E& error() & { return *m_error; }
    const E& error() const& { return *m_error; }
    E&& error() && { return std::move(*m_error); }

private:
    std::optional<E> m_error;
};

} // namespace halvora::platform
