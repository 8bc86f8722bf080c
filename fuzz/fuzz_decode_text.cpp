// Programme texts as the live page decodes them (Base64, hexadecimal or as
// they stand), then cut for the screen.
#include "fuzz_support.h"
#include "ui/live_page.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QString text =
      QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const QString decoded = LivePage::decode_text(text);
  // A text that decodes to nothing is shown as it stands, never blanked.
  if (!text.isEmpty() && decoded.isEmpty()) std::abort();
  screen_text::block(decoded);
  return 0;
}
