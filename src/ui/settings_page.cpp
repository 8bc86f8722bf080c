/*
 * Shows and edits the settings of one profile: network state, catalogue counts, account facts,
 * language, home content and the programme guide. take_profile applies the stored language, lets
 * setup_ui build the widgets and then starts a NetworkMonitor whose verdicts colour the network
 * card. A language change runs setup_ui again, so what must outlive the widgets (last ping,
 * account data) is kept in members and put back after each build. Choices are stored per profile
 * as they are made and announced with settings_changed, while logging out, deleting and refreshing
 * the guide are passed on as signals.
 */
#include "ui/settings_page.h"

#include "playlist/stream_source.h"
#include "ui/ui_text.h"

#include "database.h"
#include "database/guide_store.h"
#include "utils/auth_thread.h"
#include "utils/diagnostics.h"
#include "utils/localization.h"
#include "utils/network_monitor.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <chrono>
#include <exception>
#include <optional>

using diag::say;

namespace {

// Shared by the two counting queries, the one for catalogue rows and the one for channels with a
// guide.
constexpr int kCountBusyTimeoutMs = 5000;

// Nothing when the id is missing, null or not an integer: "12" gives 12, "abc" gives nothing. The
// ok flag matters because toLongLong returns 0 on failure, which would pass for a real id. Callers
// take an empty result as "no profile" and neither read nor store settings.
std::optional<qint64> id_of(const QVariantMap& profile) {
  const QVariant id = profile.value("id");
  if (!id.isValid() || id.isNull()) return std::nullopt;
  bool ok = false;
  const qint64 value = id.toLongLong(&ok);
  return ok ? std::optional<qint64>(value) : std::nullopt;
}

// The fallback covers a missing or null value only; an empty string is shown as it is.
QString text_or_na(const QVariantMap& profile, const char* key) {
  const QVariant v = profile.value(key);
  return v.isValid() && !v.isNull() ? v.toString() : ui_text::text("not_available");
}

const char* const kComboStyle =
    "QComboBox { background-color: #0f3460; color: white; padding: 5px; border-radius: 5px;"
    " border: 1px solid #333; }"
    "QComboBox::drop-down { border: none; }";
// Both rules select by object name, so they take hold only on a button named DeleteButton, as
// setup_ui names it.
const char* const kDeleteStyle =
    "QPushButton#DeleteButton { background-color: transparent; border: 1px solid #ff4444;"
    " color: #ff4444; border-radius: 5px; padding: 10px; font-weight: bold; }"
    "QPushButton#DeleteButton:hover { background-color: #ff4444; color: white; }";

}  // namespace

// ---------------------------------------------------------------------------
// SettingsPage

const QStringList& SettingsPage::home_content_entries() {
  // These strings are what the home_content setting stores, and their order matters: setup_ui
  // replaces the shown text of rows 0 and 1 by position, and a chosen row is turned back into its
  // string by index. A saved string that is no longer listed falls back to the first entry.
  static const QStringList entries = {QStringLiteral("Top Rated"), QStringLiteral("Favorites")};
  return entries;
}

// The scroll area is made once and stays; its content is replaced on every build. take_profile
// comes last because setup_ui needs scroll_ to exist.
SettingsPage::SettingsPage(const QVariantMap& profile, QWidget* parent)
    : QWidget(parent),
      profile_data(profile),
      lang_map({{QStringLiteral("English"), QStringLiteral("en")},
                {QStringLiteral("Français"), QStringLiteral("fr")},
                {QStringLiteral("Nederlands"), QStringLiteral("nl")},
                {QStringLiteral("Español"), QStringLiteral("es")},
                {QStringLiteral("العربية"), QStringLiteral("ar")}}) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  scroll_ = new QScrollArea;
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setStyleSheet("QScrollArea { background: transparent; border: none; }");
  scroll_->viewport()->setAutoFillBackground(false);
  scroll_->setWidgetResizable(true);
  outer->addWidget(scroll_);
  take_profile();
}

// The monitor is created without a parent, so Qt's object tree would not delete it along with the
// page.
SettingsPage::~SettingsPage() { stop_monitor(); }

// Closing a widget does not by itself destroy it, so the probing is ended here too. The
// destructor's later call then finds no monitor and returns.
void SettingsPage::closeEvent(QCloseEvent* event) {
  stop_monitor();
  QWidget::closeEvent(event);
}

