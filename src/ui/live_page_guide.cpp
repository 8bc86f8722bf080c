// The live page's programme guide: the info panel's programmes (what was, is
// and comes on the channel, with its archive), the guide grid, and catch-up
// from either.
#include "ui/live_page.h"

#include "utils/diagnostics.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QToolButton>
#include <exception>

#include "database.h"
#include "database/guide_store.h"
#include "guide/catchup.h"
#include "ui/archive_list.h"
#include "ui/catchup_playback.h"
#include "ui/guide_grid.h"
#include "ui/guide_grid_source.h"
#include "ui/player_widget.h"
#include "ui/programme_popup.h"
#include "utils/api_handler.h"
#include "ui/ui_text.h"
#include "utils/guide_text.h"
#include "utils/screen_text.h"
#include "utils/stream_loader.h"

namespace {

constexpr qint64 DAY = 86400;
constexpr int GUIDE_TIMEOUT_MS = 2000;
// Coming programmes listed in the info panel.
constexpr int COMING_SHOWN = 8;

}  // namespace

// The request runs on a worker thread and this method returns at once. The reply fills
// archive_table and runs _show_stored_guide again, which falls back to that table when the store
// gave no programmes. The first check reads the archive list's schedule, so that list must already
// reflect this channel when the method is called.
void LivePage::_load_archive_table(const QVariantMap& profile, const QVariantMap& channel) {
  // A playlist has no panel to ask; a stored guide already lists the archive.
  if (!catchup::has_archive(channel) || playlist::is_playlist_profile(profile) || !archive_list->schedule().isEmpty()) {
    return;
  }
  // Shared with the worker's function, so the client outlives this method for as long as the
  // request needs it.
  auto client = std::make_shared<XtreamClient>(profile.value(QStringLiteral("url")).toString(),
                                               profile.value(QStringLiteral("username")).toString(),
                                               profile.value(QStringLiteral("password")).toString());
  const QVariant id = channel.value(QStringLiteral("stream_id"));
  auto* thread = new APILoaderThread([client, id] { return to_variant(client->get_simple_data_table(id)); });
  archive_loader = thread;
  connect(thread, &APILoaderThread::result_ready, this, [this, thread](const QVariant& reply, const QVariant&) {
    // Only the loader that archive_loader still points to may fill the table. A reply for a
    // channel chosen earlier finds another pointer there, or none, and is dropped.
    if (archive_loader.data() != thread) return;
    archive_loader = nullptr;
    if (const std::optional<nlohmann::ordered_json> json = json_from_variant(reply)) {
      archive_table = catchup::listing_of(*json);
      _show_stored_guide();
    }
  });
  connect(thread, &QThread::finished, thread, &QObject::deleteLater);
  thread->start();
}

// Works on current_channel, so a caller coming from the grid has to choose the channel first, as
// on_programme_activated does.
void LivePage::_play_archive(const db::guide::Programme& programme) {
  const std::optional<QVariantMap> profile = _profile();
  if (!current_channel || !profile) return;
  _abandon_loader();
  catchup_->play(*profile, *current_channel, programme, archive_list->schedule());
}

void LivePage::_on_minute(qint64 now_utc) {
  if (!_profile_id) return;
  std::optional<qint64> stored;
  try {
    stored = db::guide::last_import(*_profile_id);
  } catch (const std::exception&) {
    // A failed read counts as no change: what is on show stays, and the next minute asks again.
    stored = guide_import;
  }
  // Any difference counts, not just a later time, so a first import and a guide that has gone both
  // cause a reload. The reload also redraws everything below, hence the return.
  if (stored != guide_import) {
    guide_import = stored;
    reload_guide();
    return;
  }
  // Progress bars move; rows whose programme ended read theirs again when painted.
  list_view->viewport()->update();
  if (current_channel) _show_stored_guide();
  if (_grid_on) grid->set_now(now_utc);
}

void LivePage::reload_guide() {
  // Reset before the repaint, so that rows are not drawn from the former guide.
  now_next->reset(_profile_id);
  list_view->viewport()->update();
  if (current_channel) _show_stored_guide();
  if (_grid_on) _refresh_grid();
}

