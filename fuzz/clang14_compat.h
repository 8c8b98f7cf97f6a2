// Forced into every source of the fuzzing build (clang 14 with Debian's
// libstdc++ 12), and nowhere else.
//
// libstdc++ 12 hides std::expected from clang 14, which lacks the
// conditionally trivial special members its implementation needs
// (__cpp_concepts is 201907 there), and std::source_location, which needs
// __builtin_source_location (clang 15). The code uses a small part of both;
// this header supplies that part with the same meaning when, and only when,
// the library did not. The only differences are ones no caller can see at
// run time: the special members are never trivial and nothing is constexpr
// beyond what the parsers need. The product builds (g++ 12) never see this.
#ifndef GLENT_FUZZ_CLANG14_COMPAT_H_
#define GLENT_FUZZ_CLANG14_COMPAT_H_

#if defined(__cplusplus)
#include <version>
#endif

#if defined(__cplusplus) && __cplusplus > 202002L && defined(__clang__) && \
    !defined(__cpp_lib_expected)

#include <exception>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace std {

template <class E>
class unexpected {
 public:
  template <class Err = E>
  requires(!is_same_v<remove_cvref_t<Err>, unexpected> &&
           !is_same_v<remove_cvref_t<Err>, in_place_t> &&
           is_constructible_v<E, Err>) constexpr explicit unexpected(Err&& e)
      : error_(std::forward<Err>(e)) {}

  constexpr const E& error() const& noexcept { return error_; }
  constexpr E& error() & noexcept { return error_; }
  constexpr E&& error() && noexcept { return std::move(error_); }

  template <class E2>
  friend constexpr bool operator==(const unexpected& x, const unexpected<E2>& y) {
    return x.error() == y.error();
  }

 private:
  E error_;
};
template <class E>
unexpected(E) -> unexpected<E>;

template <class E>
class bad_expected_access : public exception {
 public:
  explicit bad_expected_access(E e) : error_(std::move(e)) {}
  const char* what() const noexcept override { return "bad access to std::expected without value"; }
  const E& error() const& noexcept { return error_; }

 private:
  E error_;
};

// Stores either a value or an error in one anonymous union, with has_ telling which member is
// alive. Every constructor builds exactly one member with placement new and sets has_ to match,
// and destroy() runs that member's destructor. A union with non-trivial members gets deleted
// special members, so each one is written out here by hand.
template <class T, class E>
class expected {
 public:
  using value_type = T;
  using error_type = E;
  using unexpected_type = unexpected<E>;

  // Value-initializes T, so expected<int, E>() holds 0 rather than an error.
  expected() requires is_default_constructible_v<T> : has_(true) { ::new (addressof(value_)) T(); }
  expected(const expected& other) : has_(other.has_) {
    if (has_) {
      ::new (addressof(value_)) T(other.value_);
    } else {
      ::new (addressof(error_)) E(other.error_);
    }
  }
  // noexcept exactly when moving both T and E cannot throw; the source keeps its has_ and a
  // moved-from member, which its own destructor still ends.
  expected(expected&& other) noexcept(
      is_nothrow_move_constructible_v<T>&& is_nothrow_move_constructible_v<E>)
      : has_(other.has_) {
    if (has_) {
      ::new (addressof(value_)) T(std::move(other.value_));
    } else {
      ::new (addressof(error_)) E(std::move(other.error_));
    }
  }
  // In_place_t, expected and unexpected<E> are excluded so they reach their own overloads. It is
  // explicit when U does not convert implicitly: with T = std::chrono::seconds and U = int,
  // `expected<seconds, E> e = 5` fails while `expected<seconds, E>(5)` compiles.
  template <class U = T>
  requires(!is_same_v<remove_cvref_t<U>, in_place_t> && !is_same_v<remove_cvref_t<U>, expected> &&
           !is_same_v<remove_cvref_t<U>, unexpected<E>> &&
           is_constructible_v<T, U>) explicit(!is_convertible_v<U, T>) expected(U&& v)
      : has_(true) {
    ::new (addressof(value_)) T(std::forward<U>(v));
  }
  template <class G>
  requires is_constructible_v<E, const G&>
  explicit(!is_convertible_v<const G&, E>) expected(const unexpected<G>& e) : has_(false) {
    ::new (addressof(error_)) E(e.error());
  }
  // Takes the error by move out of an rvalue unexpected, through the && overload of its error().
  template <class G>
  requires is_constructible_v<E, G>
  explicit(!is_convertible_v<G, E>) expected(unexpected<G>&& e) : has_(false) {
    ::new (addressof(error_)) E(std::move(e).error());
  }
  // Builds T directly from the arguments: expected<std::string, E>(std::in_place, 3, 'x') holds
  // "xxx".
  template <class... Args>
  explicit expected(in_place_t, Args&&... args) : has_(true) {
    ::new (addressof(value_)) T(std::forward<Args>(args)...);
  }

  ~expected() { destroy(); }

