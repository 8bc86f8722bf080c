// A playlist read the way an import reads it: in pieces, sorted into rows.
#include "fuzz_support.h"
#include "playlist/m3u_reader.h"
#include "playlist/playlist_sort.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::quiet_stdout();
  playlist::PlaylistSorter sorter(1);
  playlist::M3uReader::Options options;
  options.base_url = "http://host/dir/list.m3u";
  options.max_line = 4096;  // small caps, so short inputs reach them
  options.batch_size = 3;
  playlist::M3uReader reader(
      [&](std::vector<playlist::Entry>& batch) {
        sorter.add(batch);
        return true;
      },
      options);
  // The first byte picks the piece size, so pieces split lines anywhere.
  const std::size_t piece = size > 0 ? 1 + data[0] % 64 : 1;
  for (std::size_t at = 0; at < size; at += piece) {
    if (!reader.feed(reinterpret_cast<const char*>(data) + at, std::min(piece, size - at))) break;
  }
  reader.finish();
  sorter.finish();
  return 0;
}
