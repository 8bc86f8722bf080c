#pragma once
// Writes a profile's guide through the store's import, as a download would.
#include <string>
#include <vector>

#include "database/guide_store.h"
#include "guide/xmltv_reader.h"

struct GuideRow {
  std::string channel;
  qint64 start = 0, stop = 0;
  std::string title, desc;
};

// Replaces the profile's guide with these channels (id, display name) and
// programmes; imported_at is the import's time.
inline void store_guide(qint64 profile_id, const std::vector<std::pair<std::string, std::string>>& channels,
                        const std::vector<GuideRow>& rows, qint64 imported_at) {
  db::guide::ImportWriter writer(profile_id);
  std::vector<guide::GuideChannel> cs;
  for (const auto& [id, name] : channels) cs.push_back({id, {name}, {}});
  writer.add_channels(cs);
  std::vector<guide::GuideProgramme> ps;
  for (const GuideRow& r : rows) {
    guide::GuideProgramme p;
    p.channel = r.channel;
    p.start = r.start;
    p.stop = r.stop;
    p.title = r.title;
    p.desc = r.desc;
    ps.push_back(std::move(p));
  }
  writer.add_programmes(ps);
  writer.commit(imported_at);
}
