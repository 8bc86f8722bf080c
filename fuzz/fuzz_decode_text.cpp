// Programme texts as the guide decodes them (Base64, hexadecimal or as
// they stand), then cut for the screen.
#include "fuzz_support.h"
#include "utils/guide_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QString text =
      QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const QString decoded = guide_text::decode(text);
  // A text that decodes to nothing is shown as it stands, never blanked.
  if (!text.isEmpty() && decoded.isEmpty()) std::abort();
  screen_text::block(decoded);
  return 0;
}
