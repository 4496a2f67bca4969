#pragma once
// What the fuzz targets share: the input as text, a verdict that stops the
// run with a message (libFuzzer keeps the input that caused it), and a
// comparison of YAML values in which NaN equals NaN.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "core/yaml_value.h"

namespace orvik::fuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

[[noreturn]] inline void fail(const char* what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

inline void check(bool holds, const char* what) {
  if (!holds) fail(what);
}

// Values and, where asked, the plain spelling kept for rewrites.
enum class Spelling { Compared, Ignored };
bool same_value(const core::Value& a, const core::Value& b, Spelling spelling);

}  // namespace orvik::fuzz
