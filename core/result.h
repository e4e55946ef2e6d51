#pragma once

#include <string>
#include <tl/expected.hpp>

namespace voxtari {

// Every back-end failure is a text that reaches the page unchanged.
template <class T>
using Result = tl::expected<T, std::string>;

inline tl::unexpected<std::string> failure(std::string text) {
  return tl::unexpected<std::string>(std::move(text));
}

}  // namespace voxtari
