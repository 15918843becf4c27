// Error and Result: failures as cheap values.
//
// An Error is either empty (no failure) or a shared, immutable description of one: its text,
// an optional numeric code (a NATS status, an exit status, ...), an optional cause that it
// wraps, and an optional typed detail (an RPC error record, a list of validation messages, ...).
// Copying an Error copies one shared pointer.
//
// Sentinel errors are made once (function-local statics) and compared by identity with Is():
//
//   const base::Error& ErrNoSuchInput() { static const base::Error e = base::Error::New("No such
//   input"); return e; } if (err.Is(ErrNoSuchInput())) ...
//
// Is() also looks through the chain of causes, so a wrapped sentinel is still found.
//
// Error is [[nodiscard]]: a failure returned by a call is handled, passed on, or dropped on
// purpose with IgnoreError(err, "why"), which names the reason at the call site.
//
// Error tests true when it holds a failure (`if (err) return err;`); Result<T> has no
// conversion to bool, only ok() and has_value(), so the two never read true for opposite
// outcomes.
//
// Error values are immutable and may be shared between threads freely.

#ifndef VESK_BASE_ERROR_H_
#define VESK_BASE_ERROR_H_

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace base {

// Extra typed information an error may carry; found again with Error::Detail<T>().
class ErrorDetail {
 public:
  virtual ~ErrorDetail() = default;
};

class [[nodiscard]] Error {
 public:
  // The empty error: no failure.
  Error() = default;

  // A new error with this text. Each call makes a distinct identity.
  static Error New(std::string text);
  // A new error with this text and numeric code.
  static Error WithCode(std::string text, int code);
  // A new error with this text that wraps `cause` (found again by Is() and Cause()).
  static Error Wrap(std::string text, Error cause);
  // A new error with this text that carries a typed detail.
  static Error WithDetail(std::string text, std::shared_ptr<const ErrorDetail> detail,
                          int code = 0);

  // True when this holds a failure.
  explicit operator bool() const { return info_ != nullptr; }
  // True when this holds no failure.
  bool ok() const { return info_ == nullptr; }

  // The error's text; empty for the empty error.
  const std::string& Text() const;
  // The numeric code given at construction, or 0.
  int Code() const { return info_ ? info_->code : 0; }
  // The wrapped error, or the empty error.
  Error Cause() const;

  // True when this error or one of its causes is `target` (identity, not text).
  // The empty error is only the empty error.
  bool Is(const Error& target) const;

  // The detail of type T carried by this error or the nearest cause that has one, or null.
  template <class T>
  const T* Detail() const {
    for (const Info* i = info_.get(); i != nullptr; i = i->cause.get()) {
      if (auto* d = dynamic_cast<const T*>(i->detail.get())) return d;
    }
    return nullptr;
  }

  // Identity comparison, as Is() without the cause chain.
  friend bool operator==(const Error& a, const Error& b) { return a.info_ == b.info_; }

 private:
  struct Info {
    std::string text;
    int code = 0;
    std::shared_ptr<const Info> cause;
    std::shared_ptr<const ErrorDetail> detail;
  };
  explicit Error(std::shared_ptr<const Info> info) : info_(std::move(info)) {}

  std::shared_ptr<const Info> info_;
};

// Drops `err` on purpose. It does nothing; `why` says at the call site why the failure does
// not matter there (a best-effort clean-up, a failure already reported another way, ...).
inline void IgnoreError(const Error& err, std::string_view why) {
  static_cast<void>(err);
  static_cast<void>(why);
}

// An exception that carries an Error; used where a failure must unwind (set-up steps,
// configuration faults). Its what() is the error's text.
class ErrorException : public std::runtime_error {
 public:
  explicit ErrorException(Error err) : std::runtime_error(err.Text()), error_(std::move(err)) {}
  const Error& error() const { return error_; }

 private:
  Error error_;
};

// Either a value of T or an Error. A Result made from an empty Error is a logic error.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit
  Result(Error err) : state_(std::in_place_index<1>, std::move(err)) {   // NOLINT: implicit
    if (!std::get<1>(state_)) throw std::logic_error("Result made from an empty error");
  }

  // True when this holds a value (there is deliberately no conversion to bool: an Error tests
  // true for a failure, so a Result doing the opposite would invite mistakes).
  bool ok() const { return state_.index() == 0; }
  bool has_value() const { return ok(); }

  // The value; a logic error when this holds an error.
  T& value() & { return Checked(); }
  const T& value() const& { return const_cast<Result*>(this)->Checked(); }
  T&& value() && { return std::move(Checked()); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  // The error, or the empty error when this holds a value.
  Error error() const { return ok() ? Error() : std::get<1>(state_); }

  // The value, or `fallback` when this holds an error.
  T value_or(T fallback) const { return ok() ? std::get<0>(state_) : std::move(fallback); }

 private:
  T& Checked() {
    if (!ok()) throw std::logic_error("Result holds an error: " + std::get<1>(state_).Text());
    return std::get<0>(state_);
  }
  std::variant<T, Error> state_;
};

}  // namespace base

#endif  // VESK_BASE_ERROR_H_
