#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>
#include <type_traits>

namespace loomwick::engine {

// Copies a few bytes where a call to memcpy would cost more than the copy: by fixed-size moves
// that may overlap, never reading or writing outside either text. Any length works; past a
// hundred bytes or so memcpy is the better choice.
inline void copyShort(char* out, std::string_view bytes) {
  // A fixed-size memcpy is a plain move, not a call.
  const auto move = [](char* to, const char* from, auto size) {
    char block[decltype(size)::value];
    std::memcpy(block, from, sizeof block);
    std::memcpy(to, block, sizeof block);
  };
  using Sixteen = std::integral_constant<std::size_t, 16>;
  using Eight = std::integral_constant<std::size_t, 8>;
  using Four = std::integral_constant<std::size_t, 4>;
  const char* in = bytes.data();
  const std::size_t n = bytes.size();
  if (n >= 16) {
    for (std::size_t i = 0; i + 16 < n; i += 16) move(out + i, in + i, Sixteen{});
    move(out + n - 16, in + n - 16, Sixteen{});
  } else if (n >= 8) {
    move(out, in, Eight{});
    move(out + n - 8, in + n - 8, Eight{});
  } else if (n >= 4) {
    move(out, in, Four{});
    move(out + n - 4, in + n - 4, Four{});
  } else if (n > 0) {
    out[0] = in[0];
    out[n / 2] = in[n / 2];
    out[n - 1] = in[n - 1];
  }
}

}  // namespace loomwick::engine
