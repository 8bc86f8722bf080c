/*
 * Indexes the guide once in hash maps and then looks each live channel up, so the cost grows with
 * the sum of the two lists and not with their product. The maps hold positions in the guide list.
 * Lookups go from the strictest key to the loosest and stop at the first hit.
 */
#include "guide/channel_match.h"

#include <QHash>

namespace guide {

QString folded_name(const QString& name) {
  const QString folded = name.normalized(QString::NormalizationForm_KC).toCaseFolded();
  QString out;
  out.reserve(folded.size());
  for (const QChar c : folded) {
    if (!c.isSpace()) out += c;
  }
  return out;
}

std::vector<int> match_channels(const std::vector<LiveChannelKey>& live,
                                const std::vector<GuideChannelKey>& guide) {
  QHash<QString, int> by_id, by_folded_id, by_name;
  for (int i = 0; i < static_cast<int>(guide.size()); ++i) {
    const GuideChannelKey& g = guide[static_cast<std::size_t>(i)];
    if (!g.id.isEmpty()) {
      // insert() would overwrite, so the contains() test is what keeps a shared key with the
      // earliest guide channel.
      if (!by_id.contains(g.id)) by_id.insert(g.id, i);
      const QString folded = g.id.toCaseFolded();
      if (!by_folded_id.contains(folded)) by_folded_id.insert(folded, i);
    }
    for (const QString& n : g.display_names) {
      const QString key = folded_name(n);
      if (!key.isEmpty() && !by_name.contains(key)) by_name.insert(key, i);
    }
  }

  std::vector<int> out;
  out.reserve(live.size());
  for (const LiveChannelKey& c : live) {
    int found = -1;
    const QString id = c.epg_channel_id.trimmed();
    if (!id.isEmpty()) {
      found = by_id.value(id, -1);
      if (found < 0) found = by_folded_id.value(id.toCaseFolded(), -1);
    }
    // An id that matches nothing does not end the search.
    if (found < 0) {
      const QString key = folded_name(c.name);
      if (!key.isEmpty()) found = by_name.value(key, -1);
    }
    out.push_back(found);
  }
  return out;
}

}  // namespace guide
