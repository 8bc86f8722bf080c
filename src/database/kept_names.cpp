#include "database/kept_names.h"

#include <QFile>
#include <QSaveFile>
#include <QString>

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "name_index.h"

namespace db::detail::kept_names {

namespace {

// First in the file; the index follows, then the checksum of all before it.
struct Header {
  char magic[8] = {'T', 'V', 'K', 'N', 'A', 'M', 'E', 'S'};
  std::uint64_t version = 1;
  Stamp::Numbers at;
  char table[16] = {};
};
static_assert(std::is_trivially_copyable_v<Header> && sizeof(Header) == 88);

Header header_of(const Stamp& s) {
  Header h;
  h.at = s.at;
  std::memcpy(h.table, s.table.data(), std::min(s.table.size(), sizeof h.table - 1));
  return h;
}

// Tells a damaged or cut-short file from the one written; four lanes keep
// it at memory speed.
std::uint64_t checksum(std::string_view bytes) {
  std::uint64_t lane[4] = {0x243f6a8885a308d3ull, 0x13198a2e03707344ull, 0xa4093822299f31d0ull,
                           0x082efa98ec4e6c89ull};
  auto mix = [](std::uint64_t h, std::uint64_t word) {
    h = (h ^ word) * 0x9e3779b97f4a7c15ull;
    return h ^ (h >> 29);
  };
  std::size_t i = 0;
  for (; i + 32 <= bytes.size(); i += 32) {
    for (int l = 0; l < 4; ++l) {
      std::uint64_t word;
      std::memcpy(&word, bytes.data() + i + 8 * l, 8);
      lane[l] = mix(lane[l], word);
    }
  }
  for (; i < bytes.size(); ++i) lane[0] = mix(lane[0], static_cast<unsigned char>(bytes[i]));
  std::uint64_t h = mix(bytes.size(), lane[0]);
  for (int l = 1; l < 4; ++l) h = mix(h, lane[l]);
  return h;
}

}  // namespace

bool File::written_at(const Stamp& stamp) const {
  const Header now = header_of(stamp);
  return std::memcmp(&now, bytes_.data(), sizeof now) == 0;
}

std::string_view File::index_bytes() const {
  return std::string_view(bytes_).substr(sizeof(Header));
}

void write(const std::string& path, const Stamp& stamp, const NameIndex& index) {
  const Header h = header_of(stamp);
  std::string out;
  out.reserve(index.memory_bytes() + sizeof h + 64);
  out.append(reinterpret_cast<const char*>(&h), sizeof h);
  index.save(out);
  const std::uint64_t sum = checksum(out);
  out.append(reinterpret_cast<const char*>(&sum), sizeof sum);
  QSaveFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::WriteOnly)) return;
  if (file.write(out.data(), qint64(out.size())) != qint64(out.size())) {
    file.cancelWriting();
    return;
  }
  file.commit();
}

std::optional<File> read(const std::string& path, std::int64_t max_bytes) {
  QFile in(QString::fromStdString(path));
  if (!in.open(QIODevice::ReadOnly)) return std::nullopt;
  const qint64 size = in.size();
  if (size < qint64(sizeof(Header) + sizeof(std::uint64_t)) || size > max_bytes)
    return std::nullopt;
  File f;
  f.bytes_.resize(std::size_t(size));
  if (in.read(f.bytes_.data(), size) != size) return std::nullopt;
  std::uint64_t sum = 0;
  std::memcpy(&sum, f.bytes_.data() + f.bytes_.size() - sizeof sum, sizeof sum);
  f.bytes_.resize(f.bytes_.size() - sizeof sum);
  if (checksum(f.bytes_) != sum) return std::nullopt;
  return f;
}

}  // namespace db::detail::kept_names
