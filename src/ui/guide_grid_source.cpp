/*
 * Feeds the guide grid from the store. set_filter counts the channels and fixes the time span;
 * after that, names, stream ids and archive days go through record(), which reads channel rows a
 * page at a time and keeps the pages. Programmes are not kept: each window is read anew for the
 * stream ids of its rows. Standard exceptions from the store end here as empty results. Until
 * set_filter has run, record() finds no row and the programme reads return nothing.
 */
#include "ui/guide_grid_source.h"

#include "guide/catchup.h"

#include <exception>

#include "ui/ui_text.h"
#include "utils/screen_text.h"

namespace {

constexpr int BUSY_TIMEOUT_MS = 2000;
constexpr qint64 HOUR = 3600;

}  // namespace

void StoreGuideSource::set_filter(const db::CatalogueFilter& filter, qint64 now_utc) {
  clear();
  filter_ = filter;
  // Set before the store is read, so the span is usable when the guide is empty and also when a
  // read throws.
  first_ = now_utc - HOUR;
  last_ = now_utc + HOUR;
  try {
    // The cap, 1 << 24 or 16,777,216 rows, keeps the 64-bit count within int.
    count_ = int(std::min<qint64>(db::count_catalogue(filter, BUSY_TIMEOUT_MS), 1 << 24));
    if (const auto span = db::guide::span(filter.profile_id, BUSY_TIMEOUT_MS)) {
      first_ = span->first;
      // A guide whose span has no length is widened to one second, so last_ stays above first_.
      last_ = std::max(span->last, span->first + 1);
      has_guide_ = true;
    }
  } catch (const std::exception&) {
    // A store that cannot be read lists nothing; the list shows the same.
    count_ = 0;
  }
}

void StoreGuideSource::clear() {
  filter_.reset();
  count_ = 0;
  has_guide_ = false;
  pages_.clear();
  page_order_.clear();
}

const QVariantMap* StoreGuideSource::record(int row) const {
  if (!filter_ || row < 0 || row >= count_) return nullptr;
  const int page = row / PAGE;
  auto it = pages_.find(page);
  if (it == pages_.end()) {
    db::RecordList rows;
    try {
      // Row 250 is on page 2, which starts at offset 200, and is found there at index 50. If the
      // read throws, the page is kept empty and its rows have no record until the page is dropped
      // or clear() runs.
      rows = db::read_catalogue(*filter_, qint64(page) * PAGE, PAGE, BUSY_TIMEOUT_MS);
    } catch (const std::exception&) {
    }
    // Pages go in the order they were read, not by last use. A pointer from record() points into a
    // page, so use it before looking up another row, which may drop that page.
    if (page_order_.size() >= KEPT_PAGES) pages_.remove(page_order_.takeFirst());
    page_order_.append(page);
    it = pages_.insert(page, rows);
  }
  const int at = row % PAGE;
  return at < it->size() ? &it->at(at) : nullptr;
}

qint64 StoreGuideSource::stream_id(int row) const {
  const QVariantMap* r = record(row);
  return r ? r->value(QStringLiteral("stream_id")).toLongLong() : -1;
}

QString StoreGuideSource::channel_name(int row) const {
  const QVariantMap* r = record(row);
  const QString name = r ? r->value(QStringLiteral("name")).toString() : QString();
  return name.isEmpty() ? ui_text::text("unknown") : screen_text::line(name);
}

std::optional<QVariantMap> StoreGuideSource::channel(int row) const {
  const QVariantMap* r = record(row);
  if (!r) return std::nullopt;
  return *r;
}

std::int64_t StoreGuideSource::archive_days(int row) const {
  const QVariantMap* r = record(row);
  return r && catchup::has_archive(*r) ? catchup::archive_days(*r) : 0;
}

void StoreGuideSource::programmes(int first, int last, std::int64_t from, std::int64_t to,
                                  std::vector<std::vector<GuideGridProgramme>>& out) {
  out.clear();
  if (!filter_ || first > last) return;
  // Sized before anything can fail, so the caller finds a list for each row even when there is no
  // guide or the read throws.
  out.resize(std::size_t(last - first + 1));
  if (!has_guide_) return;
  QList<qint64> ids;
  ids.reserve(last - first + 1);
  for (int row = first; row <= last; ++row) ids.append(stream_id(row));
  QHash<qint64, QList<db::guide::Programme>> found;
  try {
    found = db::guide::programmes(filter_->profile_id, ids, from, to, BUSY_TIMEOUT_MS);
  } catch (const std::exception&) {
    return;  // the rows show empty; the next window reads again
  }
  for (int row = first; row <= last; ++row) {
    const auto it = found.constFind(ids[row - first]);
    if (it == found.constEnd()) continue;
    std::vector<GuideGridProgramme>& list = out[std::size_t(row - first)];
    list.reserve(std::size_t(it->size()));
    for (const db::guide::Programme& p : *it) list.push_back({p.start, p.stop, screen_text::line(p.title)});
  }
}

std::optional<db::guide::Programme> StoreGuideSource::programme_at(int row, qint64 start) const {
  const qint64 id = stream_id(row);
  if (!filter_ || id < 0) return std::nullopt;
  try {
    // The one-second window also finds a programme that began earlier and is still running, hence
    // the test for an equal start.
    const auto found = db::guide::programmes(filter_->profile_id, {id}, start, start + 1, BUSY_TIMEOUT_MS);
    for (const db::guide::Programme& p : found.value(id)) {
      if (p.start == start) return p;
    }
  } catch (const std::exception&) {
  }
  return std::nullopt;
}
