// A guide as the XMLTV reader takes it from a download. The first byte picks
// the size of the pieces it arrives in; read whole and in pieces, it must give
// the same rows and the same outcome, and every row must be sound.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "guide/xmltv_reader.h"
#include "utils/screen_text.h"

namespace {

struct Digest : guide::GuideSink {
  std::string rows;
  std::set<std::string> channels;
  bool add_channels(std::span<const guide::GuideChannel> batch) override {
    for (const auto& c : batch) {
      if (c.id.empty() || !channels.insert(c.id).second) std::abort();
      rows += c.id + '\n';
      for (const auto& n : c.display_names) rows += n + '\t';
    }
    return true;
  }
  bool add_programmes(std::span<const guide::GuideProgramme> batch) override {
    for (const auto& p : batch) {
      if (p.stop <= p.start || !channels.count(p.channel)) std::abort();
      // Cut texts end in "…" (3 bytes) after at most as many units; UTF-8 takes up to 3 bytes a unit.
      if (p.title.size() > 3 * screen_text::LINE_CHARS + 3 || p.desc.size() > 3 * screen_text::BLOCK_CHARS + 3) {
        std::abort();
      }
      rows += p.channel + ' ' + std::to_string(p.start) + ' ' + std::to_string(p.stop) + ' ' + p.title + '|' +
              p.sub_title + '|' + p.desc + '|' + p.category + '|' + p.episode_num + '|' + p.icon + '\n';
    }
    return true;
  }
};

struct Outcome {
  bool ok;
  std::string error;
  std::string rows;
};

Outcome read(const char* data, std::size_t size, std::size_t piece) {
  Digest sink;
  guide::XmltvLimits limits;
  limits.batch_size = 3;
  guide::XmltvReader reader(sink, limits);
  bool ok = true;
  for (std::size_t at = 0; ok && at < size; at += piece) ok = reader.feed(data + at, std::min(piece, size - at));
  ok = ok && reader.finish();
  return {ok, reader.error(), sink.rows};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0] % 64;
  const char* guide = reinterpret_cast<const char*>(data + 1);
  const Outcome whole = read(guide, size - 1, size);
  const Outcome pieces = read(guide, size - 1, piece);
  if (whole.ok != pieces.ok || whole.error != pieces.error || whole.rows != pieces.rows) std::abort();
  return 0;
}
