/*
 * Compares two YAML values by walking them in step, calling itself for list items and mapping
 * members, so the first difference at any depth ends the walk with false.
 */
#include "fuzz_support.h"

#include <cmath>

namespace orvik::fuzz {

bool same_value(const core::Value& a, const core::Value& b, Spelling spelling) {
  // The mode is handed down to the nested calls, so spellings count at every depth or at none.
  if (spelling == Spelling::Compared && a.plain_source() != b.plain_source()) return false;
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case core::Value::Kind::floating:
      // NaN is unequal even to itself, so without this a document holding one would differ from
      // its own copy.
      if (std::isnan(a.as_double())) return std::isnan(b.as_double());
      return a.as_double() == b.as_double();
    case core::Value::Kind::list: {
      const auto& x = a.as_list();
      const auto& y = b.as_list();
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i) {
        if (!same_value(x[i], y[i], spelling)) return false;
      }
      return true;
    }
    case core::Value::Kind::mapping: {
      const auto& x = a.as_mapping();
      const auto& y = b.as_mapping();
      if (x.size() != y.size()) return false;
      // Members are paired by position; the equal sizes checked above keep j from running past y.
      for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j) {
        if (i->first != j->first || !same_value(i->second, j->second, spelling)) return false;
      }
      return true;
    }
    default: return a == b;
  }
}

}  // namespace orvik::fuzz
