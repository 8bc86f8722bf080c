#pragma once
// An in-memory column of one profile's catalogue names, searched the way
// SQLite's LIKE "%text%" searches them, without touching the file. The store
// keeps one per table and profile and refreshes it when the file changes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace db::detail {

// SQLite's LIKE on two NUL-terminated UTF-8 texts whose ASCII letters are
// already folded to lower case: "%" any run, "_" one character, no escape,
// characters decoded as SQLite decodes them (malformed bytes included).
bool like_folded(const char* pattern, const char* text);

// Lower-cases ASCII letters only, as LIKE compares them.
void fold_ascii(std::string& bytes);

// True when the bytes are well-formed UTF-8 that SQLite decodes to the same
// characters a byte-wise comparison sees (no NUL, no U+FFFE or U+FFFF).
bool plain_utf8(std::string_view bytes);

// The text of a LIKE "%text%" search, ready for the index. Empty `folded`
// means every row (no name filter).
struct NameQuery {
  std::string folded;      // the user's text, ASCII-folded, without the outer "%"
  std::string longest;     // longest run of it without wildcards; all of it when plain
  bool plain = true;       // no "%" or "_" in it
  bool usable = true;      // false: leave it to SQLite (see make_name_query)
};

// `text` is the user's text as UTF-8. Texts SQLite would read differently
// from their bytes (NUL, non-characters, malformed UTF-8) or longer than
// `max_pattern_bytes` (SQLite refuses those) are marked unusable.
NameQuery make_name_query(const std::string& text, std::size_t max_pattern_bytes);

class NameIndex {
 public:
  enum class Name { Text, Null };

  // Rows must come in ascending id order.
  void append(std::int64_t id, std::optional<std::string_view> category, Name kind,
              std::string_view name);
  // Room for `rows` more rows; `name_bytes` 0 guesses a typical name length.
  void reserve(std::size_t rows, std::size_t name_bytes);
  // Gives back what reserve and growth left unused.
  void compact();

  std::size_t size() const { return ids_.size(); }
  std::int64_t id(std::size_t row) const { return ids_[row]; }
  std::size_t memory_bytes() const;

  // Rows (positions, ascending) whose name matches and, when given, whose
  // category equals `category` exactly. An empty query matches every row.
  std::vector<std::uint32_t> match(const NameQuery& query,
                                   const std::optional<std::string>& category) const;

 private:
  static constexpr std::uint32_t kNoCategory = 0xffffffffu;
  enum Flag : std::uint8_t { kPlain = 0, kOdd = 1, kNull = 2 };

  void make_room(std::size_t name_bytes);
  std::size_t row_of(std::size_t byte, std::size_t from) const;
  bool exact(std::size_t row, const std::string& pattern) const;

  std::vector<std::int64_t> ids_;
  std::vector<std::uint32_t> starts_;  // byte offset of each name in arena_
  std::vector<std::uint32_t> category_;
  std::vector<std::uint8_t> flags_;
  std::vector<std::uint32_t> odd_rows_;  // names that need the character-wise matcher
  std::vector<char> arena_;              // folded names, each followed by NUL
  std::unordered_map<std::string, std::uint32_t> category_keys_;
  std::string last_category_;  // rows of one category tend to come together
  std::uint32_t last_category_key_ = kNoCategory;
};

}  // namespace db::detail
