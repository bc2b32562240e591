// std::expected for clang 14 over libstdc++ 12. That library's <expected>
// needs conditionally trivial special members, which clang 14 lacks, so under
// it the header declares nothing. The fuzz tree force-includes this file into
// every source it compiles; g++ builds never see it. It is the part of
// std::expected the code base uses: no monadic operations.
#ifndef QUARVANE_TESTS_FUZZ_COMPAT_EXPECTED_H_
#define QUARVANE_TESTS_FUZZ_COMPAT_EXPECTED_H_

#ifdef __cplusplus
#include <exception>
#include <expected>
#include <initializer_list>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#ifndef __cpp_lib_expected
namespace std {

// Wraps an error so that it cannot be mistaken for a value. An expected is built or assigned from
// it on the error side, even when T and E are the same type.
template <class E>
class unexpected {
 public:
  unexpected(const unexpected&) = default;
  unexpected(unexpected&&) = default;
  // Takes whatever can construct E. The first two exclusions leave copies, moves and in-place
  // construction to their own constructors, which this forwarding template could otherwise
  // outrank.
  template <class G = E>
  requires(!is_same_v<remove_cvref_t<G>, unexpected> && !is_same_v<remove_cvref_t<G>, in_place_t> &&
           is_constructible_v<E, G>) constexpr explicit unexpected(G&& e)
      : error_(std::forward<G>(e)) {}
  template <class... A>
  constexpr explicit unexpected(in_place_t, A&&... a) : error_(std::forward<A>(a)...) {}
  unexpected& operator=(const unexpected&) = default;
  unexpected& operator=(unexpected&&) = default;

  constexpr const E& error() const& noexcept { return error_; }
  constexpr E& error() & noexcept { return error_; }
  constexpr const E&& error() const&& noexcept { return std::move(error_); }
  constexpr E&& error() && noexcept { return std::move(error_); }

  // Compares across error types, as long as the errors themselves can be compared. C++20 derives
  // != from it.
  template <class G>
  friend constexpr bool operator==(const unexpected& x, const unexpected<G>& y) {
    return x.error() == y.error();
  }

 private:
  E error_;
};
// Takes its argument by value, so arrays decay: unexpected("x") holds a const char*. An expected
// with a std::string error then accepts it through the converting constructors.
template <class E>
unexpected(E) -> unexpected<E>;

// The explicit default constructor keeps a bare {} from turning into this tag by accident.
struct unexpect_t {
  explicit unexpect_t() = default;
};
inline constexpr unexpect_t unexpect{};

template <class E>
class bad_expected_access;
// The common base of the exceptions for the various E, so a handler can catch one without knowing
// the error type. It is defined before the general template because that one derives from it.
template <>
class bad_expected_access<void> : public exception {
 public:
  const char* what() const noexcept override {
    return "bad access to std::expected without expected value";
  }
};
template <class E>
class bad_expected_access : public bad_expected_access<void> {
 public:
  explicit bad_expected_access(E e) : error_(std::move(e)) {}
  const E& error() const& noexcept { return error_; }
  E& error() & noexcept { return error_; }

 private:
  E error_;
};

// Declared ahead of its definition because the traits below name it, and the class in turn uses
// those traits in its constraints.
template <class T, class E>
class expected;

namespace compat_detail {
template <class T>
inline constexpr bool is_unexpected = false;
template <class E>
inline constexpr bool is_unexpected<unexpected<E>> = true;
template <class T>
inline constexpr bool is_expected = false;
template <class T, class E>
inline constexpr bool is_expected<expected<T, E>> = true;
}  // namespace compat_detail

// Holds either a T or an E in the same storage, with has_ telling which one is alive. The
// constructors, the assignments and destroy() keep the two in step. Its destructor is
// user-provided, so the class is not trivially copyable even for an int.
template <class T, class E>
class expected {
 public:
  using value_type = T;
  using error_type = E;
  using unexpected_type = unexpected<E>;
  template <class U>
  using rebind = expected<U, E>;

