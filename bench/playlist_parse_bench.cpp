// playlist_parse_bench: reading a generated 200,000-entry playlist (about
// 60 MB) held in memory, fed in 64 KiB pieces as a download delivers it.
// Rounds alternate between a floor (splitting the lines and copying each
// address, the least work that finds the entries), the reader alone, and the
// reader with the sorting into rows (rows dropped after each batch, as a
// writer would take them). Memory is the growth of resident memory over the
// playlist's own bytes, sampled after every batch.
//   playlist_parse_bench [--entries N] [--runs N]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_support.h"
#include "playlist/m3u_reader.h"
#include "playlist/playlist_sort.h"
#include "playlist_source.h"

namespace {

// One pass over the playlist. The entry counts of the three kinds of pass are compared, to show
// that they found the same entries.
struct Round {
  double seconds = 0;
  std::uint64_t entries = 0;
  double grow_mib = 0;
};

using Clock = std::chrono::steady_clock;

// Splits on newlines with memchr and counts each line that is neither blank nor starts with '#'. A
// line cut by a piece's end waits in carry: "abc\nde" then "f\n" gives abc, then def, so two
// entries.
Round floor_round(const std::vector<std::string>& pieces, double base_mib) {
  Round r;
  const auto t0 = Clock::now();
  std::string carry, address;
  double peak = base_mib;
  std::uint64_t lines = 0;
  for (const std::string& piece : pieces) {
    const char* p = piece.data();
    const char* end = p + piece.size();
    while (p < end) {
      const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
      if (!nl) {
        carry.append(p, end);
        break;
      }
      std::string_view line(p, static_cast<std::size_t>(nl - p));
      if (!carry.empty()) {
        carry.append(line);
        line = carry;
      }
      if (!line.empty() && line[0] != '#') {
        address.assign(line);
        ++r.entries;
      }
      // line may be a view of carry, so carry is cleared only after the address has been copied.
      carry.clear();
      p = nl + 1;
    }
    // Counts pieces here, not lines. With 64 KiB pieces, memory is sampled once every 2 MiB, which
    // keeps the sampling's share of the timed loop small.
    if (++lines % 32 == 0) peak = std::max(peak, bench::rss_mib());
  }
  r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  // peak starts at base_mib, so the growth is never negative even if resident memory shrinks
  // during the pass.
  r.grow_mib = std::max(peak, bench::rss_mib()) - base_mib;
  return r;
}

// With sort off the callback drops the entries, which leaves the reader's own cost. With sort on
// the sorter's work, its finish included, falls within the timed part as well.
Round reader_round(const std::vector<std::string>& pieces, double base_mib, bool sort) {
  Round r;
  double peak = base_mib;
  const auto t0 = Clock::now();
  playlist::PlaylistSorter sorter(1);
  playlist::M3uReader reader([&](std::vector<playlist::Entry>& batch) {
    if (sort) {
      sorter.add(batch);
      // Without these clears the rows of the whole playlist would pile up and be counted as
      // growth.
      sorter.live_rows().values.clear();
      sorter.movie_rows().values.clear();
      sorter.episode_rows().values.clear();
    }
    peak = std::max(peak, bench::rss_mib());
    return true;
  });
  for (const std::string& piece : pieces) reader.feed(piece);
  // The reader finishes first, so a last batch it still delivers reaches the sorter before
  // sorter.finish.
  const playlist::M3uReader::Result res = reader.finish();
  if (sort) sorter.finish();
  r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  r.entries = res.entries;
  r.grow_mib = std::max(peak, bench::rss_mib()) - base_mib;
  if (!res.ok) std::printf("playlist_parse_bench: the reader failed: %s\n", res.error.c_str());
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t entries = 200'000;
  int runs = 5;
  // The bound leaves out the last argument, because an option there would have no value to read.
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--entries") == 0) entries = std::strtoull(argv[i + 1], nullptr, 10);
    // At least one run, so the medians have a sample.
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[i + 1]));
  }
  setenv("TAVIK_QUIET_DEBUG", "1", 1);
  demo_playlist::Generator gen({"http://127.0.0.1:8787", "demo", "s3cretpw01"}, entries);
  std::vector<std::string> pieces;
  std::string piece;
  std::uint64_t bytes = 0;
  // The whole playlist is generated before any clock starts, so making it costs the rounds
  // nothing. piece is reused by each call, hence the copy into pieces.
  while (gen.next(piece)) {
    bytes += piece.size();
    pieces.push_back(piece);
  }
  const double base = bench::rss_mib();
  std::printf("playlist_parse_bench: %llu entries, %.1f MB in %zu pieces, resident %.0f MiB before reading\n",
              static_cast<unsigned long long>(entries), bytes / 1e6, pieces.size(), base);

  std::vector<double> floor_s, read_s, sort_s, floor_m, read_m, sort_m;
  for (int r = 0; r < runs; ++r) {
    // Resident memory is read anew before each pass, so memory kept from an earlier pass belongs
    // to the base and isn't counted as this one's growth.
    const Round f = floor_round(pieces, bench::rss_mib());
    const Round a = reader_round(pieces, bench::rss_mib(), false);
    const Round b = reader_round(pieces, bench::rss_mib(), true);
    // Differing counts would mean the ratios compare unequal work. The mismatch is reported and
    // the rounds go on.
    if (f.entries != a.entries || a.entries != b.entries) {
      std::printf("playlist_parse_bench: entries differ: floor %llu, reader %llu, sorted %llu\n",
                  static_cast<unsigned long long>(f.entries), static_cast<unsigned long long>(a.entries),
                  static_cast<unsigned long long>(b.entries));
    }
    floor_s.push_back(f.seconds);
    read_s.push_back(a.seconds);
    sort_s.push_back(b.seconds);
    floor_m.push_back(f.grow_mib);
    read_m.push_back(a.grow_mib);
    sort_m.push_back(b.grow_mib);
    std::printf("round %d: floor %.3f s, reader %.3f s, reader+sort %.3f s\n", r + 1, f.seconds, a.seconds,
                b.seconds);
  }
  // The peak of the whole process, with the playlist held in memory, unlike the growth figures.
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  // The sorted time includes the reading. Medians of 0.1, 0.3 and 0.5 s give a read_ratio of 3 and
  // a sort_ratio of 5, so sorting itself adds 2 floors.
  const double fs = bench::median(floor_s), rs = bench::median(read_s), ss = bench::median(sort_s);
  std::printf("playlist_parse_bench: entries=%llu floor_s=%.3f read_s=%.3f sort_s=%.3f read_ratio=%.2f "
              "sort_ratio=%.2f read_entries_per_s=%.0f sort_entries_per_s=%.0f grow_mib floor=%.1f read=%.1f "
              "sort=%.1f peak_rss_mib=%.0f\n",
              static_cast<unsigned long long>(entries), fs, rs, ss, rs / fs, ss / fs, entries / rs, entries / ss,
              bench::median(floor_m), bench::median(read_m), bench::median(sort_m), static_cast<double>(ru.ru_maxrss) / 1024.0);
  return 0;
}
