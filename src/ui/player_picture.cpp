// The player's picture choices: the audio and subtitle menu, and the aspect
// ratio the zoom button steps through.
#include <QCursor>
#include <QMenu>
#include <QPushButton>

#include "ui/player_widget.h"
#include "ui/ui_text.h"
#include "utils/diagnostics.h"
#include "utils/screen_text.h"

namespace {

const char* const MENU_STYLE =
    "QMenu { background-color: rgba(20, 20, 30, 242); color: white; border: 1px solid #555;"
    " border-radius: 8px; padding: 5px; }"
    "QMenu::item { padding: 8px 25px 8px 15px; border-radius: 4px; font-size: 14px; }"
    "QMenu::item:selected { background-color: #7b2cbf; }"
    "QMenu::separator { height: 1px; background: #444; margin: 5px 10px 5px 10px; }";

// Both marks lead the item text, the blank one standing in for the tick so that names stay roughly
// aligned.
const QString MARK_CURRENT = QStringLiteral("\u2713 ");
const QString MARK_OTHER = QStringLiteral("   ");

// The entries at 1 and 2 are also handed to libVLC as ratios, so their text must stay in
// width:height form.
const char* const AR_LABELS[4] = {"Default", "16:9", "4:3", "Fill"};

}  // namespace

// The two ratios read the same in every language.
void VLCPlayerWidget::show_aspect_label(QPushButton* button, int index) {
  if (index == 0) {
    ui_text::label(button, "ar_default");
  } else if (index == FILL_ASPECT) {
    ui_text::label(button, "ar_fill");
  } else {
    button->setText(QString::fromLatin1(AR_LABELS[index]));
  }
}

QMenu* VLCPlayerWidget::build_track_menu() {
  // Tracks are offered only while playing or paused; in any other state the caller gets nullptr
  // and shows no menu.
  if (!player || (!libvlc_media_player_is_playing(player) &&
                  libvlc_media_player_get_state(player) != libvlc_Paused)) {
    diag::say("Player not ready.");
    return nullptr;
  }
  auto* menu = new QMenu(this);
  menu->setStyleSheet(QString::fromLatin1(MENU_STYLE));

  menu->addAction(QStringLiteral("\U0001F50A  ") + ui_text::text("audio_header"))
      ->setEnabled(false);
  libvlc_media_player_t* p = player;
  // One item per track (libVLC's own "off" entry, id -1, skipped); the list is released after reading.
  auto add_tracks = [this, menu](libvlc_track_description_t* list, int current, auto choose) {
    // Stays false when the list is empty or holds just the "off" entry, which is how the audio
    // part knows to show its placeholder.
    bool any = false;
    for (libvlc_track_description_t* d = list; d; d = d->p_next) {
      if (d->i_id == -1) continue;
      // A track may come without a name, and a null pointer is read as empty text.
      const QString name = screen_text::line(QString::fromUtf8(d->psz_name ? d->psz_name : ""));
      const int id = d->i_id;
      QAction* a = menu->addAction((id == current ? MARK_CURRENT : MARK_OTHER) + name);
      // The id is captured by value because the list is released before the user can pick an item.
      connect(a, &QAction::triggered, this, [choose, id] { choose(id); });
      any = true;
    }
    if (list) libvlc_track_description_list_release(list);
    return any;
  };
  const bool any_audio = add_tracks(libvlc_audio_get_track_description(p), libvlc_audio_get_track(p),
                                    [p](int id) { libvlc_audio_set_track(p, id); });
  if (!any_audio)
    menu->addAction(QStringLiteral("   ") + ui_text::text("no_audio_tracks"))->setEnabled(false);

  menu->addSeparator();
  menu->addAction(QStringLiteral("\U0001F4DD  ") + ui_text::text("subtitles_header"))
      ->setEnabled(false);
  const int current_spu = libvlc_video_get_spu(p);
  // Subtitles get their own "off" item in place of the skipped entry; it is ticked when the
  // current track is -1.
  QAction* disable =
      menu->addAction((current_spu == -1 ? MARK_CURRENT : MARK_OTHER) + ui_text::text("disable"));
  connect(disable, &QAction::triggered, this, [p] { libvlc_video_set_spu(p, -1); });
  add_tracks(libvlc_video_get_spu_description(p), current_spu, [p](int id) { libvlc_video_set_spu(p, id); });
  return menu;
}

void VLCPlayerWidget::show_track_options() {
  QMenu* menu = build_track_menu();
  if (!menu) return;
  // Blocks until the menu closes, so a choice is handled before the menu is scheduled for
  // deletion.
  menu->exec(QCursor::pos());
  menu->deleteLater();
}

void VLCPlayerWidget::toggle_aspect_ratio() {
  // Steps 0, 1, 2, 3 and back to 0. The index and labels advance even without a player.
  current_ar_index = (current_ar_index + 1) % 4;
  if (player) {
    switch (current_ar_index) {
      case 0:
        // A null ratio gives the picture back its own proportions.
        libvlc_video_set_aspect_ratio(player, nullptr);
        break;
      case 1:
      case 2:
        libvlc_video_set_aspect_ratio(player, AR_LABELS[current_ar_index]);
        break;
      default:
        apply_fill_ratio();
        break;
    }
  }
  show_aspect_label(zoom_btn, current_ar_index);
  if (_fs_zoom_btn) show_aspect_label(_fs_zoom_btn, current_ar_index);
  show_controls();
}

void VLCPlayerWidget::apply_fill_ratio() {
  if (!player) return;
  // The frame's own size serves as the ratio, so the picture stretches to its edges: 1920 by 1200
  // gives "1920:1200". It fits the size at the time of the call, so a resized frame needs another
  // call.
  const QByteArray ratio = QStringLiteral("%1:%2").arg(video_frame->width()).arg(video_frame->height()).toLatin1();
  libvlc_video_set_aspect_ratio(player, ratio.constData());
}
