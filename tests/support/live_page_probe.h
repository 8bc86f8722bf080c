/*
 * Opens the live page, its channel painter, its archive list and its programme popup to tests.
 * LivePageProbe is the way in: its delegate(), archive_list() and programme_popup() return the
 * page's own objects, which the smaller probes then take by reference. Most functions only read,
 * but set_now() and on_icon_loaded() drive the page's private code, and placeholder() gives write
 * access.
 */
#pragma once
// Reaches the private state of the live TV page and its row painter for tests.
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>

#include "ui/archive_list.h"
#include "ui/guide_grid.h"
#include "ui/guide_grid_source.h"
#include "ui/live_page.h"
#include "ui/programme_popup.h"
#include "utils/stream_loader.h"

class ChannelDelegateProbe {
 public:
  // A mutable reference, so a test can replace the pixmap inside the delegate as well as look at
  // it.
  static QPixmap& placeholder(ChannelDelegate& p) { return p.placeholder; }
  static const ChannelDelegate::RowGuide& row_guide(const ChannelDelegate& p) { return p.row_guide_; }
};

class ArchiveListProbe {
 public:
  static QListWidget* list(const ArchiveList& a) { return a.list; }
  static QPushButton* from_start_btn(const ArchiveList& a) { return a.from_start_btn; }
};

class LivePageProbe {
 public:
  static int batch_size(const LivePage& p) { return p.batch_size; }
  static QListWidget* cat_list(const LivePage& p) { return p.cat_list; }
  static QFrame* categories_panel(const LivePage& p) { return p.categories_panel; }
  static QLabel* channel_name_label(const LivePage& p) { return p.channel_name_label; }
  static QLabel* channels_header(const LivePage& p) { return p.channels_header; }
  static QFrame* channels_panel(const LivePage& p) { return p.channels_panel; }
  static QLabel* clock_label(const LivePage& p) { return p.clock_label; }
  static QTimer* clock_timer(const LivePage& p) { return p.clock_timer; }
  static QLabel* count_label(const LivePage& p) { return p.count_label; }
  static QComboBox* sort_combo(const LivePage& p) { return p.sort_combo; }
  static const std::optional<QString>& current_category_id(const LivePage& p) {
    return p.current_category_id;
  }
  // Refers to the page's own optional, so it changes with the page; copy it to keep an earlier
  // channel.
  static const std::optional<QVariantMap>& current_channel(const LivePage& p) {
    return p.current_channel;
  }
  static ChannelDelegate* delegate(const LivePage& p) { return p.delegate; }
  static QLabel* epg_desc_label(const LivePage& p) { return p.epg_desc_label; }
  static QLabel* epg_status_label(const LivePage& p) { return p.epg_status_label; }
  static QPushButton* fav_btn(const LivePage& p) { return p.fav_btn; }
  static bool has_more(const LivePage& p) { return p.has_more; }
  // A snapshot by value, like has_more and offset: a test waiting for a change has to call again
  // on each try.
  static bool is_loading_more(const LivePage& p) { return p.is_loading_more; }
  static QListWidget* list_view(const LivePage& p) { return p.list_view; }
  static StreamLoaderThread* loader_thread(const LivePage& p) { return p.loader_thread; }
  static int offset(const LivePage& p) { return p.offset; }
  static QLineEdit* search_input(const LivePage& p) { return p.search_input; }
  static QFrame* top_bar(const LivePage& p) { return p.top_bar; }
  // Calls the page's handler directly, so a test can deliver a pixmap for a row without any loader
  // having fetched it.
  static void on_icon_loaded(LivePage& p, int row, const QPixmap& pixmap) { p.on_icon_loaded(row, pixmap); }
  static qint64 logo_bytes(const LivePage& p) { return p._logo_bytes; }
  static QLabel* epg_coming_label(const LivePage& p) { return p.epg_coming_label; }
  static QScrollArea* epg_scroll(const LivePage& p) { return p.epg_scroll; }
  static QToolButton* grid_btn(const LivePage& p) { return p.grid_btn; }
  static GuideGrid* grid(const LivePage& p) { return p.grid; }
  // The page keeps ownership; the pointer must not be deleted or used after the page is gone.
  static StoreGuideSource* grid_source(const LivePage& p) { return p.grid_source.get(); }
  static ProgrammePopup* programme_popup(const LivePage& p) { return p.programme_popup; }
  static ArchiveList* archive_list(const LivePage& p) { return p.archive_list; }
  // Asks the now_next object for its own count, so compare the values before and after a step to
  // see how many reads it added.
  static int now_next_reads(const LivePage& p) { return p.now_next->reads(); }
  // The page's time from now on (its clock ticks once at once).
  static void set_now(LivePage& p, qint64 utc) {
    // Stored before the tick, so that update_clock() already runs with the new time.
    p.fixed_now = utc;
    p.update_clock();
  }
};

// Takes the popup by reference, so check that the pointer from LivePageProbe::programme_popup() is
// not null before dereferencing it.
class ProgrammePopupProbe {
 public:
  static QLabel* title_label(const ProgrammePopup& p) { return p.title_label; }
  static QLabel* time_label(const ProgrammePopup& p) { return p.time_label; }
  static QLabel* desc_label(const ProgrammePopup& p) { return p.desc_label; }
};