  // The copy is made before anything is destroyed, so a throwing copy of T or E leaves *this as it
  // was; the result is then moved in from that copy.
  expected& operator=(const expected& other) {
    if (this != &other) {
      expected copy(other);
      destroy();
      construct_from(std::move(copy));
    }
    return *this;
  }
  // The self check matters here: without it destroy() would end the very member about to be moved
  // from.
  expected& operator=(expected&& other) noexcept(
      is_nothrow_move_constructible_v<T>&& is_nothrow_move_constructible_v<E>) {
    if (this != &other) {
      destroy();
      construct_from(std::move(other));
    }
    return *this;
  }
  template <class U = T>
  requires(!is_same_v<remove_cvref_t<U>, expected> &&
           !is_same_v<remove_cvref_t<U>, unexpected<E>> && is_constructible_v<T, U>) expected&
  operator=(U&& v) {
    // The new T is built in a local before destroy(), so an argument that refers into *this (e =
    // *e) is still alive when read, and a throwing constructor leaves *this unchanged.
    T value(std::forward<U>(v));
    destroy();
    ::new (addressof(value_)) T(std::move(value));
    has_ = true;
    return *this;
  }
  template <class G>
  expected& operator=(const unexpected<G>& e) {
    // Same order for errors: the new E first, then the old member is ended.
    E error(e.error());
    destroy();
    ::new (addressof(error_)) E(std::move(error));
    has_ = false;
    return *this;
  }
  template <class G>
  expected& operator=(unexpected<G>&& e) {
    E error(std::move(e).error());
    destroy();
    ::new (addressof(error_)) E(std::move(error));
    has_ = false;
    return *this;
  }

  // Building into a temporary first lets the arguments alias the current value; the reference
  // returned is to the newly stored value_.
  template <class... Args>
  T& emplace(Args&&... args) {
    T value(std::forward<Args>(args)...);
    destroy();
    ::new (addressof(value_)) T(std::move(value));
    has_ = true;
    return value_;
  }

  constexpr bool has_value() const noexcept { return has_; }
  constexpr explicit operator bool() const noexcept { return has_; }

  // These accessors read value_ whatever has_ says, so the caller must have checked has_value()
  // first.
  const T* operator->() const noexcept { return addressof(value_); }
  T* operator->() noexcept { return addressof(value_); }
  const T& operator*() const& noexcept { return value_; }
  T& operator*() & noexcept { return value_; }
  T&& operator*() && noexcept { return std::move(value_); }

  // Throws with a copy of the error when no value is held; the rvalue overload at the end moves
  // the error into the exception instead.
  const T& value() const& {
    if (!has_) throw bad_expected_access<E>(error_);
    return value_;
  }
  T& value() & {
    if (!has_) throw bad_expected_access<E>(error_);
    return value_;
  }
  T&& value() && {
    if (!has_) throw bad_expected_access<E>(std::move(error_));
    return std::move(value_);
  }
  // Unchecked: only meaningful while has_ is false.
  const E& error() const& noexcept { return error_; }
  E& error() & noexcept { return error_; }
  E&& error() && noexcept { return std::move(error_); }

  // Returns T by value: a copy of the held value, or the fallback cast to T, so an expected<int,
  // E> holding an error gives value_or(7) == 7.
  template <class U>
  T value_or(U&& fallback) const& {
    return has_ ? value_ : static_cast<T>(std::forward<U>(fallback));
  }
  template <class U>
  T value_or(U&& fallback) && {
    return has_ ? std::move(value_) : static_cast<T>(std::forward<U>(fallback));
  }

  // Equal when both hold values that compare equal or both hold errors that compare equal; a value
  // and an error never compare equal.
  template <class T2, class E2>
  friend bool operator==(const expected& x, const expected<T2, E2>& y) {
    if (x.has_value() != y.has_value()) return false;
    return x.has_value() ? *x == *y : x.error() == y.error();
  }
  // The requires clause keeps any type with an unexpected_type member, that is an expected, out of
  // this overload; an expected holding an error never equals a plain value.
  template <class T2>
  requires(!requires { typename T2::unexpected_type; }) friend bool operator==(const expected& x,
                                                                               const T2& v) {
    return x.has_value() && *x == v;
  }
  template <class E2>
  friend bool operator==(const expected& x, const unexpected<E2>& e) {
    return !x.has_value() && x.error() == e.error();
  }

 private:
  // Leaves has_ as it was; every caller builds a member and sets has_ right after, or is the
  // destructor.
  void destroy() noexcept {
    if (has_) {
      value_.~T();
    } else {
      error_.~E();
    }
  }
  // Precondition: no member of *this is alive, as after destroy().
  void construct_from(expected&& other) {
    has_ = other.has_;
    if (has_) {
      ::new (addressof(value_)) T(std::move(other.value_));
    } else {
      ::new (addressof(error_)) E(std::move(other.error_));
    }
  }

  bool has_;
  union {
    T value_;
    E error_;
  };
};