// May be called at any time, also twice in a row. The order is fixed: ask the monitor to stop,
// wait until it has ended, and only then delete it, since it may still be running until wait
// returns. The wait blocks the caller.
void SettingsPage::stop_monitor() {
  if (!monitor) return;
  NetworkMonitor* old = monitor;
  monitor = nullptr;
  old->stop();
  old->wait();
  delete old;
}

// The old monitor has to go before take_profile, which overwrites the pointer without freeing what
// it held. The ping is cleared before the rebuild as well, or setup_ui would show the former
// server's value.
void SettingsPage::set_profile(const QVariantMap& profile) {
  profile_data = profile;
  stop_monitor();
  last_ping_.reset();  // another server: its own probe answers at once
  take_profile();
}

// The data is kept together with the id it belongs to, since that need not be the profile on show.
// show_account compares the two, and setup_ui calls it again after each rebuild.
void SettingsPage::set_account(qint64 profile_id, const QVariantMap& auth_data) {
  account_profile_ = profile_id;
  account_ = auth_data;
  show_account();
}

void SettingsPage::show_account() {
  const auto id = id_of(profile_data);
  // Account data kept for another profile is not used: default facts take its place, and the
  // labels follow those.
  const AccountFacts facts = id && id == account_profile_ ? account_facts(account_) : AccountFacts();
  expiry_label->setVisible(facts.known);
  connections_label->setVisible(facts.known && !facts.max_connections.isEmpty());
  if (!facts.known) return;
  // Three outcomes: a known expiry time gives a date in local time (1700000000 reads 2023-11-14 in
  // UTC), an unlimited account gives the translated word, and neither of them gives "?".
  QString expiry = loc::tr("account_unlimited");
  if (facts.expires_s) {
    expiry = QDateTime::fromSecsSinceEpoch(*facts.expires_s).toString(QStringLiteral("yyyy-MM-dd"));
  } else if (!facts.unlimited) {
    expiry = QStringLiteral("?");
  }
  expiry_label->setText(loc::tr("account_expires").arg(expiry));
  const QString active = facts.active_connections.isEmpty() ? QStringLiteral("0") : facts.active_connections;
  // Both values go in through one arg call. With chained calls, a percent marker inside the first
  // value would be taken for a place to fill.
  connections_label->setText(loc::tr("account_connections").arg(active, facts.max_connections));
}

// The language is set before setup_ui because the texts are translated once, while the widgets are
// built. It stays English when the profile has no id, has stored no language or cannot be read.
void SettingsPage::take_profile() {
  QString lang = QStringLiteral("en");
  if (auto id = id_of(profile_data)) {
    try {
      lang = db::get_setting(*id, "language", QStringLiteral("en")).value_or(QStringLiteral("en"));
    } catch (const std::exception& e) {
      say(QStringLiteral("Error reading the language setting: ") + QString::fromUtf8(e.what()));
    }
  }
  loc::set_language(lang);
  if (id_of(profile_data)) ui_text::remember_language();
  setup_ui();

  monitor = new NetworkMonitor(profile_data.value("url").toString());
  // A verdict already queued by a replaced monitor is about another server.
  const quint64 generation = ++monitor_generation_;
  // Each monitor's handler carries the number it was connected under. If the first monitor got 1
  // and a profile switch raised the counter to 2, a late verdict from the first compares 1 with 2
  // and is dropped.
  connect(monitor, &NetworkMonitor::finished, this, [this, generation](int ping) {
    if (generation == monitor_generation_) update_network_status(ping);
  });
  // Started only once the widgets exist and the signal is connected, so that even an immediate
  // verdict is received and has labels to write to.
  monitor->start();
}

