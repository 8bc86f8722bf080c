/*
 * Keeps a name index in a file and gives it back only when it is whole. write() puts down a fixed
 * header, the saved index and a checksum over both; read() loads the file into memory and returns
 * a File only when length and checksum agree. It does not judge the header, so a caller has to ask
 * written_at() whether the file belongs to its stamp before relying on index_bytes(). A failed
 * file operation gives no result rather than an exception.
 */
#include "database/kept_names.h"

#include <QSaveFile>
#include <QString>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <type_traits>
#include <utility>

#include "name_index.h"

namespace db::detail::kept_names {

namespace {

// First in the file; the index follows, then the checksum of all before it.
struct Header {
  char magic[8] = {'T', 'V', 'K', 'N', 'A', 'M', 'E', 'S'};
  std::uint64_t version = 2;
  Stamp::Numbers at;
  char table[16] = {};
};
// The header is written and compared as raw bytes, so a change of its size has to stop the build.
static_assert(std::is_trivially_copyable_v<Header> && sizeof(Header) == 88);

Header header_of(const Stamp& s) {
  Header h;
  h.at = s.at;
  // At most 15 bytes are copied, so the field always ends in a zero; live_channels, with 13, fits
  // whole.
  std::memcpy(h.table, s.table.data(), std::min(s.table.size(), sizeof h.table - 1));
  return h;
}

#ifdef MAP_POPULATE
constexpr int kPagesMadeAtOnce = MAP_POPULATE;
#else
constexpr int kPagesMadeAtOnce = 0;
#endif

}  // namespace

// Four lanes keep it at memory speed.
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
  // Of 70 bytes, 64 pass through the four lanes in two rounds, and the last 6 go into lane 0 one
  // at a time.
  for (; i < bytes.size(); ++i) lane[0] = mix(lane[0], static_cast<unsigned char>(bytes[i]));
  std::uint64_t h = mix(bytes.size(), lane[0]);
  for (int l = 1; l < 4; ++l) h = mix(h, lane[l]);
  return h;
}

// The mapping keeps its address, so the moved view stays valid; the emptied source unmaps nothing.
File::File(File&& o) noexcept
    : bytes_(std::exchange(o.bytes_, {})),
      mapped_(std::exchange(o.mapped_, nullptr)),
      mapped_size_(std::exchange(o.mapped_size_, 0)) {}

File::~File() {
  if (mapped_) munmap(mapped_, mapped_size_);
}

bool File::written_at(const Stamp& stamp) const {
  const Header now = header_of(stamp);
  return std::memcmp(&now, bytes_.data(), sizeof now) == 0;
}

// Points into this File's memory, so it must not be used once the File is gone.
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
  // QSaveFile writes to a temporary file and renames it on commit, so a failed write leaves the
  // previous file as it was.
  QSaveFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::WriteOnly)) return;
  if (file.write(out.data(), qint64(out.size())) != qint64(out.size())) {
    file.cancelWriting();
    return;
  }
  file.commit();
}

std::optional<File> read(const std::string& path, std::int64_t max_bytes) {
  // Read into memory whose pages are all made at once: one call instead of
  // a fault per page. (Read, not mapped: a file cut short meanwhile by
  // someone else then reads short instead of faulting.)
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  // Files under 96 bytes, 88 of header and 8 of checksum, are turned away, so later reads of
  // either stay inside the memory.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      st.st_size < off_t(sizeof(Header) + sizeof(std::uint64_t)) || st.st_size > max_bytes) {
    ::close(fd);
    return std::nullopt;
  }
  File f;
  f.mapped_size_ = std::size_t(st.st_size);
  void* mapped = mmap(nullptr, f.mapped_size_, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | kPagesMadeAtOnce, -1, 0);
  if (mapped == MAP_FAILED) {
    ::close(fd);
    return std::nullopt;
  }
  // From here f owns the mapping, and each early return below unmaps it.
  f.mapped_ = mapped;
  char* bytes = static_cast<char*>(mapped);
  std::size_t got = 0;
  while (got < f.mapped_size_) {
    const ssize_t n = ::read(fd, bytes + got, f.mapped_size_ - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += std::size_t(n);
  }
  ::close(fd);
  if (got != f.mapped_size_) return std::nullopt;
  std::uint64_t sum = 0;
  std::memcpy(&sum, bytes + f.mapped_size_ - sizeof sum, sizeof sum);
  f.bytes_ = std::string_view(bytes, f.mapped_size_ - sizeof sum);
  if (checksum(f.bytes_) != sum) return std::nullopt;
  return f;
}

}  // namespace db::detail::kept_names