  // T() value-initializes, so a default-constructed expected of int holds 0 and not an
  // indeterminate number.
  expected() requires is_default_constructible_v<T> : has_(true) {
    ::new (static_cast<void*>(addressof(val_))) T();
  }
  // has_ is set in the initializer list because construct_from() reads it to choose the member to
  // build.
  expected(const expected& o) : has_(o.has_) { construct_from(o); }
  expected(expected&& o) noexcept(
      is_nothrow_move_constructible_v<T>&& is_nothrow_move_constructible_v<E>)
      : has_(o.has_) {
    construct_from(std::move(o));
  }
  // Converts from an expected with other types. It is implicit only if both the value and the
  // error convert implicitly, and the same type is excluded so that the ordinary copy constructor
  // handles it.
  template <class U, class G>
  requires(!is_same_v<expected<U, G>, expected> && is_constructible_v<T, const U&> &&
           is_constructible_v<E, const G&>) explicit(!is_convertible_v<const U&, T> ||
                                                     !is_convertible_v<const G&, E>)
      expected(const expected<U, G>& o)
      : has_(o.has_value()) {
    if (has_)
      ::new (static_cast<void*>(addressof(val_))) T(*o);
    else
      ::new (static_cast<void*>(addressof(unex_))) E(o.error());
  }
  template <class U, class G>
  requires(!is_same_v<expected<U, G>, expected> && is_constructible_v<T, U> &&
           is_constructible_v<E, G>) explicit(!is_convertible_v<U, T> || !is_convertible_v<G, E>)
      expected(expected<U, G>&& o)
      : has_(o.has_value()) {
    if (has_)
      ::new (static_cast<void*>(addressof(val_))) T(std::move(*o));
    else
      ::new (static_cast<void*>(addressof(unex_))) E(std::move(o.error()));
  }
  // The default U = T lets a braced list initialize the value. An unexpected is ruled out, so
  // returning one selects the error constructors even if T could be built from it.
  template <class U = T>
  requires(!is_same_v<remove_cvref_t<U>, in_place_t> && !is_same_v<remove_cvref_t<U>, expected> &&
           !compat_detail::is_unexpected<remove_cvref_t<U>> &&
           is_constructible_v<T, U>) explicit(!is_convertible_v<U, T>) expected(U&& v)
      : has_(true) {
    ::new (static_cast<void*>(addressof(val_))) T(std::forward<U>(v));
  }
  template <class G>
  requires is_constructible_v<E, const G&>
  explicit(!is_convertible_v<const G&, E>) expected(const unexpected<G>& u) : has_(false) {
    ::new (static_cast<void*>(addressof(unex_))) E(u.error());
  }
  template <class G>
  requires is_constructible_v<E, G>
  explicit(!is_convertible_v<G, E>) expected(unexpected<G>&& u) : has_(false) {
    ::new (static_cast<void*>(addressof(unex_))) E(std::move(u).error());
  }
  template <class... A>
  explicit expected(in_place_t, A&&... a) : has_(true) {
    ::new (static_cast<void*>(addressof(val_))) T(std::forward<A>(a)...);
  }
  template <class... A>
  explicit expected(unexpect_t, A&&... a) : has_(false) {
    ::new (static_cast<void*>(addressof(unex_))) E(std::forward<A>(a)...);
  }
  ~expected() { destroy(); }

