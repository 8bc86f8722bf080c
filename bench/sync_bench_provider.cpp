// sync_bench_provider: the local provider for sync_bench, in a process of its
// own so that the benchmark itself links only the core.
//
//   sync_bench_provider [--large] [--gzip] [--username U]
//
// The password comes from TAVIK_BENCH_PASSWORD (default "demo"). Prints
// "READY <url> <bytes of JSON>" once serving, then serves until stdin closes.
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>

#include "local_provider.h"

namespace {

struct Options {
  std::string username = "demo", password = "demo";
  bool large = false;
  bool gzip = false;
};

// A whole gzip member of text, compressed once before serving starts, so the
// provider's own compression costs neither side of a round.
std::string gzip_of(const std::string& text) {
  z_stream z{};
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  std::string out(deflateBound(&z, static_cast<uLong>(text.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate failed");
  return out;
}

int run_provider(const Options& o) {
  LocalProviderOptions p;
  p.username = o.username;
  p.password = o.password;
  if (o.large) {
    p.size.live = 50000;
    p.size.movies = 300000;
    p.size.series = 40000;
    p.size.live_categories = 300;
    p.size.movie_categories = 1700;
    p.size.series_categories = 700;
  } else {
    p.size.live = 20000;
    p.size.movies = 100000;
    p.size.series = 15000;
    p.size.live_categories = 150;
    p.size.movie_categories = 700;
    p.size.series_categories = 300;
  }
  LocalProvider provider(p);
  provider.start();
  std::size_t bytes = 0;
  for (const char* a : {"get_live_categories", "get_vod_categories", "get_series_categories",
                        "get_live_streams", "get_vod_streams", "get_series"}) {
    const std::string body = provider.generated_body(a);
    bytes += body.size();
    if (o.gzip) {
      ProviderReply packed;
      packed.body = gzip_of(body);
      packed.headers = {{"Content-Encoding", "gzip"}};
      provider.set_reply(a, std::move(packed));
    }
  }
  std::printf("READY %s %zu\n", provider.url().c_str(), bytes);
  std::fflush(stdout);
  // Serve until the parent closes our stdin.
  char c;
  while (::read(0, &c, 1) > 0) {
  }
  provider.stop();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--username" && i + 1 < argc) o.username = argv[++i];
    else if (a == "--large") o.large = true;
    else if (a == "--gzip") o.gzip = true;
    else {
      std::fprintf(stderr, "usage: sync_bench_provider [--large] [--gzip] [--username U]\n");
      return 2;
    }
  }
  if (const char* pw = std::getenv("TAVIK_BENCH_PASSWORD")) o.password = pw;
  try {
    return run_provider(o);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "sync_bench_provider: %s\n", e.what());
    return 1;
  }
}
