#pragma once
// Errors are values: every fallible operation gives back its value or the error text that the
// page will see. There are no error codes; the text is the whole contract.
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace qlm {

struct Error {
  std::string text;
};

inline Error err(std::string text) {
  return Error{std::move(text)};
}

template <class T> class [[nodiscard]] Result {
public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error e) : v_(std::in_place_index<1>, std::move(e)) {}
  // The result of another type whose value converts: a stand-in written for the records a
  // handler answers still fits a handler that answers them in a compact form.
  template <class U>
  requires(!std::is_same_v<U, T> && !std::is_void_v<U> && std::is_convertible_v<const U&, T>)
      Result(const Result<U>& other)
      : v_(other.ok() ? std::variant<T, Error>(std::in_place_index<0>, T(other.value()))
                      : std::variant<T, Error>(std::in_place_index<1>, Error{other.error()})) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const std::string& error() const { return std::get<1>(v_).text; }

private:
  std::variant<T, Error> v_;
};

template <> class [[nodiscard]] Result<void> {
public:
  Result() = default;
  Result(Error e) : ok_(false), error_(std::move(e.text)) {}

  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  const std::string& error() const { return error_; }

private:
  bool ok_ = true;
  std::string error_;
};

} // namespace qlm

#define QLM_TRY_CONCAT_INNER(a, b) a##b
#define QLM_TRY_CONCAT(a, b) QLM_TRY_CONCAT_INNER(a, b)

// Ends the enclosing function (which returns a Result) with the error of `expr` when it failed.
#define QLM_TRY(expr)                                                                              \
  do {                                                                                             \
    if (auto&& qlm_try_result = (expr); !qlm_try_result)                                           \
      return ::qlm::err(qlm_try_result.error());                                                   \
  } while (false)

// `target` (a declaration such as `auto x`, or an lvalue) takes the value of `expr`; when `expr`
// failed, the enclosing function ends with its error instead.
#define QLM_TRY_ASSIGN(target, expr)                                                               \
  QLM_TRY_ASSIGN_AS(target, expr, QLM_TRY_CONCAT(qlm_try_, __LINE__))
#define QLM_TRY_ASSIGN_AS(target, expr, tmp)                                                       \
  auto tmp = (expr);                                                                               \
  if (!tmp)                                                                                        \
    return ::qlm::err(tmp.error());                                                                \
  target = std::move(*tmp)