  expected& operator=(const expected& o) {
    if (this != &o) {
      // Copies before the old content is destroyed, so a copy that throws leaves this object as it
      // was.
      expected copy(o);
      destroy();
      has_ = copy.has_;
      construct_from(std::move(copy));
    }
    return *this;
  }
  expected& operator=(expected&& o) noexcept(
      is_nothrow_move_constructible_v<T>&& is_nothrow_move_constructible_v<E>) {
    if (this != &o) {
      // destroy() must come before has_ changes, since it reads the old flag to pick the
      // destructor. The source keeps its flag and is left with a moved-from value or error.
      destroy();
      has_ = o.has_;
      construct_from(std::move(o));
    }
    return *this;
  }
  template <class U = T>
  requires(!is_same_v<remove_cvref_t<U>, expected> &&
           !compat_detail::is_unexpected<remove_cvref_t<U>> && is_constructible_v<T, U>) expected&
  operator=(U&& v) {
    // Builds the new value first: the argument may refer to what this object holds now, and a
    // throwing conversion happens while the old content is still alive.
    T value(std::forward<U>(v));
    destroy();
    ::new (static_cast<void*>(addressof(val_))) T(std::move(value));
    has_ = true;
    return *this;
  }
  template <class G>
  expected& operator=(const unexpected<G>& u) {
    // The error is copied out before destroy() because `u` could depend on the content about to be
    // destroyed.
    E error(u.error());
    destroy();
    ::new (static_cast<void*>(addressof(unex_))) E(std::move(error));
    has_ = false;
    return *this;
  }
  template <class G>
  expected& operator=(unexpected<G>&& u) {
    E error(std::move(u).error());
    destroy();
    ::new (static_cast<void*>(addressof(unex_))) E(std::move(error));
    has_ = false;
    return *this;
  }
  template <class... A>
  T& emplace(A&&... a) {
    // Unlike an in-place construction, this goes through a temporary and a move, so T has to be
    // movable.
    T value(std::forward<A>(a)...);
    destroy();
    ::new (static_cast<void*>(addressof(val_))) T(std::move(value));
    has_ = true;
    return val_;
  }
  // Three moves through a temporary, which works when the two sides differ in state. Swapping with
  // itself is harmless, as the move assignment in the middle does nothing then.
  void swap(expected& o) {
    expected tmp(std::move(o));
    o = std::move(*this);
    *this = std::move(tmp);
  }
  friend void swap(expected& a, expected& b) { a.swap(b); }

  const T* operator->() const noexcept { return addressof(val_); }
  T* operator->() noexcept { return addressof(val_); }
  // Unchecked, like operator->: the caller must know that a value is present, because otherwise
  // this reads a union member that is not alive. value() is the checked way.
  const T& operator*() const& noexcept { return val_; }
  T& operator*() & noexcept { return val_; }
  const T&& operator*() const&& noexcept { return std::move(val_); }
  T&& operator*() && noexcept { return std::move(val_); }
  explicit operator bool() const noexcept { return has_; }
  bool has_value() const noexcept { return has_; }
  const T& value() const& {
    check();
    return val_;
  }
  T& value() & {
    check();
    return val_;
  }
  T&& value() && {
    check();
    return std::move(val_);
  }
  // Unchecked as well, and valid only while has_value() is false.
  const E& error() const& noexcept { return unex_; }
  E& error() & noexcept { return unex_; }
  E&& error() && noexcept { return std::move(unex_); }
  const E&& error() const&& noexcept { return std::move(unex_); }
  template <class U>
  T value_or(U&& v) const& {
    return has_ ? val_ : static_cast<T>(std::forward<U>(v));
  }
  template <class U>
  T value_or(U&& v) && {
    return has_ ? std::move(val_) : static_cast<T>(std::forward<U>(v));
  }

  // A value and an error are never equal. Values are compared with values and errors with errors,
  // so the inactive member is not touched.
  template <class T2, class E2>
  requires(!is_void_v<T2>) friend bool operator==(const expected& x, const expected<T2, E2>& y) {
    if (x.has_value() != y.has_value())
      return false;
    return x.has_value() ? *x == *y : x.error() == y.error();
  }
  // Compares with a plain value, and an error equals none. The constraints keep this overload away
  // from other expecteds and from unexpected, which have their own.
  template <class T2>
  requires(!compat_detail::is_expected<T2> && !compat_detail::is_unexpected<T2>) friend bool
  operator==(const expected& x, const T2& v) {
    return x.has_value() && static_cast<bool>(*x == v);
  }
  template <class E2>
  friend bool operator==(const expected& x, const unexpected<E2>& e) {
    return !x.has_value() && static_cast<bool>(x.error() == e.error());
  }

 private:
  // Builds the member that has_ names, so the flag must already be copied from `o` and nothing may
  // be alive in the union. An rvalue `o` has its member moved, an lvalue has it copied.
  template <class O>
  void construct_from(O&& o) {
    if (has_)
      ::new (static_cast<void*>(addressof(val_))) T(std::forward<O>(o).val_);
    else
      ::new (static_cast<void*>(addressof(unex_))) E(std::forward<O>(o).unex_);
  }
  void destroy() {
    if (has_)
      val_.~T();
    else
      unex_.~E();
  }
  // Throws with a copy of the error, so the object keeps its own.
  void check() const {
    if (!has_)
      throw bad_expected_access<E>(unex_);
  }

