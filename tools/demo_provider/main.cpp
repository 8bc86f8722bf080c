// tavik-demo-provider: a provider on 127.0.0.1 with a generated catalogue, for
// trying Tavik without an account. Prints the address and the account to type.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include "local_provider.h"
#include "tavik_build_info.h"

namespace {

// The handler only sets this flag, and the loop at the end of main polls it. A signal handler may
// portably assign a volatile std::sig_atomic_t, but not print or shut a server down.
volatile std::sig_atomic_t g_stop = 0;
void on_signal(int) { g_stop = 1; }

// Finds the running binary's directory whatever the working directory is: "/opt/x/bin/tool" gives
// "/opt/x/bin". readlink adds no terminating NUL, so the string is built from the returned length.
std::string exe_dir() {
  char buf[4096];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string path(buf, static_cast<std::size_t>(n));
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

// Beside the executable in a build tree, in the installed data directory otherwise.
std::string default_media_dir() {
  const std::string beside = exe_dir() + "/media";
  struct stat st {};
  if (stat(beside.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return beside;
  const std::string installed = exe_dir() + "/" TAVIK_DATA_DIR_FROM_BINDIR "/media";
  // With neither directory present the answer is still the path beside the binary, so the result
  // may name nothing on disk.
  if (stat(installed.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return beside;
  // realpath with a null buffer returns malloc'd memory, hence std::free as the deleter. If it
  // fails, the unresolved path is used.
  std::unique_ptr<char, void (*)(void*)> resolved(realpath(installed.c_str(), nullptr), std::free);
  return resolved ? std::string(resolved.get()) : installed;
}

// A fresh password per run unless one is given: nothing fixed to guess.
std::string random_password() {
  static const char alphabet[] = "abcdefghijkmnpqrstuvwxyz23456789";
  std::random_device rd;
  std::string out;
  // sizeof counts the closing NUL; the minus 1 keeps it out of the password. That leaves 32
  // characters, without the easily confused l, o, 0 and 1.
  for (int i = 0; i < 10; ++i) out += alphabet[rd() % (sizeof alphabet - 1)];
  return out;
}

void usage() {
  std::cout << "Usage: tavik-demo-provider [options]\n"
               "  --port N        port on 127.0.0.1 (default 8787; 0 picks a free one)\n"
               "  --live N        live channels (default 300)\n"
               "  --movies N      movies (default 300)\n"
               "  --series N      series (default 300)\n"
               "  --guide-channels N  channels in the guide (xmltv.php; default: one per live channel)\n"
               "  --guide-days N  days of guide from yesterday (default 7)\n"
               "  --guide-per-day N  programmes a channel a day, about (default 30)\n"
               "  --media DIR     directory with live.ts and sample.mp4 (default <exe dir>/media, or the installed one)\n"
               "  --username U    account name (default demo)\n"
               "  --password P    account password (default: a new random one per run)\n"
               "  --time-zone Z   the server's time zone, an IANA name (default UTC)\n";
}

}  // namespace

int main(int argc, char** argv) {
  LocalProviderOptions opt;
  opt.port = 8787;
  opt.media_dir = default_media_dir();
  opt.print_timeshift = true;  // the archive addresses asked for, to compare
  // The struct's default is "demo". Clearing it lets an empty password after parsing mean that
  // none was given, so an explicit empty --password also gets a random one.
  opt.password.clear();
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Advances the loop's own i, captured by reference, so the value is not read as the next
    // option. An option in last place exits with 2.
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::cerr << "missing value for " << a << "\n";
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--port") opt.port = std::atoi(next().c_str());
    else if (a == "--live") opt.size.live = std::atoi(next().c_str());
    else if (a == "--movies") opt.size.movies = std::atoi(next().c_str());
    else if (a == "--series") opt.size.series = std::atoi(next().c_str());
    else if (a == "--guide-channels") opt.guide.channels = std::atoi(next().c_str());
    else if (a == "--guide-days") opt.guide.days = std::atoi(next().c_str());
    else if (a == "--guide-per-day") opt.guide.per_day = std::atoi(next().c_str());
    else if (a == "--media") opt.media_dir = next();
    else if (a == "--username") opt.username = next();
    else if (a == "--password") opt.password = next();
    else if (a == "--time-zone") opt.time_zone = next();
    else if (a == "--help" || a == "-h") {
      usage();
      return 0;
    } else {
      std::cerr << "unknown option " << a << "\n";
      usage();
      return 2;
    }
  }
  if (opt.password.empty()) opt.password = random_password();

  auto holder = std::make_unique<LocalProvider>(opt);
  try {
    holder->start();
  } catch (const std::exception& e) {
    // Port 0 already means any free port, so there is nothing left to fall back to.
    if (opt.port == 0) {
      std::cerr << e.what() << "\n";
      return 1;
    }
    std::cout << "Port " << opt.port << " is busy; using a free port instead." << std::endl;
    opt.port = 0;
    // The constructor took its options by value, so changing opt.port does not reach the first
    // provider; a new one has to be built.
    holder = std::make_unique<LocalProvider>(opt);
    holder->start();
  }
  // Bound only after the fallback, which may have destroyed the first provider.
  LocalProvider& provider = *holder;
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);

  // The address comes from the provider, not from opt, because with port 0 the number is known
  // only after start().
  std::cout << "Tavik demo provider is running (127.0.0.1 only).\n"
            << "  Server:   " << provider.url() << "\n"
            << "  Username: " << provider.username() << "\n"
            << "  Password: " << provider.password() << "\n"
            << "  Catalogue: " << opt.size.live << " channels, " << opt.size.movies << " movies, "
            << opt.size.series << " series\n"
            << "  Guide:    " << provider.url() << "/xmltv.php, " << opt.guide.days << " days\n"
            << "  Media:    " << provider.media_dir() << "\n"
            << "  Playlist: " << provider.url() << "/playlist.m3u?username=" << provider.username()
            << "&password=" << provider.password() << " (add &entries=200000 for a large one)\n"
            << "Press Ctrl+C to stop." << std::endl;
  while (!g_stop) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // Runs within about 200 ms of the signal, as the loop checks the flag between sleeps.
  provider.stop();
  return 0;
}
