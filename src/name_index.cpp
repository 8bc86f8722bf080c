/*
 * Keeps ids, categories and folded names in compact columns, one entry per row, and answers
 * pattern and category searches and sort orders from them. Names lie end to end in one arena, each
 * closed by a NUL, with starts_ telling where each begins. append takes rows in rising id order
 * and empties the sort orders, so make_orders has to run after the last append. save writes the
 * columns as raw bytes, and load checks them against the rules append keeps before it returns an
 * index.
 */
#include "name_index.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <iterator>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <type_traits>

namespace db::detail {

namespace {
unsigned bits_of(std::uint32_t value) { return unsigned(std::bit_width(value)); }
}  // namespace

// Numbers lie end to end, each bits_ wide, and the width grows when a larger value comes. At 32
// bits every value fits, and the test avoids a shift by 32, which is undefined.
void PackedNumbers::push_back(std::uint32_t value) {
  if (bits_ < 32 && (value >> bits_) != 0) widen(bits_of(value));
  const std::size_t need = bytes_for(size_ + 1, bits_);
  // A quarter more each time: little copying, little room unused.
  if (need > bytes_.size()) bytes_.resize(std::max(need + need / 4 + 64, bytes_.capacity()));
  if (bits_ > 0) {
    // Number 3 at 5 bits starts at bit 15: byte 1, shift 7. Shift and width come to at most 39
    // bits, so one 64-bit word covers the number.
    const std::uint64_t bit = std::uint64_t(size_) * bits_;
    unsigned char* at = bytes_.data() + (bit >> 3);
    std::uint64_t word;
    std::memcpy(&word, at, sizeof word);
    word &= ~(mask() << (bit & 7));
    word |= std::uint64_t(value) << (bit & 7);
    std::memcpy(at, &word, sizeof word);
  }
  ++size_;
}

void PackedNumbers::reserve(std::size_t n) { bytes_.reserve(bytes_for(n, std::max(bits_, 1u))); }

// Repacks every number at the new width. The old values fit the wider slots, so the push_back
// calls here never widen again.
void PackedNumbers::widen(unsigned bits) {
  PackedNumbers wider;
  wider.bits_ = bits;
  wider.bytes_.reserve(std::max(bytes_.capacity(), bytes_for(size_ + 1, bits)));
  for (std::size_t i = 0; i < size_; ++i) wider.push_back((*this)[i]);
  *this = std::move(wider);
}

// Finds the width from the largest value first, so nothing is repacked on the way: {3, 9, 4} is
// stored at 4 bits each.
PackedNumbers PackedNumbers::of(const std::vector<std::uint32_t>& values) {
  PackedNumbers out;
  std::uint32_t largest = 0;
  for (std::uint32_t v : values) largest = std::max(largest, v);
  out.bits_ = bits_of(largest);
  out.bytes_.reserve(bytes_for(values.size(), out.bits_));
  for (std::uint32_t v : values) out.push_back(v);
  return out;
}

void NameIndex::reserve(std::size_t rows) {
  starts_.reserve(starts_.size() + rows);
  category_.reserve(category_.size() + rows);
}

// orders_ is left out of the copy, because the first append would empty it anyway.
NameIndex NameIndex::copy_for_appending(std::size_t rows) const {
  // Each vector copied once into room that takes the rows to come.
  auto with_room = [](const auto& from, std::size_t more) {
    std::remove_cvref_t<decltype(from)> to;
    to.reserve(from.size() + more);
    to.assign(from.begin(), from.end());
    return to;
  };
  // Arena room is guessed from the mean name so far, NUL included: 20000 bytes over 1000 rows give
  // 21 a row.
  const std::size_t average = size() ? arena_.size() / size() + 1 : 32;
  NameIndex copy;
  auto packed_with_room = [](const PackedNumbers& from, std::size_t more) {
    PackedNumbers to = from;
    to.reserve(from.size() + more);
    return to;
  };
  copy.runs_ = runs_;
  copy.id_base_ = id_base_;
  copy.ids_ = packed_with_room(ids_, ids_.empty() ? 0 : rows);
  copy.last_id_ = last_id_;
  copy.starts_ = packed_with_room(starts_, rows);
  copy.category_ = packed_with_room(category_, rows);
  copy.null_rows_ = null_rows_;
  copy.arena_ = with_room(arena_, rows * average);
  copy.category_keys_ = category_keys_;
  copy.last_category_ = last_category_;
  copy.last_category_key_ = last_category_key_;
  return copy;
}

void NameIndex::compact() {
  runs_.shrink_to_fit();
  ids_.shrink_to_fit();
  starts_.shrink_to_fit();
  category_.shrink_to_fit();
  null_rows_.shrink_to_fit();
  arena_.shrink_to_fit();
}

// Adds one row at the end. Ids must rise strictly and stay within 0xffffffff of the first, so that
// an offset fits in 32 bits: with a first id of 1000, id 5000 has offset 4000. The length checks
// throw before any column has grown, so the columns keep equal lengths.
void NameIndex::append(std::int64_t id, std::optional<std::string_view> category,
                       std::optional<std::string_view> name) {
  if (size() == 0) id_base_ = id;
  if (id < id_base_ || std::uint64_t(id - id_base_) > 0xffffffffu || (size() > 0 && id <= last_id_)) {
    throw std::length_error("ids too far apart or out of order");
  }
  thread_local std::string folded;
  folded.clear();
  if (name) text_match::fold_into(*name, folded);
  // starts_ keeps arena positions in 32 bits, so the arena may not outgrow them.
  if (arena_.size() + folded.size() + 1 > 0xffffffffu) throw std::length_error("names too large");

  // Key 0 marks a row without a category; real keys count up from 1 in order of first appearance.
  std::uint32_t key = 0;
  if (category) {
    if (last_category_key_ != 0 && *category == last_category_) {
      key = last_category_key_;
    } else {
      if (category_keys_.size() >= kMaxCategories) throw std::length_error("too many categories");
      auto [it, fresh] = category_keys_.try_emplace(std::string(*category),
                                                    std::uint32_t(category_keys_.size() + 1));
      key = it->second;
      last_category_.assign(category->data(), category->size());
      last_category_key_ = key;
    }
  }
  // Rows trickle in while a sync writes; a quarter more each time keeps the
  // copying small and the unused room at most a quarter.
  if (arena_.size() + folded.size() + 1 > arena_.capacity()) {
    arena_.reserve(arena_.size() + arena_.size() / 4 + folded.size() + 65536);
  }
  const std::uint32_t row = std::uint32_t(size());
  add_id(id);
  starts_.push_back(std::uint32_t(arena_.size()));
  category_.push_back(key);
  // A NULL name is stored like an empty one, and this list tells them apart. Rows come in rising
  // order, which keeps it sorted for is_null.
  if (!name) null_rows_.push_back(row);
  arena_.insert(arena_.end(), folded.begin(), folded.end());
  // The NUL lets strcmp and the wildcard matcher work on the arena in place.
  arena_.push_back('\0');
  // A sort order must hold every row, so a new row makes them all stale; they stay empty until
  // make_orders runs.
  for (auto& o : orders_) o.clear();
}

// Called before the row's name is stored: size() is the new row.
void NameIndex::add_id(std::int64_t id) {
  // Ids take one of two forms: runs of consecutive ids, or one offset per row in ids_, which is in
  // use once it is not empty. Ids 10, 11, 12, 20 give the runs {0, 10} and {3, 20}.
  const auto row = std::uint32_t(size());
  if (!ids_.empty()) {
    ids_.push_back(std::uint32_t(id - id_base_));
  } else if (row > 0 && id == last_id_ + 1) {
    // extends the last run
  } else {
    runs_.push_back({row, id});
    // A run costs 16 bytes, an id 4: past a quarter of the rows, ids win.
    if (runs_.size() > 64 && runs_.size() * 4 > std::size_t(row) + 1) {
      // id() reads runs_ as long as ids_ is empty, so the list is built aside and moved in after
      // the old ids have been read.
      PackedNumbers ids;
      ids.reserve(std::size_t(row) * 2);
      for (std::uint32_t r = 0; r < row; ++r) ids.push_back(std::uint32_t(this->id(r) - id_base_));
      ids.push_back(std::uint32_t(id - id_base_));
      runs_.clear();
      runs_.shrink_to_fit();
      ids_ = std::move(ids);
    }
  }
  last_id_ = id;
}

// The run wanted is the last one starting at or before the row: with runs {0, 10} and {3, 20}, row
// 4 gives 20 + 1 = 21. The first run starts at row 0, so stepping back is valid.
std::int64_t NameIndex::id(std::size_t row) const {
  if (!ids_.empty()) return id_base_ + ids_[row];
  auto it = std::upper_bound(runs_.begin(), runs_.end(), std::uint32_t(row),
                             [](std::uint32_t r, const Run& run) { return r < run.row; });
  --it;
  return it->id + std::int64_t(row - it->row);
}

std::optional<std::uint32_t> NameIndex::row_of_id(std::int64_t id) const {
  // Past this test the offset fits in 32 bits, and some run starts at or below the id, so --it
  // below is valid.
  if (size() == 0 || id < id_base_ || id > last_id_) return std::nullopt;
  if (!ids_.empty()) {
    const auto offset = std::uint32_t(id - id_base_);
    std::size_t lo = 0;
    std::size_t hi = ids_.size();
    while (lo < hi) {
      const std::size_t mid = lo + (hi - lo) / 2;
      if (ids_[mid] < offset) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    if (lo == ids_.size() || ids_[lo] != offset) return std::nullopt;
    return std::uint32_t(lo);
  }
  auto it = std::upper_bound(runs_.begin(), runs_.end(), id, [](std::int64_t i, const Run& run) { return i < run.id; });
  --it;
  // An id in the gap after a run must not land in the next run's rows: with runs {0, 10} and {3,
  // 20}, id 15 gives row 5, which is past end 3, so there is none.
  const std::size_t end = std::next(it) == runs_.end() ? size() : std::next(it)->row;
  const std::int64_t row = std::int64_t(it->row) + (id - it->id);
  if (row >= std::int64_t(end)) return std::nullopt;
  return std::uint32_t(row);
}

std::size_t NameIndex::memory_bytes() const {
  std::size_t n = runs_.capacity() * sizeof(Run) + ids_.memory_bytes() + starts_.memory_bytes() +
                  category_.memory_bytes() + null_rows_.capacity() * sizeof(std::uint32_t) +
                  arena_.capacity();
  // A node, its hash slot and the text of each category.
  for (const auto& [text, key] : category_keys_) n += 64 + text.capacity();
  for (const auto& o : orders_) n += o.memory_bytes();
  return n;
}

bool NameIndex::is_null(std::uint32_t row) const {
  return !null_rows_.empty() && std::binary_search(null_rows_.begin(), null_rows_.end(), row);
}

// The row whose name holds arena byte `byte`, searching forward from row `from`.
std::size_t NameIndex::row_at_byte(std::size_t byte, std::size_t from) const {
  // The step doubles (from + 1, + 2, + 4, + 8), then the last stretch is halved, so a near row
  // takes few reads. The name of `from` must start at or before `byte`.
  std::size_t step = 1;
  std::size_t lo = from;
  std::size_t hi = from + 1;
  while (hi < starts_.size() && starts_[hi] <= byte) {
    lo = hi;
    hi = std::min(starts_.size(), hi + step);
    step *= 2;
  }
  // starts_[lo] <= byte; the last such row before hi.
  while (hi - lo > 1) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (starts_[mid] <= byte) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return lo;
}

// False means that no row has the category, so the caller can stop with an empty result. Without a
// category the key is 0 and callers must not compare it, since rows without a category have that
// key too.
bool NameIndex::category_key(const std::optional<std::string>& category, std::uint32_t& key) const {
  key = 0;
  if (!category) return true;
  auto it = category_keys_.find(*category);
  if (it == category_keys_.end()) return false;
  key = it->second;
  return true;
}

// Gives the rows in ascending order by one of three ways: an empty pattern takes every row of the
// category, NULL names included, wildcards alone test each name, and literal text is searched for
// in the arena as one block.
std::vector<std::uint32_t> NameIndex::match(const text_match::Pattern& pattern,
                                            const std::optional<std::string>& category) const {
  std::vector<std::uint32_t> out;
  std::uint32_t wanted = 0;
  if (!category_key(category, wanted)) return out;
  auto in_category = [&](std::size_t row) { return !category || category_[row] == wanted; };
  const std::size_t n = size();

  if (pattern.empty()) {
    for (std::size_t row = 0; row < n; ++row) {
      if (in_category(row)) out.push_back(std::uint32_t(row));
    }
    return out;
  }
  if (pattern.longest.empty()) {
    // Only wildcards: the matcher is cheap on every row.
    for (std::size_t row = 0; row < n; ++row) {
      // A NULL name is stored empty and a lone wildcard could match that, so it is refused first.
      if (in_category(row) && !is_null(std::uint32_t(row)) &&
          text_match::wildcard_match(pattern.wrapped.c_str(), arena_.data() + starts_[row])) {
        out.push_back(std::uint32_t(row));
      }
    }
    return out;
  }

  // Every match holds the longest literal run; find those rows in one pass
  // over the names, then confirm the rest of the pattern where it has more.
  // A NULL name is stored empty, so no literal is found in it.
  const char* base = arena_.data();
  const std::size_t total = arena_.size();
  const std::string& needle = pattern.longest;
  // pos stays at the start of row's name, so a name is reported once however often it holds the
  // needle. With names "abba" and "cab" and needle "b", byte 1 is row 0, pos jumps to 5, and byte
  // 7 is row 1.
  std::size_t pos = 0;
  std::size_t row = 0;
  while (pos < total && row < n) {
    const char* hit = static_cast<const char*>(memmem(base + pos, total - pos, needle.data(), needle.size()));
    if (!hit) break;
    row = row_at_byte(std::size_t(hit - base), row);
    if (in_category(row) &&
        (pattern.plain || text_match::wildcard_match(pattern.wrapped.c_str(), base + starts_[row]))) {
      out.push_back(std::uint32_t(row));
    }
    ++row;
    pos = row < n ? starts_[row] : total;
  }
  return out;
}

// Filters a given list instead of scanning, keeping its order and its repeats. Rows beyond the
// index are skipped.
std::vector<std::uint32_t> NameIndex::match_among(
    const std::vector<std::uint32_t>& rows, const text_match::Pattern& pattern,
    const std::optional<std::string>& category) const {
  std::vector<std::uint32_t> out;
  std::uint32_t wanted = 0;
  if (!category_key(category, wanted)) return out;
  for (std::uint32_t row : rows) {
    if (row >= size() || (category && category_[row] != wanted)) continue;
    if (!pattern.empty() &&
        (is_null(row) ||
         !text_match::matches(pattern, arena_.data() + starts_[row], end_of(row) - starts_[row]))) {
      continue;
    }
    out.push_back(row);
  }
  return out;
}

// Fills orders_ for the keys asked for and leaves the others as they are. An order lists row
// numbers, smallest value first: names "cab", "abba" give {1, 0}.
void NameIndex::make_orders(const std::vector<SortValues>& values, const std::vector<Key>& keys) {
  if (values.size() != size()) throw std::invalid_argument("one sort value per row");
  std::vector<std::uint32_t> identity(size());
  // Each sort starts from rising rows and is stable, so equal values stay in row order, which is
  // id order.
  std::iota(identity.begin(), identity.end(), 0u);
  for (Key key : keys) {
    std::vector<std::uint32_t> o = identity;
    switch (key) {
      case Key::Name: {
        // Each name's address once, rather than unpacked at every comparison.
        std::vector<const char*> at(size());
        for (std::size_t r = 0; r < size(); ++r) at[r] = arena_.data() + starts_[r];
        std::stable_sort(o.begin(), o.end(), [&](std::uint32_t a, std::uint32_t b) {
          return std::strcmp(at[a], at[b]) < 0;
        });
        break;
      }
      case Key::Year: {
        std::vector<std::uint16_t> year(size());
        for (std::size_t r = 0; r < size(); ++r) year[r] = std::uint16_t(text_match::year_of(name(r)));
        std::stable_sort(o.begin(), o.end(), [&](std::uint32_t a, std::uint32_t b) { return year[a] < year[b]; });
        break;
      }
      case Key::Rating:
        std::stable_sort(o.begin(), o.end(),
                         [&](std::uint32_t a, std::uint32_t b) { return values[a].rating < values[b].rating; });
        break;
      case Key::Added:
        std::stable_sort(o.begin(), o.end(),
                         [&](std::uint32_t a, std::uint32_t b) { return values[a].added < values[b].added; });
        break;
    }
    orders_[std::size_t(key)] = PackedNumbers::of(o);
  }
}

}  // namespace db::detail

namespace db::detail {
namespace {

// Copies the value's bytes as they lie in memory, so saved data reads back only where sizes and
// byte order are the same.
template <typename T>
void put(std::string& out, const T& value) {
  static_assert(std::is_trivially_copyable_v<T>);
  out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

template <typename T>
void put_vector(std::string& out, const std::vector<T>& v) {
  put(out, std::uint64_t(v.size()));
  out.append(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(T));
}

// Reads what put and put_vector wrote; any read past the end fails them all.
class Bytes {
 public:
  explicit Bytes(std::string_view bytes) : rest_(bytes) {}
  template <typename T>
  bool get(T& value) {
    if (rest_.size() < sizeof value) return false;
    std::memcpy(&value, rest_.data(), sizeof value);
    rest_.remove_prefix(sizeof value);
    return true;
  }
  template <typename T>
  bool get_vector(std::vector<T>& v) {
    std::uint64_t n = 0;
    // Dividing the bytes left, rather than multiplying n, cannot overflow, and it keeps a wrong
    // count from asking for more memory than the data itself fills.
    if (!get(n) || n > rest_.size() / sizeof(T)) return false;
    v.resize(std::size_t(n));
    // An empty vector's data() may be null, which memcpy must never get.
    if (n != 0) std::memcpy(v.data(), rest_.data(), std::size_t(n) * sizeof(T));
    rest_.remove_prefix(std::size_t(n) * sizeof(T));
    return true;
  }
  bool get_text(std::string& s) {
    std::uint32_t n = 0;
    if (!get(n) || n > rest_.size()) return false;
    s.assign(rest_.data(), n);
    rest_.remove_prefix(n);
    return true;
  }
  bool get_packed(PackedNumbers& p) { return p.load(rest_); }
  bool get_bytes(std::size_t n, std::string_view& out) {
    if (rest_.size() < n) return false;
    out = rest_.substr(0, n);
    rest_.remove_prefix(n);
    return true;
  }
  std::string_view rest() const { return rest_; }
  bool at_end() const { return rest_.empty(); }

 private:
  std::string_view rest_;
};

template <typename T>
bool strictly_ascending(const std::vector<T>& v) {
  return std::adjacent_find(v.begin(), v.end(), [](T a, T b) { return a >= b; }) == v.end();
}

bool strictly_ascending(const PackedNumbers& v) {
  for (std::size_t i = 1; i < v.size(); ++i) {
    if (v[i - 1] >= v[i]) return false;
  }
  return true;
}

// `seen` holds n marks below `mark`, left at `mark` for every row when true.
bool is_permutation_of_rows(const PackedNumbers& order, std::size_t n,
                            std::vector<std::uint8_t>& seen, std::uint8_t mark) {
  if (order.size() != n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t r = order[i];
    // n entries, each below n and none seen twice, must hold every row once.
    if (r >= n || seen[r] == mark) return false;
    seen[r] = mark;
  }
  return true;
}

}  // namespace

// Writes count, width and the packed bytes without the last eight, which are padding for the
// 64-bit word access; load puts them back.
void PackedNumbers::save(std::string& out) const {
  put(out, std::uint64_t(size_));
  put(out, std::uint32_t(bits_));
  out.append(reinterpret_cast<const char*>(bytes_.data()), bytes_for(size_, bits_) - 8);
}

bool PackedNumbers::load(std::string_view& bytes) {
  Bytes in(bytes);
  std::uint64_t n = 0;
  std::uint32_t bits = 0;
  // Numbers of width 0 take no bytes, so without this cap a tiny input could claim any count.
  if (!in.get(n) || !in.get(bits) || bits > 32 || n > bytes.size() * 8) return false;
  const std::size_t stored = bytes_for(std::size_t(n), bits) - 8;
  std::string_view body;
  if (!in.get_bytes(stored, body)) return false;
  bytes_.resize(stored + 8);
  if (stored != 0) std::memcpy(bytes_.data(), body.data(), stored);
  size_ = std::size_t(n);
  bits_ = bits;
  bytes = in.rest();
  return true;
}

// Writes the fields in exactly the order load reads them; nothing in the format tells them apart.
void NameIndex::save(std::string& out) const {
  std::vector<std::uint32_t> run_rows;
  std::vector<std::int64_t> run_ids;
  for (const Run& r : runs_) {
    run_rows.push_back(r.row);
    run_ids.push_back(r.id);
  }
  put_vector(out, run_rows);
  put_vector(out, run_ids);
  put(out, id_base_);
  ids_.save(out);
  put(out, last_id_);
  starts_.save(out);
  category_.save(out);
  put_vector(out, null_rows_);
  put_vector(out, arena_);
  // Keys run from 1 without gaps, so placing each text at key - 1 lets load recover the key from
  // the position.
  std::vector<const std::string*> categories(category_keys_.size());
  for (const auto& [text, key] : category_keys_) categories[key - 1] = &text;
  put(out, std::uint64_t(categories.size()));
  for (const std::string* text : categories) {
    put(out, std::uint32_t(text->size()));
    out.append(*text);
  }
  for (const auto& o : orders_) o.save(out);
}

// Rebuilds an index from what save wrote, or gives nothing. The searches rely on rising starts,
// rising ids and names closed by a NUL, so these are tested before the index is returned.
std::optional<NameIndex> NameIndex::load(std::string_view bytes) {
  Bytes in(bytes);
  NameIndex x;
  std::vector<std::uint32_t> run_rows;
  std::vector<std::int64_t> run_ids;
  std::uint64_t categories = 0;
  if (!in.get_vector(run_rows) || !in.get_vector(run_ids) || !in.get(x.id_base_) ||
      !in.get_packed(x.ids_) || !in.get(x.last_id_) || !in.get_packed(x.starts_) ||
      !in.get_packed(x.category_) || !in.get_vector(x.null_rows_) || !in.get_vector(x.arena_) ||
      !in.get(categories) || categories > kMaxCategories) {
    return std::nullopt;
  }
  for (std::uint32_t key = 1; key <= categories; ++key) {
    std::string text;
    if (!in.get_text(text) || !x.category_keys_.try_emplace(std::move(text), key).second)
      return std::nullopt;
  }
  for (auto& o : x.orders_) {
    if (!in.get_packed(o)) return std::nullopt;
  }
  if (!in.at_end()) return std::nullopt;
  // Far from either end, so that no id sum below can overflow.
  constexpr std::int64_t kIdLimit = std::int64_t(1) << 61;
  if (x.id_base_ < -kIdLimit || x.id_base_ > kIdLimit) return std::nullopt;

  const std::size_t n = x.starts_.size();
  // Names: each starts after the last one's NUL, and the arena holds no
  // other NUL, so every name ends where the next begins.
  if (x.category_.size() != n || x.arena_.size() > 0xffffffffu) return std::nullopt;
  if (n == 0 ? !x.arena_.empty() || !x.ids_.empty() || !run_rows.empty() || !x.null_rows_.empty()
             : x.starts_[0] != 0 || x.arena_.empty() || x.arena_.back() != '\0' ||
                   !strictly_ascending(x.starts_) || x.starts_.back() >= x.arena_.size()) {
    return std::nullopt;
  }
  for (std::size_t r = 0; r < n; ++r) {
    const std::size_t start = x.starts_[r];
    if (std::strlen(x.arena_.data() + start) != x.end_of(r) - start) return std::nullopt;
  }
  for (std::uint32_t c : x.category_) {
    if (c > categories) return std::nullopt;
  }
  if (!strictly_ascending(x.null_rows_) || (!x.null_rows_.empty() && x.null_rows_.back() >= n))
    return std::nullopt;
  // match counts on NULL names being empty: its literal scan does not ask is_null.
  for (std::uint32_t r : x.null_rows_) {
    if (x.end_of(r) != x.starts_[r]) return std::nullopt;
  }
  // Ids: one per row, or runs that start at row 0; ascending either way,
  // from id_base_ to last_id_.
  if (run_rows.size() != run_ids.size()) return std::nullopt;
  if (n > 0) {
    if (!x.ids_.empty()) {
      if (!run_rows.empty() || x.ids_.size() != n || x.ids_[0] != 0 ||
          !strictly_ascending(x.ids_)) {
        return std::nullopt;
      }
    } else {
      if (run_rows.empty() || run_rows[0] != 0 || !strictly_ascending(run_rows) ||
          run_rows.back() >= n || run_ids[0] != x.id_base_) {
        return std::nullopt;
      }
      // A run's ids must fit the 32-bit offset and end before the next run begins: 3 rows from id
      // 10 end at 12, so the next run starts at 13 or later. The limit on the id is tested first
      // so that the subtraction cannot overflow.
      for (std::size_t i = 0; i < run_rows.size(); ++i) {
        const std::size_t end = i + 1 < run_rows.size() ? run_rows[i + 1] : n;
        const std::int64_t length = std::int64_t(end - run_rows[i]);
        if (run_ids[i] < x.id_base_ || run_ids[i] > 2 * kIdLimit ||
            run_ids[i] - x.id_base_ > 0xffffffffll - length)
          return std::nullopt;
        if (i + 1 < run_rows.size() && run_ids[i + 1] <= run_ids[i] + length - 1)
          return std::nullopt;
      }
      for (std::size_t i = 0; i < run_rows.size(); ++i)
        x.runs_.push_back({run_rows[i], run_ids[i]});
    }
    // row_of_id uses last_id_ as its upper bound, so it must be the id of the last row.
    if (x.id(n - 1) != x.last_id_) return std::nullopt;
  }
  std::vector<std::uint8_t> seen;
  // A fresh mark for each order, 1, 2 and so on, lets one vector serve them all without being
  // cleared.
  std::uint8_t mark = 0;
  for (const auto& o : x.orders_) {
    if (o.empty()) continue;
    if (seen.empty()) seen.resize(n);
    if (!is_permutation_of_rows(o, n, seen, ++mark)) return std::nullopt;
  }
  return x;
}

}  // namespace db::detail
