/*
 * Prints text to the chosen stream under one lock and drops debug lines when the environment asks
 * for it.
 */
#include "utils/diagnostics.h"

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>

namespace diag {

bool debug_silenced() {
  static const bool silenced = [] {
    const char* v = std::getenv("TAVIK_QUIET_DEBUG");
    // Unset, empty and exactly "0" keep debug lines; any other value, even "false", drops them.
    return v && *v && std::strcmp(v, "0") != 0;
  }();
  return silenced;
}

void write(std::string_view text, Stream stream, bool end_line) {
  if (text.substr(0, 6) == "DEBUG:" && debug_silenced()) return;
  static std::mutex lock;
  std::ostream& os = stream == Stream::err ? std::cerr : std::cout;
  std::lock_guard<std::mutex> hold(lock);
  os.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (end_line) os.put('\n');
  os.flush();
}

}  // namespace diag
