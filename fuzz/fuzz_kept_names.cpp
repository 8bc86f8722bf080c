// A name index read back from the bytes of a file kept beside the store:
// whatever the bytes, either nothing or an index that every search, order
// and id question stays inside of.
#include "name_index.h"
#include "utils/text_match.h"

#include <QString>

#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using db::detail::NameIndex;
  const std::optional<NameIndex> index =
      NameIndex::load(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!index) return 0;
  for (const char* typed : {"", "a", "%", "_b%", "x_"}) {
    const text_match::Pattern p = text_match::compile(QString::fromUtf8(typed));
    for (const std::optional<std::string>& category :
         {std::optional<std::string>(), std::optional<std::string>("1")}) {
      const std::vector<std::uint32_t> rows = index->match(p, category);
      for (std::uint32_t r : rows) {
        if (r >= index->size()) std::abort();
      }
      index->match_among(rows, p, category);
    }
  }
  for (std::size_t k = 0; k < NameIndex::kKeys; ++k) {
    for (std::uint32_t r : index->order(NameIndex::Key(k))) {
      if (r >= index->size()) std::abort();
      (void)index->name(r);
    }
  }
  for (std::size_t r = 0; r < index->size(); ++r) {
    // Every row's id leads back to that row.
    if (index->row_of_id(index->id(r)) != std::optional<std::uint32_t>(std::uint32_t(r)))
      std::abort();
  }
  return 0;
}
