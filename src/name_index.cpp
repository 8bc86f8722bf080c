#include "name_index.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <stdexcept>

namespace db::detail {
namespace {

// First-byte values of multi-byte sequences, as SQLite's decoder reads them.
const unsigned char kLeadBits[64] = {
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c,
    0x0d, 0x0e, 0x0f, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19,
    0x1a, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06,
    0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x00, 0x01, 0x02, 0x03,
    0x04, 0x05, 0x06, 0x07, 0x00, 0x01, 0x02, 0x03, 0x00, 0x01, 0x00, 0x00,
};

// One character; a lead byte swallows every continuation byte after it, and
// what cannot be a character reads as U+FFFD. Stops on NUL without moving.
inline std::uint32_t next_char(const unsigned char*& z) {
  std::uint32_t c = *z;
  if (c == 0) return 0;
  ++z;
  if (c >= 0xc0) {
    c = kLeadBits[c - 0xc0];
    while ((*z & 0xc0) == 0x80) c = (c << 6) + (0x3f & *z++);
    if (c < 0x80 || (c & 0xfffff800u) == 0xd800 || (c & 0xfffffffeu) == 0xfffe) c = 0xfffd;
  }
  return c;
}

// First place of `needle` in [hay, hay + n), or nullptr.
inline const char* find_bytes(const char* hay, std::size_t n, const std::string& needle) {
#if defined(__GLIBC__)
  return static_cast<const char*>(memmem(hay, n, needle.data(), needle.size()));
#else
  const std::size_t at = std::string_view(hay, n).find(needle);
  return at == std::string_view::npos ? nullptr : hay + at;
#endif
}

enum Outcome { kMatch, kNoMatch, kNoWildcardMatch };

// Backtracking as LIKE does it: a "%" tries each later place where the next
// pattern character occurs.
Outcome compare(const unsigned char* p, const unsigned char* s) {
  std::uint32_t c;
  while ((c = next_char(p)) != 0) {
    if (c == '%') {
      while ((c = next_char(p)) == '%' || c == '_') {
        if (c == '_' && next_char(s) == 0) return kNoWildcardMatch;
      }
      if (c == 0) return kMatch;
      if (c < 0x80) {
        for (;;) {
          const unsigned char* hit =
              reinterpret_cast<const unsigned char*>(std::strchr(reinterpret_cast<const char*>(s), int(c)));
          if (!hit) break;
          s = hit + 1;
          const Outcome r = compare(p, s);
          if (r != kNoMatch) return r;
        }
      } else {
        std::uint32_t c2;
        while ((c2 = next_char(s)) != 0) {
          if (c2 != c) continue;
          const Outcome r = compare(p, s);
          if (r != kNoMatch) return r;
        }
      }
      return kNoWildcardMatch;
    }
    const std::uint32_t c2 = next_char(s);
    if (c == c2) continue;
    if (c == '_' && c2 != 0) continue;
    return kNoMatch;
  }
  return *s == 0 ? kMatch : kNoMatch;
}

}  // namespace

bool like_folded(const char* pattern, const char* text) {
  return compare(reinterpret_cast<const unsigned char*>(pattern),
                 reinterpret_cast<const unsigned char*>(text)) == kMatch;
}

void fold_ascii(std::string& bytes) {
  for (char& ch : bytes) {
    if (ch >= 'A' && ch <= 'Z') ch = char(ch + ('a' - 'A'));
  }
}

bool plain_utf8(std::string_view bytes) {
  const auto* z = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* end = z + bytes.size();
  while (z < end) {
    const unsigned char b = *z;
    if (b == 0) return false;
    if (b < 0x80) {
      ++z;
      continue;
    }
    int extra;
    std::uint32_t c;
    if (b >= 0xc2 && b <= 0xdf) {
      extra = 1;
      c = b & 0x1f;
    } else if (b >= 0xe0 && b <= 0xef) {
      extra = 2;
      c = b & 0x0f;
    } else if (b >= 0xf0 && b <= 0xf4) {
      extra = 3;
      c = b & 0x07;
    } else {
      return false;
    }
    if (end - z <= extra) return false;
    for (int i = 1; i <= extra; ++i) {
      if ((z[i] & 0xc0) != 0x80) return false;
      c = (c << 6) | (z[i] & 0x3f);
    }
    const std::uint32_t least[] = {0, 0x80, 0x800, 0x10000};
    if (c < least[extra] || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff) ||
        (c & 0xfffffffeu) == 0xfffe) {
      return false;
    }
    z += extra + 1;
  }
  return true;
}

