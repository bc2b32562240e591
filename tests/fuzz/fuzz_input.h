// What every fuzz target shares: the input as text, and a check that aborts
// (so the fuzzer keeps the input) when a property of the code under test fails.
#ifndef QUARVANE_TESTS_FUZZ_FUZZ_INPUT_H_
#define QUARVANE_TESTS_FUZZ_FUZZ_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string_view>

namespace quarvane::fuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

inline std::span<const std::uint8_t> as_bytes(const std::uint8_t* data, std::size_t size) {
  return {data, size};
}

// A broken property is a finding like a crash.
inline void require(bool holds, const char* what) {
  if (holds)
    return;
  std::fprintf(stderr, "property failed: %s\n", what);
  std::abort();
}

}  // namespace quarvane::fuzz

#endif  // QUARVANE_TESTS_FUZZ_FUZZ_INPUT_H_
