#pragma once
// One field of a panel's list element as the sync reads it: the number, text
// and array forms panels send for the same field, and the conversions the
// store's columns take from them.
#include <simdjson.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "database.h"

namespace sync_values {

namespace od = simdjson::ondemand;

template <typename T>
T take(simdjson::simdjson_result<T>&& r) {
  T value;
  if (auto err = std::move(r).get(value)) throw std::runtime_error(simdjson::error_message(err));
  return value;
}

// One field value read off the document, enough for every conversion.
struct Scalar {
  enum Kind { Missing, Null, Bool, Int, UInt, BigInt, Real, Text, Compound } kind = Missing;
  bool b = false;
  std::int64_t i = 0;
  std::uint64_t u = 0;
  double d = 0;
  std::string_view text;  // Text: unescaped; Compound: raw JSON; BigInt: digits
  std::string joined;     // Compound arrays read with join: the joined text
  bool is_array = false;
  // Back to Missing, keeping the joined text's storage for the next element.
  void clear() {
    kind = Missing;
    text = {};
    joined.clear();
    is_array = false;
  }
};

// Reads the value at the parser's place; arrays are joined to one text when
// join_arrays is set.
Scalar read_value(od::value v, bool join_arrays);
std::string text_of(const Scalar& s);
double rating_of(const Scalar& s);
std::string joined_of(const Scalar& s);
db::SqlValue as_received(const Scalar& s);
bool truthy(const Scalar& s);
bool at_document_end(od::document& doc);
// Frees the texts this thread decoded itself, once no row refers to them.
void forget_decoded_strings();

}  // namespace sync_values