// Runs for each new profile and again after a language change. The widget members are overwritten
// here, so a pointer to one of them must not be held across a call.
void SettingsPage::setup_ui() {
  // The old widgets go later, from the event loop: one of them may still be
  // inside the notification that led here.
  if (QWidget* old = scroll_->takeWidget()) {
    // takeWidget hands over ownership, so the old content is given to the page again: should the
    // page be destroyed before the deferred deletion runs, the content goes with it. Hidden, it
    // does not show over its successor meanwhile.
    old->hide();
    old->setParent(this);
    old->deleteLater();
  }

  // Built top-down inside the page: a subtree moved into the styled window
  // afterwards would be restyled widget by widget once more.
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(40, 40, 40, 40);
  column->setSpacing(30);
  column->setAlignment(Qt::AlignTop);
  scroll_->setWidget(content);

  auto* title = new QLabel(loc::tr("settings"));
  title->setObjectName("SectionHeader");
  column->addWidget(title);

  // Network card.
  auto* network = new QFrame;
  network->setObjectName("NetworkStatusCard");
  column->addWidget(network);
  auto* network_row = new QHBoxLayout(network);
  network_row->setContentsMargins(20, 15, 20, 15);
  // Stands until the first verdict, unless a ping is already known and put back further down.
  status_icon = new QLabel(QStringLiteral("⚪ ") + loc::tr("checking_connection"));
  status_icon->setStyleSheet("font-size: 16px; color: white;");
  network_row->addWidget(status_icon);
  network_row->addStretch();
  ping_label = new QLabel(ui_text::text("no_ms"));
  ping_label->setObjectName("StatusLabel_Fair");
  ping_label->setStyleSheet("font-size: 16px; font-weight: bold;");
  network_row->addWidget(ping_label);

  // Profile card.
  auto* card = new QFrame;
  card->setObjectName("ProfileCard");
  column->addWidget(card);
  auto* card_row = new QHBoxLayout(card);
  card_row->setContentsMargins(20, 20, 20, 20);
  card_row->setSpacing(20);
  auto* avatar = new QLabel(QStringLiteral("👤"));
  avatar->setStyleSheet("font-size: 48px;");
  avatar->setMinimumWidth(60);
  avatar->setAlignment(Qt::AlignCenter);
  card_row->addWidget(avatar);

  auto* info = new QVBoxLayout;
  card_row->addLayout(info);
  name_label = new QLabel(text_or_na(profile_data, "name"));
  // By default a QLabel guesses the format, and a profile name containing tags would be rendered
  // as markup.
  name_label->setTextFormat(Qt::PlainText);
  name_label->setStyleSheet("font-size: 22px; font-weight: bold; color: white;");
  // At their own width on the avatar's side: a label as wide as the column
  // aligns a Latin name to the left even in a right-to-left layout.
  info->addWidget(name_label, 0, Qt::AlignLeft);
  // A playlist has no account: where it is read from stands in for "@user".
  username_label = new QLabel(playlist::is_playlist_profile(profile_data)
                                  ? text_or_na(profile_data, "url")
                                  : QStringLiteral("@") + text_or_na(profile_data, "username"));
  username_label->setTextFormat(Qt::PlainText);
  username_label->setStyleSheet("font-size: 16px; color: #aaa;");
  info->addWidget(username_label, 0, Qt::AlignLeft);
  info->addSpacing(10);

  auto* counts = new QHBoxLayout;
  counts->setSpacing(15);
  info->addLayout(counts);
  // Returns only the number's label, the one part of the trio that changes later; refresh_counts
  // writes to it.
  auto add_count = [&](const QString& icon, const char* word) {
    auto* box = new QWidget;
    counts->addWidget(box);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(5);
    auto* icon_label = new QLabel(icon);
    icon_label->setStyleSheet("font-size: 14px;");
    auto* number = new QLabel(QStringLiteral("0"));
    number->setStyleSheet("font-weight: bold; color: #7b2cbf; font-size: 14px;");
    auto* word_label = new QLabel(ui_text::text(word));
    word_label->setStyleSheet("color: #aaa; font-size: 12px;");
    row->addWidget(icon_label);
    row->addWidget(number);
    row->addWidget(word_label);
    return number;
  };
  channels_count = add_count(QStringLiteral("📺"), "count_word_channels");
  movies_count = add_count(QStringLiteral("🎬"), "count_word_movies");
  series_count = add_count(QStringLiteral("🍿"), "count_word_series");
  counts->addStretch();
  auto* account = new QHBoxLayout;
  account->setSpacing(15);
  info->addLayout(account);
  expiry_label = new QLabel;
  connections_label = new QLabel;
  for (QLabel* label : {expiry_label, connections_label}) {
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet("color: #aaa; font-size: 12px;");
    // Hidden until show_account finds facts that belong to this profile.
    label->hide();
    account->addWidget(label);
  }
  account->addStretch();
  card_row->addStretch();

  // General settings card.
  auto* general = new QFrame;
  general->setObjectName("GeneralSettingsCard");
  column->addWidget(general);
  // The selector keeps the background to the card itself; a rule without one would also apply to
  // the widgets inside.
  general->setStyleSheet("#GeneralSettingsCard { background-color: #16213e; border-radius: 10px; }");
  auto* general_column = new QVBoxLayout(general);
  general_column->setContentsMargins(20, 20, 20, 20);
  auto* general_title = new QLabel(loc::tr("general_settings"));
  general_title->setStyleSheet("font-size: 18px; font-weight: bold; color: white; margin-bottom: 10px;");
  general_column->addWidget(general_title);

  // Adding the entries to the empty combo box already selects its first row, so the caller sets
  // the stored choice and connects the handler afterwards.
  auto add_choice = [&](const QString& key, const QStringList& entries) {
    auto* row = new QHBoxLayout;
    general_column->addLayout(row);
    auto* label = new QLabel(loc::tr(key) + QStringLiteral(":"));
    label->setStyleSheet("color: #ccc; font-size: 16px;");
    row->addWidget(label);
    row->addStretch();
    auto* combo = new QComboBox;
    combo->addItems(entries);
    combo->setFixedWidth(200);
    combo->setStyleSheet(kComboStyle);
    row->addWidget(combo);
    return combo;
  };
  QStringList languages;
  // Row i of the combo box is entry i of lang_map; the initial selection below relies on this.
  for (const auto& entry : lang_map) languages << entry.first;
  lang_combo = add_choice("language", languages);
  home_combo = add_choice("home_content", home_content_entries());
  // Shown in the chosen language, stored as the fixed English choice.
  ui_text::set_combo_item(home_combo, 0, "top_rated");
  ui_text::set_combo_item(home_combo, 1, "favorites");

  add_guide_card(column);

  // Actions.
  auto* actions = new QVBoxLayout;
  actions->setSpacing(15);
  column->addLayout(actions);
  logout_btn = new QPushButton(loc::tr("logout"));
  logout_btn->setObjectName("LogoutButton");
  delete_btn = new QPushButton(loc::tr("delete_profile"));
  delete_btn->setObjectName("DeleteButton");
  delete_btn->setStyleSheet(kDeleteStyle);
  for (QPushButton* b : {logout_btn, delete_btn}) {
    b->setFixedWidth(200);
    b->setCursor(Qt::PointingHandCursor);
    actions->addWidget(b);
  }
  column->addStretch();

  // The new labels hold placeholders only. These calls refill them from the database, the kept
  // account data and the last ping, so a language change does not blank the network card until the
  // next verdict.
  refresh_counts();
  show_account();
  if (last_ping_) show_network_status(*last_ping_);

  // Initial selections, before the change handlers are connected: building
  // stores nothing.
  const QString lang = loc::get_language();
  // Finds the row by language code, so "fr" selects row 1. A code that is not listed leaves the
  // first row selected.
  for (int i = 0; i < lang_map.size(); ++i) {
    if (lang_map[i].second == lang) lang_combo->setCurrentIndex(i);
  }
  QString home = QStringLiteral("Top Rated");
  if (auto id = id_of(profile_data)) {
    try {
      home = db::get_setting(*id, "home_content", home).value_or(home);
    } catch (const std::exception& e) {
      say(QStringLiteral("Error reading the home_content setting: ") + QString::fromUtf8(e.what()));
    }
  }
  // indexOf gives -1 for a stored text that is not an entry, and max turns that into row 0;
  // "Favorites" gives row 1.
  home_combo->setCurrentIndex(std::max(0, int(home_content_entries().indexOf(home))));

  connect(lang_combo, &QComboBox::currentTextChanged, this, &SettingsPage::on_language_changed);
  // Goes by index because the shown texts are translated while the stored ones are not. value
  // returns an empty string for an index outside the list instead of failing.
  connect(home_combo, &QComboBox::currentIndexChanged, this,
          [this](int index) { on_home_content_changed(home_content_entries().value(index)); });
  connect(logout_btn, &QPushButton::clicked, this, &SettingsPage::logout_requested);
  connect(delete_btn, &QPushButton::clicked, this, &SettingsPage::on_delete_clicked);
}

