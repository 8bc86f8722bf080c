// The stored guide on the live page at full size: 10,000 channels with a
// week of about 30 programmes a day each (about 2.1 million programmes) in a
// real profiles.db, the page at 1920 x 1080.
//
// Measures: the grid's first paint (the view switched on: channels counted,
// the guide's span and the visible window read, painted); each scroll step
// (a screen of channels down, or two hours on, alternating; median and
// slowest); and what now and next add to a repaint of 100 live rows (the
// batch's store read and the rows' guide lines) over the same repaint
// without them, in alternating rounds with a floor: the same rows read by
// the same statement, prepared once on a connection kept open, and the same
// guide lines painted from them.
//
//   guide_view_bench [--runs N] [--keep DIR]
#include <QApplication>
#include <QElapsedTimer>
#include <QListWidget>
#include <QScrollBar>
#include <QTest>
#include <sqlite3.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_support.h"
#include "database.h"
#include "database/guide_store.h"
#include "guide/xmltv_reader.h"
#include "support/live_page_probe.h"
#include "ui/guide_grid.h"
#include "ui/live_page.h"

namespace {

constexpr int CHANNELS = 10000;
constexpr int DAYS = 7;
constexpr qint64 DAY = 86400;
constexpr qint64 WEEK_START = 1709251200;  // 2024-03-01 00:00 UTC
// Programme lengths in minutes, cycled: 48 on average, 30 a day.
constexpr int LENGTHS[] = {30, 45, 60, 57, 48};

void build(qint64 profile) {
  db::RowBatch live;
  live.columns = {"profile_id", "stream_id", "name", "stream_type", "category_id", "epg_channel_id", "is_favorite"};
  for (int i = 0; i < CHANNELS; ++i) {
    live.values.emplace_back(std::int64_t(profile));
    live.values.emplace_back(std::int64_t(10000 + i));
    live.values.emplace_back("Channel " + std::to_string(i) + " HD");
    live.values.emplace_back(std::string("live"));
    live.values.emplace_back(std::to_string(100 + i % 50));
    live.values.emplace_back("ch" + std::to_string(i));
    live.values.emplace_back(std::int64_t(0));
  }
  db::batch_insert("live_channels", live);

  db::guide::ImportWriter writer(profile);
  std::vector<guide::GuideChannel> channels;
  for (int i = 0; i < CHANNELS; ++i) channels.push_back({"ch" + std::to_string(i), {"Channel " + std::to_string(i)}, {}});
  writer.add_channels(channels);
  std::vector<guide::GuideProgramme> batch;
  for (int i = 0; i < CHANNELS; ++i) {
    int k = i;
    for (qint64 t = WEEK_START; t < WEEK_START + DAYS * DAY; ++k) {
      guide::GuideProgramme p;
      p.channel = channels[std::size_t(i)].id;
      p.start = t;
      p.stop = t + LENGTHS[k % 5] * 60;
      p.title = "Programme " + std::to_string(k % 997) + " of channel " + std::to_string(i);
      p.desc = "What happens in this programme, told in about as many words as a guide uses for it: " +
               std::to_string(k);
      t = p.stop;
      batch.push_back(std::move(p));
    }
    if (batch.size() >= 20000) {
      writer.add_programmes(batch);
      batch.clear();
    }
  }
  writer.add_programmes(batch);
  writer.commit(WEEK_START + 3 * DAY);
  bench::say("guide_view_bench: %lld programmes stored", static_cast<long long>(writer.programme_count()));
}

// The floor of now and next: the store's statement for a batch of rows,
// prepared once on a connection that stays open, no transaction around it.
class PlainNowNext {
 public:
  PlainNowNext(qint64 profile, int rows) {
    if (sqlite3_open_v2(db::DB_NAME, &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      throw std::runtime_error("cannot open the store");
    }
    std::string marks;
    for (int i = 0; i < rows; ++i) marks += i ? ",?" : "?";
    const std::string table = "\"guide_programmes_" + std::to_string(profile) + "\"";
    const std::string pick = "SELECT m.stream_id, p.start, p.stop, p.title FROM guide_matches m JOIN " + table +
                             " p ON p.rowid IN (SELECT rowid FROM " + table + " WHERE channel = m.channel ";
    const std::string where = " WHERE m.profile_id = ? AND m.stream_id IN (" + marks + ")";
    const std::string sql = pick + "AND start <= ? ORDER BY start DESC LIMIT 4)" + where + " UNION ALL " + pick +
                            "AND start > ? ORDER BY start LIMIT 1)" + where;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st_, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db_));
    profile_ = profile;
  }
  ~PlainNowNext() {
    sqlite3_finalize(st_);
    sqlite3_close(db_);
  }

