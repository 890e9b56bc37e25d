#pragma once

#include <utility>
#include <variant>

namespace meterly {

template <class E> struct Failed {
    E error;
};

template <class E> Failed<E> failed(E error)
{
    return Failed<E>{std::move(error)};
}

// A value or the reason there is none. Expected failures travel as values,
// from the system calls up: no out-parameters for reasons.
template <class T, class E> class Result {
public:
    Result(T value)
        : m_value(std::in_place_index<0>, std::move(value))
    {
    }
    Result(Failed<E> failure)
        : m_value(std::in_place_index<1>, std::move(failure.error))
    {
    }

    bool ok() const { return m_value.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(m_value); }
    const T& value() const& { return std::get<0>(m_value); }
    T&& value() && { return std::get<0>(std::move(m_value)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    const E& error() const { return std::get<1>(m_value); }
    template <class U> T value_or(U&& otherwise) const&
    {
        return ok() ? value() : static_cast<T>(std::forward<U>(otherwise));
    }

private:
    std::variant<T, E> m_value;
};

} // namespace meterly
