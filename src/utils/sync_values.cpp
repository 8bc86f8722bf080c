/*
 * Reads JSON values through simdjson's On-Demand parser into Scalars, then converts those into
 * text, ratings, truth values or database values. read_value is the entry: it hands numbers to
 * read_number and arrays to join_array, which calls back into read_value for the elements. A
 * Scalar's text is mostly a view into the reply's buffer, or into t_decoded for strings decoded
 * here. Scalars must therefore be used up before the reply goes away or forget_decoded_strings is
 * called.
 */
#include "utils/sync_values.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <deque>
#include <optional>

#include "utils/sync_worker.h"

namespace sync_values {


// Walks the token once with p as the cursor. Each digits() call must consume at least one digit,
// so "-", "1." and "1e+" fail, and the final test refuses anything left over, as in "12abc".
bool is_json_number(std::string_view t) {
  std::size_t p = 0;
  auto digits = [&] {
    const std::size_t start = p;
    while (p < t.size() && t[p] >= '0' && t[p] <= '9') ++p;
    return p > start;
  };
  if (p < t.size() && t[p] == '-') ++p;
  if (!digits()) return false;
  if (p < t.size() && t[p] == '.') {
    ++p;
    if (!digits()) return false;
  }
  if (p < t.size() && (t[p] == 'e' || t[p] == 'E')) {
    ++p;
    if (p < t.size() && (t[p] == '+' || t[p] == '-')) ++p;
    if (!digits()) return false;
  }
  return p == t.size();
}

// simdjson's get() returns an error code, so `!` means success. A kind is set only after its value
// was really read; everything else falls through to the raw token below.
void read_number(od::value& v, Scalar& out) {
  od::number_type type{};
  if (!v.get_number_type().get(type)) {
    if (type == od::number_type::signed_integer && !v.get_int64().get(out.i)) {
      out.kind = Scalar::Int;
      return;
    }
    if (type == od::number_type::unsigned_integer && !v.get_uint64().get(out.u)) {
      out.kind = Scalar::UInt;
      return;
    }
    if (type == od::number_type::floating_point_number && !v.get_double().get(out.d)) {
      out.kind = Scalar::Real;
      return;
    }
  }
  // Integers beyond 64 bits and exponents beyond double range: keep the
  // digits as written, with the nearest double for arithmetic.
  std::string_view token = v.raw_json_token();
  while (!token.empty() && std::isspace(static_cast<unsigned char>(token.back()))) token.remove_suffix(1);
  // strtod would accept a valid beginning and ignore the rest, so the whole token is checked
  // first.
  if (!is_json_number(token)) throw std::runtime_error("invalid number");
  out.d = std::strtod(std::string(token).c_str(), nullptr);
  // 123456789012345678901 has neither point nor exponent and keeps its digits as BigInt, while
  // 1e999 becomes a Real holding infinity.
  if (token.find_first_of(".eE") == std::string_view::npos) {
    out.kind = Scalar::BigInt;
    out.text = token;
  } else {
    out.kind = Scalar::Real;
  }
}


// Strings decoded by us rather than by simdjson, kept (like simdjson's own)
// for as long as the reply they came from is being written.
thread_local std::deque<std::string> t_decoded;

// Ends the life of every view into t_decoded on the calling thread, so no Scalar of the reply may
// be used afterwards.
void forget_decoded_strings() { t_decoded.clear(); }

// Six bits go into each continuation byte: U+20AC gives E2 82 AC. Surrogates are not refused here;
// decode_json_string replaces them before calling.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Unescapes a JSON string token ("..." as written) that simdjson refused,
// putting U+FFFD where an escape names half a surrogate pair or nothing valid.
std::string decode_json_string(std::string_view token) {
  while (!token.empty() && token.back() != '"') token.remove_suffix(1);
  if (token.size() < 2) return {};
  token = token.substr(1, token.size() - 2);
  constexpr std::uint32_t kReplacement = 0xFFFD;
  auto hex4 = [&](std::size_t at, std::uint32_t* out) {
    // `at` is the index of the first digit. On failure *out keeps its old value.
    if (at + 4 > token.size()) return false;
    std::uint32_t v = 0;
    for (std::size_t k = at; k < at + 4; ++k) {
      const char c = token[k];
      v <<= 4;
      if (c >= '0' && c <= '9') v |= std::uint32_t(c - '0');
      else if (c >= 'a' && c <= 'f') v |= std::uint32_t(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') v |= std::uint32_t(c - 'A' + 10);
      else return false;
    }
    *out = v;
    return true;
  };
  std::string out;
  out.reserve(token.size());
  for (std::size_t i = 0; i < token.size(); ++i) {
    const char c = token[i];
    // A backslash that ends the text has nothing to escape and is copied as it is.
    if (c != '\\' || i + 1 >= token.size()) {
      out.push_back(c);
      continue;
    }
    const char e = token[++i];
    switch (e) {
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u': {
        std::uint32_t cp = 0;
        if (!hex4(i + 1, &cp)) {
          append_utf8(out, kReplacement);
          break;
        }
        i += 4;
        if (cp >= 0xD800 && cp < 0xDC00) {
          std::uint32_t low = 0;
          if (i + 2 < token.size() && token[i + 1] == '\\' && token[i + 2] == 'u' && hex4(i + 3, &low) &&
              low >= 0xDC00 && low < 0xE000) {
            // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            // i stands on the last digit of the first escape; six more characters cover the second
            // one.
            i += 6;
          } else {
            // Only the first escape is used up, so whatever follows is decoded on its own in the
            // next turns.
            cp = kReplacement;
          }
        } else if (cp >= 0xDC00 && cp < 0xE000) {
          cp = kReplacement;
        }
        append_utf8(out, cp);
        break;
      }
      default: out.push_back(e); break;  // " \ / and anything else as written
    }
  }
  return out;
}

// Elements of an array as text forms joined with ", ".
std::string join_array(od::array arr) {
  std::string out;
  bool first = true;
  for (auto el : arr) {
    // With false, a nested array stays JSON instead of being joined as well: ["a", null, [1]]
    // gives "a, None, [1]".
    Scalar s = read_value(take(std::move(el)), false);
    if (!first) out += ", ";
    first = false;
    out += text_of(s);
  }
  return out;
}

// Consumes v, which On-Demand parsing allows only once, so a caller keeps the Scalar and not the
// value. join_arrays affects only an array at this level.
Scalar read_value(od::value v, bool join_arrays) {
  Scalar s;
  switch (take(v.type())) {
    case od::json_type::null:
      // The type is judged from the first character alone, so a word that merely starts with "n"
      // gets this far and is refused here.
      if (!v.is_null()) throw std::runtime_error("invalid literal");
      s.kind = Scalar::Null;
      break;
    case od::json_type::boolean:
      s.kind = Scalar::Bool;
      s.b = take(v.get_bool());
      break;
    case od::json_type::number:
      read_number(v, s);
      break;
    case od::json_type::string: {
      s.kind = Scalar::Text;
      // Fetched before get_string, which moves the parser past the string; the fallback needs the
      // token as written.
      const std::string_view token = v.raw_json_token();
      if (v.get_string().get(s.text)) {
        // A lone surrogate escape: decode it ourselves, U+FFFD in its place.
        t_decoded.push_back(decode_json_string(token));
        // A deque does not move its elements on push_back, so views handed out earlier stay valid.
        // In a growing vector, short strings would move together with their characters.
        s.text = t_decoded.back();
      }
      break;
    }
    case od::json_type::array: {
      s.kind = Scalar::Compound;
      s.is_array = true;
      od::array arr = take(v.get_array());
      if (join_arrays) {
        s.joined = join_array(arr);
      } else {
        s.text = take(arr.raw_json());
      }
      break;
    }
    case od::json_type::object: {
      s.kind = Scalar::Compound;
      od::object obj = take(v.get_object());
      s.text = take(obj.raw_json());
      break;
    }
  }
  return s;
}

std::string trim_raw(std::string_view raw) {
  while (!raw.empty() && std::isspace(static_cast<unsigned char>(raw.back()))) raw.remove_suffix(1);
  return std::string(raw);
}

std::string text_of(const Scalar& s) {
  switch (s.kind) {
    case Scalar::Missing:
    case Scalar::Null:
      return "None";
    case Scalar::Bool:
      return s.b ? "True" : "False";
    case Scalar::Int:
      return std::to_string(s.i);
    case Scalar::UInt:
      return std::to_string(s.u);
    case Scalar::BigInt:
      return std::string(s.text);
    case Scalar::Real:
      return sync_fields::real_text(s.d);
    case Scalar::Text:
      return std::string(s.text);
    case Scalar::Compound:
      // Raw JSON of an array is at least "[]", so an empty text means the array was joined on
      // reading.
      return s.is_array && s.text.empty() ? s.joined : trim_raw(s.text);
  }
  return {};
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// A decimal number with optional sign, fraction and exponent; no inf/nan/hex.
std::optional<double> parse_decimal(std::string_view t) {
  while (!t.empty() && blank(t.front())) t.remove_prefix(1);
  while (!t.empty() && blank(t.back())) t.remove_suffix(1);
  if (t.empty()) return std::nullopt;
  std::size_t p = 0;
  if (t[p] == '+' || t[p] == '-') ++p;
  std::size_t digits = 0;
  while (p < t.size() && std::isdigit(static_cast<unsigned char>(t[p]))) ++p, ++digits;
  if (p < t.size() && t[p] == '.') {
    ++p;
    while (p < t.size() && std::isdigit(static_cast<unsigned char>(t[p]))) ++p, ++digits;
  }
  // Digits on both sides of the point count together: ".5" and "5." pass, a lone "." does not.
  if (digits == 0) return std::nullopt;
  if (p < t.size() && (t[p] == 'e' || t[p] == 'E')) {
    ++p;
    if (p < t.size() && (t[p] == '+' || t[p] == '-')) ++p;
    std::size_t exp_digits = 0;
    while (p < t.size() && std::isdigit(static_cast<unsigned char>(t[p]))) ++p, ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
  }
  if (p != t.size()) return std::nullopt;
  std::string_view body = t;
  // from_chars takes a leading minus but not a plus.
  if (body.front() == '+') body.remove_prefix(1);
  double value = 0;
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
  // from_chars leaves value untouched in this case, so strtod is asked which end of the range was
  // passed: "-1e999" gives minus infinity, "1e-999" gives zero.
  if (ec == std::errc::result_out_of_range) {
    // Overflow reads as an infinity, underflow as zero, as strtod does.
    value = (body.front() == '-' ? -1.0 : 1.0) *
            (std::strtod(std::string(body).c_str(), nullptr) == 0 ? 0.0 : HUGE_VAL);
    return value;
  }
  if (ec != std::errc() || end != body.data() + body.size()) return std::nullopt;
  return value;
}

// Text that is not a plain decimal number rates 0, as do null, missing and compound values.
double rating_of(const Scalar& s) {
  switch (s.kind) {
    case Scalar::Bool:
      return s.b ? 1.0 : 0.0;
    case Scalar::Int:
      return static_cast<double>(s.i);
    case Scalar::UInt:
      return static_cast<double>(s.u);
    case Scalar::BigInt:
    case Scalar::Real:
      return s.d;
    case Scalar::Text:
      return parse_decimal(s.text).value_or(0.0);
    default:
      return 0.0;
  }
}

// Differs from text_of only for null and missing values, which give an empty string instead of
// "None".
std::string joined_of(const Scalar& s) {
  if (s.kind == Scalar::Missing || s.kind == Scalar::Null) return {};
  return text_of(s);
}

// Written unconverted; compound values (which SQLite cannot bind) as their JSON.
db::SqlValue as_received(const Scalar& s) {
  switch (s.kind) {
    case Scalar::Missing:
    case Scalar::Null:
      return std::monostate{};
    case Scalar::Bool:
      return std::int64_t(s.b ? 1 : 0);
    case Scalar::Int:
      return s.i;
    case Scalar::UInt:
      // SQLite integers are signed 64-bit, so a larger value is stored as the nearest double and
      // may lose its last digits.
      return static_cast<double>(s.u);
    case Scalar::BigInt:
    case Scalar::Real:
      return s.d;
    case Scalar::Text:
      // Lives in the parser's buffer (or t_decoded) for the whole reply.
      return s.text;
    case Scalar::Compound:
      return text_of(s);
  }
  return std::monostate{};
}

bool truthy(const Scalar& s) {
  switch (s.kind) {
    case Scalar::Missing:
    case Scalar::Null:
      return false;
    case Scalar::Bool:
      return s.b;
    case Scalar::Int:
      return s.i != 0;
    case Scalar::UInt:
      return s.u != 0;
    case Scalar::BigInt:
      return true;
    case Scalar::Real:
      return s.d != 0.0;
    case Scalar::Text:
      return !s.text.empty();
    case Scalar::Compound: {
      if (s.text.empty()) return !s.joined.empty();
      // Blanks are dropped just for this comparison, so "[ ]" and "{ }" count as empty like "[]"
      // and "{}".
      std::string squeezed;
      for (char c : s.text) {
        if (!blank(c)) squeezed.push_back(c);
      }
      return squeezed != "[]" && squeezed != "{}";
    }
  }
  return false;
}

// Meaningful once the root value has been consumed: the position is then out of bounds, unless
// more content follows, as in "[] x".
bool at_document_end(od::document& doc) {
  return doc.current_location().error() == simdjson::OUT_OF_BOUNDS;
}

}  // namespace sync_values
