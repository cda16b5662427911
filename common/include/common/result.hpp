#pragma once
// Errors as values. An Error carries a chain of context texts, outermost first;
// callers add context on the way out with wrap().
#include <string>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

namespace crv {

struct Error {
  std::vector<std::string> chain;  // outermost first, never empty

  Error() : chain{std::string{}} {}
  explicit Error(std::string text) : chain{std::move(text)} {}

  const std::string& outermost() const { return chain.front(); }
  // "outer: inner: cause" - the whole chain on one line.
  std::string full() const {
    std::string out;
    for (std::size_t i = 0; i < chain.size(); ++i) {
      if (i) out += ": ";
      out += chain[i];
    }
    return out;
  }
  // Returns a copy with `context` put in front of the chain.
  Error context(std::string context) const& {
    Error e;
    e.chain.clear();
    e.chain.reserve(chain.size() + 1);
    e.chain.push_back(std::move(context));
    e.chain.insert(e.chain.end(), chain.begin(), chain.end());
    return e;
  }
};

template <class T>
using Result = tl::expected<T, Error>;

using Status = tl::expected<void, Error>;

inline tl::unexpected<Error> fail(std::string text) { return tl::unexpected<Error>(Error(std::move(text))); }
inline tl::unexpected<Error> wrap(std::string context, const Error& inner) {
  return tl::unexpected<Error>(inner.context(std::move(context)));
}

}  // namespace crv