// Needs the labels made by setup_ui. Without an id, or when counting fails, default counts are
// shown instead of the previous numbers.
void SettingsPage::refresh_counts() {
  db::ProfileRowCounts counts;
  if (auto id = id_of(profile_data)) {
    try {
      counts = db::count_profile_rows(*id, kCountBusyTimeoutMs);
    } catch (const std::exception& e) {
      say(QStringLiteral("Error counting the profile's catalogue: ") + QString::fromUtf8(e.what()));
      counts = db::ProfileRowCounts();
    }
  }
  channels_count->setText(QString::number(counts.live_channels));
  movies_count->setText(QString::number(counts.movies));
  series_count->setText(QString::number(counts.series));
}

// The programme guide: on or off for the profile, how many channels have
// one, and a refresh now.
void SettingsPage::add_guide_card(QVBoxLayout* column) {
  auto* card = new QFrame;
  card->setObjectName("GuideSettingsCard");
  column->addWidget(card);
  card->setStyleSheet("#GuideSettingsCard { background-color: #16213e; border-radius: 10px; }");
  auto* card_column = new QVBoxLayout(card);
  card_column->setContentsMargins(20, 20, 20, 20);
  auto* title = new QLabel(loc::tr("guide"));
  title->setStyleSheet("font-size: 18px; font-weight: bold; color: white; margin-bottom: 10px;");
  card_column->addWidget(title);
  auto* row = new QHBoxLayout;
  card_column->addLayout(row);
  guide_switch = new QCheckBox(loc::tr("guide_switch"));
  guide_switch->setStyleSheet("color: #ccc; font-size: 16px;");
  row->addWidget(guide_switch);
  row->addStretch();
  guide_count = new QLabel;
  guide_count->setStyleSheet("color: #aaa; font-size: 14px;");
  row->addWidget(guide_count);
  guide_refresh_btn = new QPushButton(loc::tr("refresh_guide"));
  guide_refresh_btn->setFixedWidth(200);
  guide_refresh_btn->setCursor(Qt::PointingHandCursor);
  card_column->addWidget(guide_refresh_btn);

  const auto id = id_of(profile_data);
  bool on = true;
  if (id) {
    try {
      // Only a stored "0" turns the guide off. A setting never stored counts as "1", and a failed
      // read leaves it on.
      on = db::get_setting(*id, db::guide::ENABLED_KEY).value_or("1") != "0";
    } catch (const std::exception& e) {
      say(QStringLiteral("Error reading the guide_enabled setting: ") + QString::fromUtf8(e.what()));
    }
  }
  guide_switch->setChecked(on);
  guide_switch->setEnabled(id.has_value());
  // A refresh needs both a profile and a guide that is switched on; on_guide_switched keeps the
  // button in step afterwards.
  guide_refresh_btn->setEnabled(id && on);
  refresh_guide_count();
  // Connected after the initial state, so building stores nothing.
  connect(guide_switch, &QCheckBox::toggled, this, &SettingsPage::on_guide_switched);
  connect(guide_refresh_btn, &QPushButton::clicked, this, &SettingsPage::guide_refresh_requested);
}