NameQuery make_name_query(const std::string& text, std::size_t max_pattern_bytes) {
  NameQuery q;
  q.folded = text;
  fold_ascii(q.folded);
  if (text.size() + 2 > max_pattern_bytes || !plain_utf8(text)) {
    q.usable = false;
    return q;
  }
  std::size_t run_start = 0;
  for (std::size_t i = 0; i <= q.folded.size(); ++i) {
    const bool wild = i < q.folded.size() && (q.folded[i] == '%' || q.folded[i] == '_');
    if (wild) q.plain = false;
    if (wild || i == q.folded.size()) {
      if (i - run_start > q.longest.size()) q.longest = q.folded.substr(run_start, i - run_start);
      run_start = i + 1;
    }
  }
  return q;
}

void NameIndex::reserve(std::size_t rows, std::size_t name_bytes) {
  if (name_bytes == 0) name_bytes = rows * 40;
  ids_.reserve(ids_.size() + rows);
  starts_.reserve(starts_.size() + rows);
  category_.reserve(category_.size() + rows);
  flags_.reserve(flags_.size() + rows);
  arena_.reserve(arena_.size() + name_bytes + rows);
}

void NameIndex::compact() {
  ids_.shrink_to_fit();
  starts_.shrink_to_fit();
  category_.shrink_to_fit();
  flags_.shrink_to_fit();
  odd_rows_.shrink_to_fit();
  arena_.shrink_to_fit();
}

// Rows trickle in while a sync writes; a quarter more each time keeps the
// copying small and the unused room at most a quarter.
void NameIndex::make_room(std::size_t name_bytes) {
  if (ids_.size() == ids_.capacity()) {
    const std::size_t rows = ids_.size() / 4 + 1024;
    ids_.reserve(ids_.size() + rows);
    starts_.reserve(starts_.size() + rows);
    category_.reserve(category_.size() + rows);
    flags_.reserve(flags_.size() + rows);
  }
  if (arena_.size() + name_bytes + 1 > arena_.capacity()) {
    arena_.reserve(arena_.size() + arena_.size() / 4 + name_bytes + 65536);
  }
}

void NameIndex::append(std::int64_t id, std::optional<std::string_view> category, Name kind,
                       std::string_view name) {
  // LIKE reads a text up to its first NUL.
  const void* nul = name.empty() ? nullptr : std::memchr(name.data(), 0, name.size());
  if (nul) {
    name = name.substr(0, std::size_t(static_cast<const char*>(nul) - name.data()));
  }
  if (arena_.size() + name.size() + 1 > 0xffffffffu) throw std::length_error("names too large");
  make_room(name.size());
  const std::uint32_t row = std::uint32_t(ids_.size());
  ids_.push_back(id);
  starts_.push_back(std::uint32_t(arena_.size()));
  std::uint32_t key = kNoCategory;
  if (category) {
    if (last_category_key_ != kNoCategory && *category == last_category_) {
      key = last_category_key_;
    } else {
      auto [it, fresh] =
          category_keys_.try_emplace(std::string(*category), std::uint32_t(category_keys_.size()));
      key = it->second;
      last_category_.assign(category->data(), category->size());
      last_category_key_ = key;
    }
  }
  category_.push_back(key);
  std::uint8_t flag = kPlain;
  if (kind == Name::Null) {
    flag = kNull;
  } else {
    const std::size_t at = arena_.size();
    arena_.insert(arena_.end(), name.begin(), name.end());
    std::string_view stored(arena_.data() + at, name.size());
    if (!plain_utf8(stored)) {
      flag = kOdd;
      odd_rows_.push_back(row);
    }
    for (std::size_t i = at; i < arena_.size(); ++i) {
      char& ch = arena_[i];
      if (ch >= 'A' && ch <= 'Z') ch = char(ch + ('a' - 'A'));
    }
  }
  arena_.push_back('\0');
  flags_.push_back(flag);
}

