#pragma once
// The guide grid's rows from the store: the live channels of the list's
// filter (category, favourites, search), in the list's order, read a page at
// a time as rows are shown, and the programmes of the visible window from the
// stored guide.
#include <QHash>
#include <QList>
#include <QVariantMap>

#include <optional>

#include "database.h"
#include "database/guide_store.h"
#include "ui/guide_grid.h"

class StoreGuideSource : public GuideGridSource {
 public:
  // Counts the filter's channels and reads the guide's span; an empty guide
  // spans an hour either side of now_utc.
  void set_filter(const db::CatalogueFilter& filter, qint64 now_utc);
  void clear();

  int channel_count() const override { return count_; }
  QString channel_name(int row) const override;
  std::int64_t first_time() const override { return first_; }
  std::int64_t last_time() const override { return last_; }
  void programmes(int first, int last, std::int64_t from, std::int64_t to,
                  std::vector<std::vector<GuideGridProgramme>>& out) override;
  std::int64_t archive_days(int row) const override;

  // The channel record of a row, as the list holds it.
  std::optional<QVariantMap> channel(int row) const;
  // The whole stored programme of a row that starts at `start`.
  std::optional<db::guide::Programme> programme_at(int row, qint64 start) const;
  bool has_guide() const { return has_guide_; }

 private:
  static constexpr int PAGE = 100;       // channel rows per read, about two screens
  static constexpr int KEPT_PAGES = 24;  // pages kept, the oldest dropped first

  const QVariantMap* record(int row) const;
  qint64 stream_id(int row) const;

  std::optional<db::CatalogueFilter> filter_;
  int count_ = 0;
  qint64 first_ = 0, last_ = 0;
  bool has_guide_ = false;
  mutable QHash<int, db::RecordList> pages_;
  mutable QList<int> page_order_;
};