// Shows 0 when there is no profile or the count fails, so the label always gets a number.
void SettingsPage::refresh_guide_count() {
  qint64 matched = 0;
  if (auto id = id_of(profile_data)) {
    try {
      matched = db::guide::matched_channel_count(*id, kCountBusyTimeoutMs);
    } catch (const std::exception& e) {
      say(QStringLiteral("Error counting the channels with a guide: ") + QString::fromUtf8(e.what()));
    }
  }
  guide_count->setText(loc::tr("guide_channels").arg(matched));
}

// Stores the same "1" and "0" that add_guide_card reads back. The signal comes after the write, so
// a listener that reads the setting finds the new value.
void SettingsPage::on_guide_switched(bool on) {
  const auto id = id_of(profile_data);
  if (!id) return;
  db::set_setting(*id, db::guide::ENABLED_KEY, on ? "1" : "0");
  say(QStringLiteral("Setting saved: guide_enabled = ") + (on ? "1" : "0"));
  guide_refresh_btn->setEnabled(on);
  emit settings_changed();
}

// News about another profile is ignored; its count is read afresh when set_profile rebuilds the
// page for it.
void SettingsPage::on_guide_updated(qint64 profile_id) {
  const auto id = id_of(profile_data);
  if (id && *id == profile_id) refresh_guide_count();
}