std::size_t NameIndex::memory_bytes() const {
  return ids_.capacity() * sizeof(std::int64_t) + starts_.capacity() * sizeof(std::uint32_t) +
         category_.capacity() * sizeof(std::uint32_t) + flags_.capacity() +
         odd_rows_.capacity() * sizeof(std::uint32_t) + arena_.capacity() +
         category_keys_.size() * 64;
}

// The row whose name holds arena byte `byte`, searching forward from row `from`.
std::size_t NameIndex::row_of(std::size_t byte, std::size_t from) const {
  std::size_t step = 1;
  std::size_t lo = from;
  std::size_t hi = from + 1;
  while (hi < starts_.size() && starts_[hi] <= byte) {
    lo = hi;
    hi = std::min(starts_.size(), hi + step);
    step *= 2;
  }
  // starts_[lo] <= byte and (hi == size or starts_[hi] > byte)
  auto it = std::upper_bound(starts_.begin() + lo, starts_.begin() + hi, std::uint32_t(byte));
  return std::size_t(it - starts_.begin()) - 1;
}

bool NameIndex::exact(std::size_t row, const std::string& pattern) const {
  if (flags_[row] == kNull) return false;
  return like_folded(pattern.c_str(), arena_.data() + starts_[row]);
}

std::vector<std::uint32_t> NameIndex::match(const NameQuery& query,
                                            const std::optional<std::string>& category) const {
  std::vector<std::uint32_t> out;
  std::uint32_t wanted = kNoCategory;
  if (category) {
    auto it = category_keys_.find(*category);
    if (it == category_keys_.end()) return out;
    wanted = it->second;
  }
  auto in_category = [&](std::size_t row) { return !category || category_[row] == wanted; };
  const std::size_t n = ids_.size();

  if (query.folded.empty()) {
    for (std::size_t row = 0; row < n; ++row) {
      if (in_category(row)) out.push_back(std::uint32_t(row));
    }
    return out;
  }

  const std::string pattern = "%" + query.folded + "%";
  if (query.longest.empty()) {
    // Only wildcards: the matcher is cheap on every row.
    for (std::size_t row = 0; row < n; ++row) {
      if (in_category(row) && exact(row, pattern)) out.push_back(std::uint32_t(row));
    }
    return out;
  }

  // Every match holds the longest literal run; find those rows in one pass
  // over the names, then confirm the rest of the pattern where it has more.
  const char* base = arena_.data();
  const std::size_t total = arena_.size();
  const std::string& needle = query.longest;
  std::size_t pos = 0;
  std::size_t row = 0;
  while (pos < total) {
    const char* hit = find_bytes(base + pos, total - pos, needle);
    if (!hit) break;
    row = row_of(std::size_t(hit - base), row);
    if (flags_[row] == kPlain && in_category(row) && (query.plain || exact(row, pattern))) {
      out.push_back(std::uint32_t(row));
    }
    pos = row + 1 < n ? starts_[row + 1] : total;
    ++row;
    if (row >= n) break;
  }

  // Names SQLite decodes differently from their bytes are matched as it does.
  if (!odd_rows_.empty()) {
    std::vector<std::uint32_t> odd;
    for (std::uint32_t r : odd_rows_) {
      if (in_category(r) && exact(r, pattern)) odd.push_back(r);
    }
    if (!odd.empty()) {
      std::vector<std::uint32_t> merged;
      merged.reserve(out.size() + odd.size());
      std::merge(out.begin(), out.end(), odd.begin(), odd.end(), std::back_inserter(merged));
      out.swap(merged);
    }
  }
  return out;
}

}  // namespace db::detail
