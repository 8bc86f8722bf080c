#pragma once
// An in-memory column of one profile's catalogue names, folded once as they
// are added (text_match), searched and sorted without touching the file. The
// store keeps one per table and profile and replaces it when the file changes.

#include "utils/text_match.h"

#include <array>
#include <cstdint>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace db::detail {

// Unsigned numbers stored in as many bits each as the largest needs, end to
// end: row positions and byte offsets of a few hundred thousand rows take
// 17-24 bits instead of 32. A larger number widens them all once.
class PackedNumbers {
 public:
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  unsigned bits() const { return bits_; }
  std::uint32_t operator[](std::size_t i) const {
    const std::uint64_t bit = std::uint64_t(i) * bits_;
    std::uint64_t word;
    std::memcpy(&word, bytes_.data() + (bit >> 3), sizeof word);
    return std::uint32_t((word >> (bit & 7)) & mask());
  }
  std::uint32_t back() const { return (*this)[size_ - 1]; }
  class const_iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = std::uint32_t;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = std::uint32_t;
    const_iterator(const PackedNumbers* numbers, std::size_t at) : numbers_(numbers), at_(at) {}
    std::uint32_t operator*() const { return (*numbers_)[at_]; }
    const_iterator& operator++() {
      ++at_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator was = *this;
      ++at_;
      return was;
    }
    bool operator==(const const_iterator& o) const { return at_ == o.at_; }
    bool operator!=(const const_iterator& o) const { return at_ != o.at_; }

   private:
    const PackedNumbers* numbers_;
    std::size_t at_;
  };
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size_}; }
  void push_back(std::uint32_t value);
  void reserve(std::size_t n);
  void shrink_to_fit() {
    bytes_.resize(bytes_for(size_, bits_));
    bytes_.shrink_to_fit();
  }
  void clear() {
    if (size_ != 0 || bits_ != 0) *this = PackedNumbers();
  }
  std::size_t memory_bytes() const { return bytes_.capacity(); }
  static PackedNumbers of(const std::vector<std::uint32_t>& values);

  void save(std::string& out) const;
  // Reads what save wrote from the front of `bytes`, which it shortens;
  // false when it does not hold that shape.
  bool load(std::string_view& bytes);

 private:
  std::uint64_t mask() const { return (std::uint64_t(1) << bits_) - 1; }
  // Bytes the numbers take, with a word beyond them for the loads above.
  static std::size_t bytes_for(std::size_t n, unsigned bits) {
    return (std::uint64_t(n) * bits + 7) / 8 + 8;
  }
  void widen(unsigned bits);
  std::vector<unsigned char> bytes_ = std::vector<unsigned char>(8);
  std::size_t size_ = 0;
  unsigned bits_ = 0;
};

class NameIndex {
 public:
  // What a row is ordered by besides its id; ties go by ascending id.
  enum class Key { Name, Year, Rating, Added };
  static constexpr std::size_t kKeys = 4;
  struct SortValues {
    double rating = 0;
    std::int64_t added = 0;
  };

  // Rows must come in ascending id order. `name` is the stored text (folded
  // here); nullopt for a NULL name. Throws std::length_error when the rows
  // do not fit the compact layout (ids too far apart, too many categories).
  void append(std::int64_t id, std::optional<std::string_view> category, std::optional<std::string_view> name);
  void reserve(std::size_t rows);
  // A copy to append about `rows` rows to, with room for them: the orders,
  // which an append drops, are not copied.
  NameIndex copy_for_appending(std::size_t rows) const;
  // Gives back what reserve and growth left unused.
  void compact();

  // The whole index as bytes of this machine's layout, and back. load
  // checks every offset, id and row number it will later follow, so bytes
  // from anywhere give either an index that is safe to search or nothing.
  void save(std::string& out) const;
  static std::optional<NameIndex> load(std::string_view bytes);

  std::size_t size() const { return starts_.size(); }
  std::int64_t id(std::size_t row) const;
  // The row holding `id`, if any.
  std::optional<std::uint32_t> row_of_id(std::int64_t id) const;
  // The folded name ("" for NULL).
  std::string_view name(std::size_t row) const {
    return std::string_view(arena_.data() + starts_[row], end_of(row) - starts_[row]);
  }
  std::size_t memory_bytes() const;

  // Rows (positions, ascending) whose name holds the pattern and, when
  // given, whose category equals `category` exactly. An empty pattern
  // matches every row, NULL names too; a pattern never matches a NULL name.
  std::vector<std::uint32_t> match(const text_match::Pattern& pattern,
                                   const std::optional<std::string>& category) const;
  // The same question asked of `rows` (ascending) alone: cheaper than
  // match() when they are few, such as a profile's favourites.
  std::vector<std::uint32_t> match_among(const std::vector<std::uint32_t>& rows,
                                         const text_match::Pattern& pattern,
                                         const std::optional<std::string>& category) const;

  // The orders: `values` holds one entry per row (rating and added, read
  // from the file); the name and year come from the names. Orders for the
  // keys in `keys` are made; append() drops them all.
  void make_orders(const std::vector<SortValues>& values, const std::vector<Key>& keys);
  // Every row, ascending by the key, then by id; empty when not made.
  const PackedNumbers& order(Key key) const { return orders_[std::size_t(key)]; }
  bool has_order(Key key) const { return size() == 0 || !orders_[std::size_t(key)].empty(); }

 private:
  static constexpr std::uint32_t kMaxCategories = 0xfffe;

  std::size_t end_of(std::size_t row) const {
    return (row + 1 < starts_.size() ? starts_[row + 1] : arena_.size()) - 1;
  }
  std::size_t row_at_byte(std::size_t byte, std::size_t from) const;
  // The stored key of `category` (0 for none, a category's number + 1
  // else); false when no row is in it.
  bool category_key(const std::optional<std::string>& category, std::uint32_t& key) const;
  bool is_null(std::uint32_t row) const;

  // Ids as runs of consecutive ids (a sync writes a profile's rows one
  // after another), or, once runs would take more room, one per row.
  struct Run {
    std::uint32_t row;
    std::int64_t id;
  };
  void add_id(std::int64_t id);
  std::vector<Run> runs_;
  std::int64_t id_base_ = 0;
  PackedNumbers ids_;  // id - id_base_, when not kept as runs
  std::int64_t last_id_ = 0;
  PackedNumbers starts_;                  // byte offset of each name in arena_
  PackedNumbers category_;                // category_keys_' number + 1, 0 for none
  std::vector<std::uint32_t> null_rows_;  // rows whose name is NULL, ascending
  std::vector<char> arena_;               // folded names, each followed by NUL
  std::unordered_map<std::string, std::uint32_t> category_keys_;
  std::string last_category_;  // rows of one category tend to come together
  std::uint32_t last_category_key_ = 0;
  std::array<PackedNumbers, kKeys> orders_;
};

}  // namespace db::detail
