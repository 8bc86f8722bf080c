// Credentials from a pasted M3U link or playlist text.
#include "fuzz_support.h"
#include "utils/parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const M3uCredentials found = extract_from_m3u(QString::fromUtf8(reinterpret_cast<const char*>(data),
                                                                  static_cast<qsizetype>(size)));
  // What the login page does with a found address.
  if (found.server) screen_text::line(*found.server + found.username.value_or(QString()));
  return 0;
}
