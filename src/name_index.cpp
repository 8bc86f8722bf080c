#include "name_index.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <numeric>
#include <stdexcept>
#include <type_traits>

namespace db::detail {

void NameIndex::reserve(std::size_t rows) {
  starts_.reserve(starts_.size() + rows);
  category_.reserve(category_.size() + rows);
}

NameIndex NameIndex::copy_for_appending(std::size_t rows) const {
  // Each vector copied once into room that takes the rows to come.
  auto with_room = [](const auto& from, std::size_t more) {
    std::remove_cvref_t<decltype(from)> to;
    to.reserve(from.size() + more);
    to.assign(from.begin(), from.end());
    return to;
  };
  const std::size_t average = size() ? arena_.size() / size() + 1 : 32;
  NameIndex copy;
  copy.runs_ = runs_;
  copy.id_base_ = id_base_;
  copy.ids_ = with_room(ids_, ids_.empty() ? 0 : rows);
  copy.last_id_ = last_id_;
  copy.starts_ = with_room(starts_, rows);
  copy.category_ = with_room(category_, rows);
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

void NameIndex::append(std::int64_t id, std::optional<std::string_view> category,
                       std::optional<std::string_view> name) {
  if (size() == 0) id_base_ = id;
  if (id < id_base_ || std::uint64_t(id - id_base_) > 0xffffffffu || (size() > 0 && id <= last_id_)) {
    throw std::length_error("ids too far apart or out of order");
  }
  thread_local std::string folded;
  folded.clear();
  if (name) text_match::fold_into(*name, folded);
  if (arena_.size() + folded.size() + 1 > 0xffffffffu) throw std::length_error("names too large");

  std::uint16_t key = kNoCategory;
  if (category) {
    if (last_category_key_ != kNoCategory && *category == last_category_) {
      key = last_category_key_;
    } else {
      if (category_keys_.size() >= kNoCategory) throw std::length_error("too many categories");
      auto [it, fresh] = category_keys_.try_emplace(std::string(*category), std::uint16_t(category_keys_.size()));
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
  if (!name) null_rows_.push_back(row);
  arena_.insert(arena_.end(), folded.begin(), folded.end());
  arena_.push_back('\0');
  for (auto& o : orders_) o.clear();
}

// Called before the row's name is stored: size() is the new row.
void NameIndex::add_id(std::int64_t id) {
  const auto row = std::uint32_t(size());
  if (!ids_.empty()) {
    ids_.push_back(std::uint32_t(id - id_base_));
  } else if (row > 0 && id == last_id_ + 1) {
    // extends the last run
  } else {
    runs_.push_back({row, id});
    // A run costs 16 bytes, an id 4: past a quarter of the rows, ids win.
    if (runs_.size() > 64 && runs_.size() * 4 > std::size_t(row) + 1) {
      std::vector<std::uint32_t> ids;
      ids.reserve(starts_.capacity() + 1);
      for (std::uint32_t r = 0; r < row; ++r) ids.push_back(std::uint32_t(this->id(r) - id_base_));
      ids.push_back(std::uint32_t(id - id_base_));
      runs_.clear();
      runs_.shrink_to_fit();
      ids_ = std::move(ids);
    }
  }
  last_id_ = id;
}

std::int64_t NameIndex::id(std::size_t row) const {
  if (!ids_.empty()) return id_base_ + ids_[row];
  auto it = std::upper_bound(runs_.begin(), runs_.end(), std::uint32_t(row),
                             [](std::uint32_t r, const Run& run) { return r < run.row; });
  --it;
  return it->id + std::int64_t(row - it->row);
}

std::optional<std::uint32_t> NameIndex::row_of_id(std::int64_t id) const {
  if (size() == 0 || id < id_base_ || id > last_id_) return std::nullopt;
  if (!ids_.empty()) {
    const auto offset = std::uint32_t(id - id_base_);
    auto it = std::lower_bound(ids_.begin(), ids_.end(), offset);
    if (it == ids_.end() || *it != offset) return std::nullopt;
    return std::uint32_t(it - ids_.begin());
  }
  auto it = std::upper_bound(runs_.begin(), runs_.end(), id, [](std::int64_t i, const Run& run) { return i < run.id; });
  --it;
  const std::size_t end = std::next(it) == runs_.end() ? size() : std::next(it)->row;
  const std::int64_t row = std::int64_t(it->row) + (id - it->id);
  if (row >= std::int64_t(end)) return std::nullopt;
  return std::uint32_t(row);
}

std::size_t NameIndex::memory_bytes() const {
  std::size_t n = runs_.capacity() * sizeof(Run) + ids_.capacity() * sizeof(std::uint32_t) +
                  starts_.capacity() * sizeof(std::uint32_t) + category_.capacity() * sizeof(std::uint16_t) +
                  null_rows_.capacity() * sizeof(std::uint32_t) + arena_.capacity() + category_keys_.size() * 64;
  for (const auto& o : orders_) n += o.capacity() * sizeof(std::uint32_t);
  return n;
}

bool NameIndex::is_null(std::uint32_t row) const {
  return !null_rows_.empty() && std::binary_search(null_rows_.begin(), null_rows_.end(), row);
}

// The row whose name holds arena byte `byte`, searching forward from row `from`.
std::size_t NameIndex::row_at_byte(std::size_t byte, std::size_t from) const {
  std::size_t step = 1;
  std::size_t lo = from;
  std::size_t hi = from + 1;
  while (hi < starts_.size() && starts_[hi] <= byte) {
    lo = hi;
    hi = std::min(starts_.size(), hi + step);
    step *= 2;
  }
  auto it =
      std::upper_bound(starts_.begin() + std::ptrdiff_t(lo), starts_.begin() + std::ptrdiff_t(hi), std::uint32_t(byte));
  return std::size_t(it - starts_.begin()) - 1;
}

std::vector<std::uint32_t> NameIndex::match(const text_match::Pattern& pattern,
                                            const std::optional<std::string>& category) const {
  std::vector<std::uint32_t> out;
  std::uint16_t wanted = kNoCategory;
  if (category) {
    auto it = category_keys_.find(*category);
    if (it == category_keys_.end()) return out;
    wanted = it->second;
  }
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

void NameIndex::make_orders(const std::vector<SortValues>& values, const std::vector<Key>& keys) {
  if (values.size() != size()) throw std::invalid_argument("one sort value per row");
  std::vector<std::uint32_t> identity(size());
  std::iota(identity.begin(), identity.end(), 0u);
  for (Key key : keys) {
    std::vector<std::uint32_t> o = identity;
    switch (key) {
      case Key::Name:
        std::stable_sort(o.begin(), o.end(), [&](std::uint32_t a, std::uint32_t b) {
          return std::strcmp(arena_.data() + starts_[a], arena_.data() + starts_[b]) < 0;
        });
        break;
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
    o.shrink_to_fit();
    orders_[std::size_t(key)] = std::move(o);
  }
}

}  // namespace db::detail