  QHash<qint64, db::guide::NowNext> read(const QList<qint64>& ids, qint64 now) {
    QHash<qint64, db::guide::NowNext> out;
    sqlite3_reset(st_);
    const int n = int(ids.size());
    sqlite3_bind_int64(st_, 1, now);
    sqlite3_bind_int64(st_, 2, profile_);
    for (int i = 0; i < n; ++i) sqlite3_bind_int64(st_, 3 + i, ids[i]);
    sqlite3_bind_int64(st_, 3 + n, now);
    sqlite3_bind_int64(st_, 4 + n, profile_);
    for (int i = 0; i < n; ++i) sqlite3_bind_int64(st_, 5 + n + i, ids[i]);
    while (sqlite3_step(st_) == SQLITE_ROW) {
      db::guide::Programme p;
      p.start = sqlite3_column_int64(st_, 1);
      p.stop = sqlite3_column_int64(st_, 2);
      p.title = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st_, 3)),
                                  sqlite3_column_bytes(st_, 3));
      db::guide::NowNext& slot = out[sqlite3_column_int64(st_, 0)];
      if (p.start > now) {
        slot.next = std::move(p);
      } else if (p.stop > now && (!slot.now || p.start > slot.now->start)) {
        slot.now = std::move(p);
      }
    }
    return out;
  }

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* st_ = nullptr;
  qint64 profile_ = 0;
};

