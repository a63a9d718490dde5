// A small result type for the movie toolbox: a value, or an error code with a plain-language
// reason. Errors travel up to the API edge, which records them for GetMoviesError and
// GetMoviesErrorReason.
#ifndef KESTRUNE_MOVIE_RESULT_H
#define KESTRUNE_MOVIE_RESULT_H

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

namespace movie {

struct Error {
  int16_t code;        // a classic result code, such as invalidMovie
  std::string reason;  // "clip.qtr: resource map runs past the end of the file"
  std::string file = {};  // the path of the file the reason is about, where one file is
};

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::move(value)) {}
  Result(Error error) : state_(std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const Error& error() const& { return std::get<1>(state_); }
  Error&& error() && { return std::get<1>(std::move(state_)); }

 private:
  std::variant<T, Error> state_;
};

// For operations that give nothing back but may fail.
struct Done {};
using Status = Result<Done>;
inline Status Ok() { return Done{}; }

inline Error Fail(int16_t code, std::string reason) { return Error{code, std::move(reason)}; }

}  // namespace movie

// Returns the error of a failed Result from the enclosing function.
#define MOVIE_TRY(expr)                                   \
  do {                                                    \
    auto&& movie_try_result_ = (expr);                    \
    if (!movie_try_result_.ok())                          \
      return std::move(movie_try_result_).error();        \
  } while (0)

#endif