// With no value to store, the union holds only error_, and has_ true means success with nothing
// alive.
template <class E>
class expected<void, E> {
 public:
  using value_type = void;
  using error_type = E;
  using unexpected_type = unexpected<E>;

  expected() noexcept : has_(true) {}
  expected(const expected& other) : has_(other.has_) {
    if (!has_) ::new (addressof(error_)) E(other.error_);
  }
  expected(expected&& other) noexcept(is_nothrow_move_constructible_v<E>) : has_(other.has_) {
    if (!has_) ::new (addressof(error_)) E(std::move(other.error_));
  }
  template <class G>
  requires is_constructible_v<E, const G&>
  explicit(!is_convertible_v<const G&, E>) expected(const unexpected<G>& e) : has_(false) {
    ::new (addressof(error_)) E(e.error());
  }
  template <class G>
  requires is_constructible_v<E, G>
  explicit(!is_convertible_v<G, E>) expected(unexpected<G>&& e) : has_(false) {
    ::new (addressof(error_)) E(std::move(e).error());
  }
  explicit expected(in_place_t) noexcept : has_(true) {}
  ~expected() { destroy(); }

  // destroy() here resets has_ to true, so a source without an error needs nothing built after it.
  expected& operator=(const expected& other) {
    if (this != &other) {
      expected copy(other);
      destroy();
      has_ = copy.has_;
      if (!has_) ::new (addressof(error_)) E(std::move(copy.error_));
    }
    return *this;
  }
  expected& operator=(expected&& other) noexcept(is_nothrow_move_constructible_v<E>) {
    if (this != &other) {
      destroy();
      has_ = other.has_;
      if (!has_) ::new (addressof(error_)) E(std::move(other.error_));
    }
    return *this;
  }
  template <class G>
  expected& operator=(const unexpected<G>& e) {
    E error(e.error());
    destroy();
    ::new (addressof(error_)) E(std::move(error));
    has_ = false;
    return *this;
  }
  template <class G>
  expected& operator=(unexpected<G>&& e) {
    E error(std::move(e).error());
    destroy();
    ::new (addressof(error_)) E(std::move(error));
    has_ = false;
    return *this;
  }
  // Drops any error and turns the object into a success.
  void emplace() noexcept {
    destroy();
    has_ = true;
  }

  constexpr bool has_value() const noexcept { return has_; }
  constexpr explicit operator bool() const noexcept { return has_; }
  // Does nothing; present so that *e compiles for a void expected the same way as for others.
  void operator*() const noexcept {}
  void value() const& {
    if (!has_) throw bad_expected_access<E>(error_);
  }
  void value() && {
    if (!has_) throw bad_expected_access<E>(std::move(error_));
  }
  const E& error() const& noexcept { return error_; }
  E& error() & noexcept { return error_; }
  E&& error() && noexcept { return std::move(error_); }

  // Two successes are equal with no further test; two errors compare their errors.
  template <class E2>
  friend bool operator==(const expected& x, const expected<void, E2>& y) {
    if (x.has_value() != y.has_value()) return false;
    return x.has_value() || x.error() == y.error();
  }
  template <class E2>
  friend bool operator==(const expected& x, const unexpected<E2>& e) {
    return !x.has_value() && x.error() == e.error();
  }

 private:
  // Unlike the general destroy(), this one sets has_ to true, so afterwards the object is a valid
  // success with no member alive; emplace() relies on that.
  void destroy() noexcept {
    if (!has_) {
      error_.~E();
      has_ = true;
    }
  }

  bool has_;
  union {
    E error_;
  };
};

}  // namespace std

#endif  // expected

#if defined(__cplusplus) && __cplusplus > 201703L && defined(__clang__) && \
    !defined(__cpp_lib_source_location)

namespace std {

// The same record as the library's: filled at the call site from the
// compiler's own position builtins, which clang 14 has.
struct source_location {
  // The default arguments are evaluated where current() is called, so a bare current() records the
  // caller's file, function, line and column.
  static constexpr source_location current(const char* file = __builtin_FILE(),
                                           const char* function = __builtin_FUNCTION(),
                                           unsigned line = __builtin_LINE(),
                                           unsigned column = __builtin_COLUMN()) noexcept {
    source_location here;
    here.file_ = file;
    here.function_ = function;
    here.line_ = line;
    here.column_ = column;
    return here;
  }
  // A default-constructed record holds empty names and zero for line and column.
  constexpr source_location() noexcept = default;
  constexpr unsigned line() const noexcept { return line_; }
  constexpr unsigned column() const noexcept { return column_; }
  constexpr const char* file_name() const noexcept { return file_; }
  constexpr const char* function_name() const noexcept { return function_; }

 private:
  const char* file_ = "";
  const char* function_ = "";
  unsigned line_ = 0;
  unsigned column_ = 0;
};

}  // namespace std

#endif  // source_location

#endif  // GLENT_FUZZ_CLANG14_COMPAT_H_