// One query serves the programme on air, the coming ones and the archive list. With 3 archive days
// it reaches from now - 259200 to now + 86400 seconds; without a usable archive length it starts
// at now.
void LivePage::_show_stored_guide() {
  const bool had_now = stored_now_shown;
  stored_now_shown = false;
  QList<db::guide::Programme> programmes;
  const QVariant id = current_channel ? current_channel->value(QStringLiteral("stream_id")) : QVariant();
  const qint64 now = _now_utc();
  const bool has_archive = current_channel && catchup::has_archive(*current_channel);
  const qint64 archive_days = has_archive ? catchup::archive_days(*current_channel) : 0;
  const bool window_ok = archive_days > 0 && archive_days <= catchup::MAX_ARCHIVE_DAYS;
  const qint64 from = window_ok ? now - archive_days * DAY : now;
  if (_profile_id && id.isValid() && !id.isNull()) {
    try {
      programmes = db::guide::programmes(*_profile_id, {id.toLongLong()}, from, now + DAY, GUIDE_TIMEOUT_MS)
                       .value(id.toLongLong());
    } catch (const std::exception&) {
      programmes.clear();  // the short guide answers instead
    }
  }
  QStringList coming;
  for (const db::guide::Programme& p : programmes) {
    // The stop time is exclusive: at 20:00 a programme ending at 20:00 is over and the one
    // starting then is on air. If two overlap, the first one listed is shown.
    if (!stored_now_shown && p.start <= now && now < p.stop) {
      epg_status_label->setText(screen_text::line(p.title));
      epg_desc_label->setText(screen_text::block(p.description));
      stored_now_shown = true;
    } else if (p.start > now && coming.size() < COMING_SHOWN) {
      coming << QDateTime::fromSecsSinceEpoch(p.start).toString(QStringLiteral("HH:mm")) +
                    QStringLiteral("  ") + screen_text::line(p.title);
    }
  }
  // The labels are reset only if this method had filled them; otherwise their text came from
  // elsewhere and stays.
  if (had_now && !stored_now_shown) {
    // A gap in the stored guide after a programme it showed.
    ui_text::label(epg_status_label, "no_info_available");
    ui_text::label(epg_desc_label, "no_program_desc");
  }
  epg_coming_label->setText(coming.join(QLatin1Char('\n')));
  epg_coming_label->setVisible(!coming.isEmpty());
  if (has_archive) {
    // The panel's listing stands in only when the store returned nothing at all; the two are not
    // merged.
    archive_list->show_programmes(programmes.isEmpty() ? archive_table : programmes, now, archive_days);
  } else {
    archive_list->clear();
  }
}

void LivePage::set_grid_view(bool on) {
  {
    // The button is brought in line even when the view does not change, and its signals are held
    // back so that this does not count as a press.
    const QSignalBlocker quiet(grid_btn);
    grid_btn->setChecked(on);
  }
  if (on == _grid_on) return;
  _grid_on = on;
  programme_popup->hide();
  list_view->setVisible(!on);
  grid->setVisible(on);
  ui_text::label(channels_header, on ? "tv_guide_header" : "channels_header");
  // The grid takes room from the player, which stays to play what is chosen.
  auto* row = static_cast<QHBoxLayout*>(layout());
  // Both pairs add up to 82 (52 + 30 and 22 + 60), so the row's other panel keeps its share.
  row->setStretchFactor(channels_panel, on ? 52 : 22);
  row->setStretchFactor(player_panel, on ? 30 : 60);
  if (on) {
    _refresh_grid();
    grid->setFocus();
  } else {
    list_view->setFocus();
  }
}

void LivePage::_refresh_grid() {
  const qint64 now = _now_utc();
  if (_profile_id && !_recent_shown()) {
    grid_source->set_filter(_filter(), now);
  } else {
    // The recent channels are not shown as a grid, so the source is emptied for them, as it is
    // without a profile.
    grid_source->clear();
  }
  grid->set_now(now);
  grid->set_source(grid_source.get());
  grid->go_to_now();
}

void LivePage::on_programme_activated(int row, qint64 start, qint64 stop) {
  // The grid's own time decides, so the choice matches what the grid shows even if the clock has
  // moved on since.
  const qint64 now = grid->now();
  if (grid->is_archived(row, start, stop)) {
    const std::optional<QVariantMap> channel = grid_source->channel(row);
    const std::optional<db::guide::Programme> programme = grid_source->programme_at(row, start);
    // Both are looked up before anything changes, so a failed lookup leaves the player and the
    // chosen channel alone.
    if (!channel || !programme) return;
    programme_popup->hide();
    _choose_channel(*channel);
    _play_archive(*programme);
    return;
  }
  if (start <= now && now < stop) {
    if (const std::optional<QVariantMap> channel = grid_source->channel(row)) play_channel(*channel);
    return;
  }
  // Past and coming programmes show their details beside their cell.
  const std::optional<db::guide::Programme> programme = grid_source->programme_at(row, start);
  if (!programme) return;
  // The lower edge of the row within the viewport: for row 0 unscrolled, one row height below the
  // header.
  const int y = GuideGrid::HEADER_HEIGHT + (row + 1) * GuideGrid::ROW_HEIGHT - grid->verticalScrollBar()->value();
  // A programme that began left of the visible hours opens its popup at the edge of the name
  // column, and one far to the right 40 pixels before the viewport's edge.
  const int x = std::clamp(grid->x_of(start), GuideGrid::NAME_WIDTH, grid->viewport()->width() - 40);
  programme_popup->show_programme(grid_source->channel_name(row), *programme,
                                  grid->viewport()->mapToGlobal(QPoint(x, y)));
}