double repaint_ms(QWidget* viewport, const std::function<void()>& before = {}) {
  QElapsedTimer t;
  t.start();
  if (before) before();
  viewport->repaint();
  return t.nsecsElapsed() / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  bench::quiet_debug_lines();
  const bench::Options options = bench::parse_options(argc, argv, 15);
  bench::default_to_offscreen();
  QApplication app(argc, argv);
  const bench::Workdir workdir(options.keep_dir);
  bench::open_store();
  const qint64 profile = db::add_profile("Bench", "demo", "demo", "http://127.0.0.1:9");
  db::set_active_profile(profile);

  QElapsedTimer build_clock;
  build_clock.start();
  build(profile);
  bench::say("guide_view_bench: %d channels with a %d-day guide written in %lld ms", CHANNELS, DAYS,
             build_clock.elapsed());

  LivePage page;
  page.resize(1920, 1080);
  page.show();
  if (!QTest::qWaitForWindowExposed(&page)) bench::say("guide_view_bench: window not exposed");
  const qint64 now = WEEK_START + 3 * DAY + 12 * 3600 + 600;  // mid-week, 12:10 UTC
  LivePageProbe::set_now(page, now);
  page.set_profile(profile);
  bench::settle(50);

  // 1. The grid's first paint from nothing read (channels counted, the
  // guide's span and the visible window read), as after a new guide; and the
  // view switched on, which also lays the page out anew for the wider grid.
  GuideGrid* grid = LivePageProbe::grid(page);
  std::vector<double> paints, toggles;
  for (int r = 0; r < options.runs; ++r) {
    page.set_grid_view(false);
    bench::settle();
    toggles.push_back(repaint_ms(grid->viewport(), [&] {
      page.set_grid_view(true);
      QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    }));
    bench::settle();
    paints.push_back(repaint_ms(grid->viewport(), [&] { page.reload_guide(); }));
  }
  const QSize grid_size = grid->viewport()->size();

  // 2. Scroll steps through the week and down the channels.
  std::vector<double> steps;
  QScrollBar* down = grid->verticalScrollBar();
  QScrollBar* across = grid->horizontalScrollBar();
  bench::settle(50);
  across->setValue(0);
  grid->viewport()->repaint();
  const int two_hours = 4 * GuideGrid::PIXELS_PER_HALF_HOUR;
  for (int s = 0; s < std::max(60, options.runs * 4); ++s) {
    steps.push_back(repaint_ms(grid->viewport(), [&] {
      if (s % 2 == 0) {
        down->setValue(down->value() + down->pageStep() >= down->maximum() ? 0 : down->value() + down->pageStep());
      } else {
        across->setValue(across->value() + two_hours >= across->maximum() ? 0 : across->value() + two_hours);
      }
    }));
  }
  page.set_grid_view(false);
  bench::settle();

  // 3. Now and next over 100 live rows: the list repainted with the batch's
  // guide read anew, against the same repaint without the guide lines.
  QListWidget* list = LivePageProbe::list_view(page);
  ChannelDelegate* delegate = LivePageProbe::delegate(page);
  const ChannelDelegate::RowGuide row_guide = ChannelDelegateProbe::row_guide(*delegate);
  QList<qint64> row_ids;
  for (int i = 0; i < list->count(); ++i) {
    row_ids << list->item(i)->data(Qt::UserRole).toMap().value(QStringLiteral("stream_id")).toLongLong();
  }
  PlainNowNext plain(profile, int(row_ids.size()));
  QHash<qint64, db::guide::NowNext> plain_rows;
  const ChannelDelegate::RowGuide floor_guide = [&](const QModelIndex& index) -> std::optional<RowGuideText> {
    const auto it = plain_rows.constFind(index.data(Qt::UserRole).toMap().value(QStringLiteral("stream_id")).toLongLong());
    if (it == plain_rows.constEnd()) return std::nullopt;
    return row_guide_text(*it, now);
  };
  std::vector<double> with_guide, without_guide, floor_guide_ms;
  for (int r = 0; r < options.runs * 2; ++r) {
    const auto product = [&] {
      delegate->set_row_guide(row_guide);
      with_guide.push_back(repaint_ms(list->viewport(), [&] { page.reload_guide(); }));
    };
    const auto floor = [&] {
      delegate->set_row_guide(floor_guide);
      floor_guide_ms.push_back(repaint_ms(list->viewport(), [&] { plain_rows = plain.read(row_ids, now); }));
    };
    bench::alternate(r, product, floor);
    delegate->set_row_guide({});
    without_guide.push_back(repaint_ms(list->viewport()));
  }
  delegate->set_row_guide(row_guide);

  const double scroll = bench::median(steps);
  const double max_scroll = *std::max_element(steps.begin(), steps.end());
  const double bare = bench::median(without_guide);
  const double nownext = std::max(0.0, bench::median(with_guide) - bare);
  const double nownext_floor = std::max(0.0, bench::median(floor_guide_ms) - bare);
  bench::say("guide_view_bench: paint_ms=%.2f scroll_ms=%.2f max_scroll_ms=%.2f nownext_ms=%.2f "
             "nownext_floor_ms=%.2f nownext_ratio=%.2f",
             bench::median(paints), scroll, max_scroll, nownext, nownext_floor,
             nownext_floor > 0 ? nownext / nownext_floor : 0.0);
  bench::say("guide_view_bench: grid %dx%d; view switched on and painted %.2f ms; list repaint with now/next "
             "%.2f ms, floor %.2f ms, without %.2f ms; %d rows listed",
             grid_size.width(), grid_size.height(), bench::median(toggles), bench::median(with_guide),
             bench::median(floor_guide_ms), bare, list->count());
  return 0;
}