  // An anonymous union neither constructs nor destroys its members, which is why the constructors
  // use placement new and destroy() calls the destructor by hand.
  union {
    T val_;
    E unex_;
  };
  bool has_;
};

// For functions that return nothing on success. There is no value to store, so the union holds an
// object only while has_ is false, and a success is just the flag.
template <class T, class E>
requires is_void_v<T>
class expected<T, E> {
 public:
  using value_type = T;
  using error_type = E;
  using unexpected_type = unexpected<E>;
  template <class U>
  using rebind = expected<U, E>;

  expected() noexcept : has_(true) {}
  expected(const expected& o) : has_(o.has_) {
    if (!has_)
      ::new (static_cast<void*>(addressof(unex_))) E(o.unex_);
  }
  expected(expected&& o) noexcept(is_nothrow_move_constructible_v<E>) : has_(o.has_) {
    if (!has_)
      ::new (static_cast<void*>(addressof(unex_))) E(std::move(o.unex_));
  }
  template <class G>
  requires is_constructible_v<E, const G&>
  explicit(!is_convertible_v<const G&, E>) expected(const unexpected<G>& u) : has_(false) {
    ::new (static_cast<void*>(addressof(unex_))) E(u.error());
  }
  template <class G>
  requires is_constructible_v<E, G>
  explicit(!is_convertible_v<G, E>) expected(unexpected<G>&& u) : has_(false) {
    ::new (static_cast<void*>(addressof(unex_))) E(std::move(u).error());
  }
  explicit expected(in_place_t) noexcept : has_(true) {}
  template <class... A>
  explicit expected(unexpect_t, A&&... a) : has_(false) {
    ::new (static_cast<void*>(addressof(unex_))) E(std::forward<A>(a)...);
  }
  ~expected() { destroy(); }

  expected& operator=(const expected& o) {
    if (this != &o) {
      // The copy comes first, so a throwing copy of the error leaves this object unchanged; the
      // move assignment does the rest.
      expected copy(o);
      *this = std::move(copy);
    }
    return *this;
  }
  expected& operator=(expected&& o) noexcept(is_nothrow_move_constructible_v<E>) {
    if (this != &o) {
      // Runs under the old flag and frees an error if there is one. Afterwards a new error is
      // built only if the source has one.
      destroy();
      has_ = o.has_;
      if (!has_)
        ::new (static_cast<void*>(addressof(unex_))) E(std::move(o.unex_));
    }
    return *this;
  }
  template <class G>
  expected& operator=(const unexpected<G>& u) {
    // The temporary holds the new error before the old one is destroyed, so `u` is fully read by
    // then.
    return *this = expected(u);
  }
  template <class G>
  expected& operator=(unexpected<G>&& u) {
    return *this = expected(std::move(u));
  }
  void emplace() noexcept {
    // Must precede the change of the flag: with has_ already true, destroy() would skip the stored
    // error and its destructor would not run.
    destroy();
    has_ = true;
  }

  explicit operator bool() const noexcept { return has_; }
  bool has_value() const noexcept { return has_; }
  // Does nothing, but lets generic code dereference a result without treating void separately.
  void operator*() const noexcept {}
  void value() const {
    if (!has_)
      throw bad_expected_access<E>(unex_);
  }
  const E& error() const& noexcept { return unex_; }
  E& error() & noexcept { return unex_; }
  E&& error() && noexcept { return std::move(unex_); }

  template <class E2>
  friend bool operator==(const expected& x, const unexpected<E2>& e) {
    return !x.has_value() && static_cast<bool>(x.error() == e.error());
  }
  template <class T2, class E2>
  requires is_void_v<T2>
  friend bool operator==(const expected& x, const expected<T2, E2>& y) {
    if (x.has_value() != y.has_value())
      return false;
    // Both sides have the same state here, so a success settles it, and the errors are compared
    // only when both hold one.
    return x.has_value() || x.error() == y.error();
  }

 private:
  void destroy() {
    if (!has_)
      unex_.~E();
  }
  // The sole member is wrapped in a union so that no E is constructed on success; E therefore
  // needs no default constructor.
  union {
    E unex_;
  };
  bool has_;
};

}  // namespace std
#endif  // __cpp_lib_expected
#endif  // __cplusplus
#endif  // QUARVANE_TESTS_FUZZ_COMPAT_EXPECTED_H_
