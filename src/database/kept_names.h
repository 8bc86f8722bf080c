// The file a built name index is kept in beside the store: what it was read
// at, the index's own bytes, and a checksum of both.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace db::detail {
class NameIndex;
}

namespace db::detail::kept_names {

// What an index was read at; a kept index is trusted only while all of it
// still holds.
struct Stamp {
  struct Numbers {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t shape = 0;
    std::int64_t token = 0;
    std::int64_t changes = 0;
    std::int64_t sequence = 0;
    std::int64_t profile = 0;
  } at;
  std::string table;
};

// A kept file whose checksum holds, read whole into memory of its own.
class File {
 public:
  File() = default;
  File(File&& o) noexcept;
  File& operator=(File&&) = delete;
  ~File();
  bool written_at(const Stamp& stamp) const;
  std::string_view index_bytes() const;

 private:
  friend std::optional<File> read(const std::string& path, std::int64_t max_bytes);
  std::string_view bytes_;  // header, index, without the checksum
  void* mapped_ = nullptr;
  std::size_t mapped_size_ = 0;
};

// Tells a damaged or cut-short text from the one written.
std::uint64_t checksum(std::string_view bytes);

// Written whole or not at all; a failure leaves the old file or none.
void write(const std::string& path, const Stamp& stamp, const NameIndex& index);
// Nothing when the file is missing, too short, over `max_bytes` or damaged.
std::optional<File> read(const std::string& path, std::int64_t max_bytes);

}  // namespace db::detail::kept_names
