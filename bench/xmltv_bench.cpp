// xmltv_bench: the XMLTV reader alone on a generated guide held in memory and
// fed in 16 KiB pieces (libcurl's write size), alternating in one run with a
// floor: libexpat on the same bytes in the same pieces with no handlers, the
// least a parser does to read them. The guide is the demo provider's.
//
//   xmltv_bench                          10,000 channels x 7 days x ~30 a day (~700 MB)
//   xmltv_bench --channels N --days D --per-day P --rounds R
//
// Memory: the guide itself stays resident; rss_extra_mib is how far the peak
// rose above it while reading (high-water mark reset before each round).
#include <expat.h>

#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "guide/xmltv_reader.h"
#include "xmltv_feed.h"

namespace {

constexpr std::size_t kPiece = 16 * 1024;

// Finds the line that starts with key and converts its kB figure to MiB; key must carry its colon.
// std::stod skips the padding and stops at the unit, so "VmRSS:   2048 kB" gives 2.0. Returns -1
// when no line matches.
double status_mib(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string k(key);
  while (std::getline(status, line)) {
    if (line.rfind(k, 0) == 0) return std::stod(line.substr(k.size())) / 1024.0;
  }
  return -1;
}

// Keeps totals only and stores no rows, so the sink adds next to nothing to the memory measured
// for the reader.
struct Count : guide::GuideSink {
  std::uint64_t channels = 0, programmes = 0, text_bytes = 0;
  bool add_channels(std::span<const guide::GuideChannel> b) override {
    channels += b.size();
    return true;
  }
  bool add_programmes(std::span<const guide::GuideProgramme> b) override {
    programmes += b.size();
    for (const auto& p : b) text_bytes += p.title.size() + p.desc.size();
    return true;
  }
};

// One timed pass over the guide. programmes stays 0 for a floor pass, which has no handlers to
// count with.
struct Round {
  double seconds = 0;
  double extra_mib = 0;
  std::uint64_t programmes = 0;
};

Round run_reader(const std::string& xml) {
  const double before = status_mib("VmRSS:");
  // Writing 5 resets the kernel's peak (VmHWM) to the current resident size, so an earlier pass's
  // peak can't leak into this one. The temporary stream closes at the end of the statement, which
  // flushes the write before the timer starts.
  std::ofstream("/proc/self/clear_refs") << "5";
  QElapsedTimer t;
  t.start();
  Count sink;
  guide::XmltvReader reader(sink);
  for (std::size_t at = 0; at < xml.size(); at += kPiece) {
    // A refused piece only ends the loop; the failure is reported through finish() below.
    if (!reader.feed(xml.data() + at, std::min(kPiece, xml.size() - at))) break;
  }
  // Exits instead of returning a Round, since the time of a partly read guide would distort the
  // median.
  if (!reader.finish()) {
    std::fprintf(stderr, "xmltv_bench: the reader failed: %s\n", reader.error().c_str());
    std::exit(1);
  }
  Round r;
  r.seconds = t.nsecsElapsed() / 1e9;
  r.extra_mib = status_mib("VmHWM:") - before;
  r.programmes = sink.programmes;
  return r;
}

Round run_floor(const std::string& xml) {
  const double before = status_mib("VmRSS:");
  std::ofstream("/proc/self/clear_refs") << "5";
  QElapsedTimer t;
  t.start();
  XML_Parser p = XML_ParserCreate(nullptr);
  for (std::size_t at = 0; at < xml.size(); at += kPiece) {
    // The last piece may be shorter: 40,000 bytes go in as 16384, 16384 and 7232.
    const int n = static_cast<int>(std::min(kPiece, xml.size() - at));
    if (XML_Parse(p, xml.data() + at, n, XML_FALSE) != XML_STATUS_OK) std::exit(1);
  }
  // The empty final call tells expat that the document is over; elements still open are reported
  // as an error only here.
  if (XML_Parse(p, nullptr, 0, XML_TRUE) != XML_STATUS_OK) std::exit(1);
  XML_ParserFree(p);
  Round r;
  r.seconds = t.nsecsElapsed() / 1e9;
  r.extra_mib = status_mib("VmHWM:") - before;
  return r;
}

// Takes a copy, so sorting leaves the caller's order alone. An even count averages the middle two:
// {4, 1, 3, 2} gives 2.5.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  GuideSize size;
  size.channels = 10000;
  int rounds = 3;
  // Options are read as flag and value pairs; a last flag without a value is ignored, as is an
  // unknown pair.
  for (int i = 1; i + 1 < argc; i += 2) {
    const int v = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--channels") == 0) size.channels = v;
    else if (std::strcmp(argv[i], "--days") == 0) size.days = v;
    else if (std::strcmp(argv[i], "--per-day") == 0) size.per_day = v;
    else if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, v);
  }

  QElapsedTimer t;
  t.start();
  std::vector<std::string> names;
  for (int i = 0; i < size.channels; ++i) names.push_back("Channel " + std::to_string(i + 1));
  const std::int64_t now = std::time(nullptr);
  // The guide starts at midnight UTC of the previous day: integer division drops the time of day,
  // so now = 200000 gives (2 - 1) * 86400 = 86400.
  XmltvFeed feed(names, size, (now / 86400 - 1) * 86400, "http://127.0.0.1:1/art/");
  std::string xml;
  while (feed.next(xml, 64 << 20)) {
  }
  xml.shrink_to_fit();
  const double mb = xml.size() / 1e6;
  std::printf("guide: %.0f MB, %d channels x %d days, made in %.1f s; resident %.0f MiB\n", mb,
              size.channels, size.days, t.nsecsElapsed() / 1e9, status_mib("VmRSS:"));

  std::vector<double> reader_s, floor_s, reader_mib, floor_mib;
  std::uint64_t programmes = 0;
  for (int r = 0; r < rounds; ++r) {
    const Round f = run_floor(xml);
    const Round g = run_reader(xml);
    programmes = g.programmes;
    std::printf("round %d: floor %.2f s (+%.1f MiB), reader %.2f s (+%.1f MiB), %llu programmes\n", r + 1,
                f.seconds, f.extra_mib, g.seconds, g.extra_mib, static_cast<unsigned long long>(g.programmes));
    floor_s.push_back(f.seconds);
    reader_s.push_back(g.seconds);
    floor_mib.push_back(f.extra_mib);
    reader_mib.push_back(g.extra_mib);
  }
  // Times are reported as medians, memory as the worst round. rounds is at least 1, so max_element
  // never dereferences an empty vector's end. The closing VmHWM reaches back only to the last
  // reset, made in the final run_reader.
  const double rs = median(reader_s), fs = median(floor_s);
  std::printf("xmltv_bench: mb=%.0f programmes=%llu reader_s=%.2f floor_s=%.2f ratio=%.2f reader_mb_s=%.0f "
              "floor_mb_s=%.0f rss_extra_mib=%.1f floor_rss_extra_mib=%.1f peak_rss_mib=%.0f\n",
              mb, static_cast<unsigned long long>(programmes), rs, fs, rs / fs, mb / rs, mb / fs,
              *std::max_element(reader_mib.begin(), reader_mib.end()),
              *std::max_element(floor_mib.begin(), floor_mib.end()), status_mib("VmHWM:"));
  return 0;
}