// Renews the catalogue counts only, again just for the profile on show; the guide's number follows
// on_guide_updated.
void SettingsPage::on_sync_finished(qint64 profile_id) {
  const auto id = id_of(profile_data);
  if (id && *id == profile_id) refresh_counts();
}

// Remembers the verdict for the next rebuild, then shows it. setup_ui calls show_network_status
// directly, having nothing new to remember.
void SettingsPage::update_network_status(int ping) {
  last_ping_ = ping;
  show_network_status(ping);
}

// A negative ping means offline and shares the poor style. Otherwise the limits belong to the
// worse class: 149 is good, 150 and 399 are fair, 400 is poor.
void SettingsPage::show_network_status(int ping) {
  QString name;
  if (ping < 0) {
    ping_label->setText(loc::tr("status_offline"));
    name = QStringLiteral("StatusLabel_Poor");
    status_icon->setText(QStringLiteral("🔴 ") + loc::tr("status_offline"));
  } else {
    ping_label->setText(ui_text::text("ms", {QString::number(ping)}));
    if (ping < 150) {
      name = QStringLiteral("StatusLabel_Good");
      status_icon->setText(QStringLiteral("🟢 ") + loc::tr("status_excellent"));
    } else if (ping < 400) {
      name = QStringLiteral("StatusLabel_Fair");
      status_icon->setText(QStringLiteral("🟠 ") + loc::tr("status_acceptable"));
    } else {
      name = QStringLiteral("StatusLabel_Poor");
      status_icon->setText(QStringLiteral("🔴 ") + loc::tr("status_poor"));
    }
  }
  ping_label->setObjectName(name);
  // The colour rule selects by object name; Qt does not re-match by itself.
  ping_label->style()->unpolish(ping_label);
  ping_label->style()->polish(ping_label);
}

// The combo box shows language names while the setting holds codes: "Français" is stored as "fr",
// and an unlisted name would give "en". Without a profile id nothing changes, not even the
// language on screen.
void SettingsPage::on_language_changed(const QString& text) {
  const auto id = id_of(profile_data);
  if (!id) return;
  QString code = QStringLiteral("en");
  for (const auto& entry : lang_map) {
    if (entry.first == text) code = entry.second;
  }
  loc::set_language(code);
  ui_text::remember_language();
  try {
    db::set_setting(*id, "language", code);
  } catch (const std::exception& e) {
    say(QStringLiteral("Error saving the language: ") + QString::fromUtf8(e.what()));
  }
  say(QStringLiteral("Language saved: ") + code);
  // Rebuilt from the event loop: this runs inside the combo box's own signal.
  QTimer::singleShot(0, this, [this] {
    // Rebuilding first means that listeners find the page already in the new language. As the
    // timer's context is this page, the call is dropped if the page is destroyed before it runs.
    setup_ui();
    Q_EMIT settings_changed();
  });
}

// Receives the fixed English entry, not the text on screen. After a failed write it returns
// without the signal, so listeners are not told of a change that was not stored.
void SettingsPage::on_home_content_changed(const QString& text) {
  const auto id = id_of(profile_data);
  if (!id) return;
  try {
    db::set_setting(*id, "home_content", text);
  } catch (const std::exception& e) {
    say(QStringLiteral("Error saving the home content: ") + QString::fromUtf8(e.what()));
    return;
  }
  say(QStringLiteral("Setting saved: home_content = ") + text);
  Q_EMIT settings_changed();
}

// Only asks; the deletion is left to whoever receives delete_requested. No is the default button,
// so pressing Enter straight away deletes nothing, and dismissing the box with Escape counts as No
// too.
void SettingsPage::on_delete_clicked() {
  QMessageBox box(this);
  box.setIcon(QMessageBox::Question);
  box.setWindowTitle(loc::tr("delete_confirm_title"));
  box.setText(loc::tr("delete_confirm_msg"));
  box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
  box.setDefaultButton(QMessageBox::No);
  // Has to follow setStandardButtons, which creates the buttons to be named.
  ui_text::name_buttons(box);
  if (box.exec() == QMessageBox::Yes) Q_EMIT delete_requested();
}
