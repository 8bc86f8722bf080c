/*
 * Fills the texts of widgets, list items, combo entries and tabs from translation keys, and keeps
 * each key beside its text so that a language change can redo it in place. A setter composes the
 * text, stores the record in a dynamic property or an item role, then shows it. After loc has
 * changed language, apply walks the live widgets and composes each record again, dropping those
 * whose shown text is no longer the one last applied. The current language also picks the layout
 * direction and the locale, names message box buttons, and is kept in a small ini file between
 * runs.
 */
#include "ui/ui_text.h"

#include "utils/app_paths.h"
#include "utils/localization.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QSettings>
#include <QSignalBlocker>
#include <QTabWidget>

namespace ui_text {
namespace {

// A remembered text: key, before, after, the text as applied, what the
// arguments are, then the arguments.
enum Field { KEY, BEFORE, AFTER, APPLIED, KIND, ARGS };
// Arguments that are workers' reports, translated anew at each apply; an
// empty key then shows the report alone.
const QString kReports = QStringLiteral("reports");

// apply_widget walks this list, so a slot left out of it would be filled once and then stay in its
// first language.
constexpr Slot kSlots[] = {Slot::Text, Slot::Placeholder, Slot::ToolTip,
                           Slot::Name, Slot::Description, Slot::Title};

// One property per slot, so a widget can hold several records at once, as action does with a tool
// tip and a name. Two slots sharing a property name would overwrite each other's record.
const char* property_of(Slot slot) {
  switch (slot) {
    case Slot::Text:
      return "_loc_text";
    case Slot::Placeholder:
      return "_loc_placeholder";
    case Slot::ToolTip:
      return "_loc_tip";
    case Slot::Name:
      return "_loc_name";
    case Slot::Description:
      return "_loc_desc";
    case Slot::Title:
      return "_loc_title";
  }
  return "_loc_text";
}

// Item roles that keep an item's remembered texts, clear of the pages' own roles.
constexpr int kItemKeyRole = Qt::UserRole + 64;
// Text is slot 0 and lands on UserRole + 64, Title is slot 5 and lands on UserRole + 69. The combo
// key at UserRole + 80 lies beyond them; a longer Slot list must stay below it.
int item_role_of(Slot slot) { return kItemKeyRole + static_cast<int>(slot); }
// Name and Description have roles of their own; the other slots share the display role, so an item
// should carry a record for one of those at most.
int item_text_role(Slot slot) {
  switch (slot) {
    case Slot::Name:
      return Qt::AccessibleTextRole;
    case Slot::Description:
      return Qt::AccessibleDescriptionRole;
    default:
      return Qt::DisplayRole;
  }
}
constexpr int kComboKeyRole = Qt::UserRole + 80;
constexpr const char* kTabProperty = "_loc_tab";

// Must mirror write, kind for kind: apply_widget compares this result with the text it last wrote,
// and a mismatch between the two functions would make it drop the record as replaced.
QString read(const QWidget* w, Slot slot) {
  switch (slot) {
    case Slot::Text:
      if (auto* l = qobject_cast<const QLabel*>(w)) return l->text();
      if (auto* b = qobject_cast<const QAbstractButton*>(w)) return b->text();
      if (auto* g = qobject_cast<const QGroupBox*>(w)) return g->title();
      return {};
    case Slot::Placeholder:
      if (auto* e = qobject_cast<const QLineEdit*>(w)) return e->placeholderText();
      return {};
    case Slot::ToolTip:
      return w->toolTip();
    case Slot::Name:
      return w->accessibleName();
    case Slot::Description:
      return w->accessibleDescription();
    case Slot::Title:
      return w->windowTitle();
  }
  return {};
}

// A widget without the asked text is left as it is. Its record then fails the comparison at the
// next apply and is dropped, unless the composed text was empty.
void write(QWidget* w, Slot slot, const QString& value) {
  switch (slot) {
    case Slot::Text:
      if (auto* l = qobject_cast<QLabel*>(w))
        l->setText(value);
      else if (auto* b = qobject_cast<QAbstractButton*>(w))
        b->setText(value);
      else if (auto* g = qobject_cast<QGroupBox*>(w))
        g->setTitle(value);
      break;
    case Slot::Placeholder:
      if (auto* e = qobject_cast<QLineEdit*>(w)) e->setPlaceholderText(value);
      break;
    case Slot::ToolTip:
      w->setToolTip(value);
      break;
    case Slot::Name:
      w->setAccessibleName(value);
      break;
    case Slot::Description:
      w->setAccessibleDescription(value);
      break;
    case Slot::Title:
      w->setWindowTitle(value);
      break;
  }
}

// Rebuilds the shown text from the record alone, without looking at APPLIED. With the pattern
// "ERROR: %1", the argument "timed out" and no frame it gives "ERROR: timed out", with the
// argument itself translated first if the record is a report.
QString compose(const QStringList& entry) {
  QStringList args = entry.mid(ARGS);
  const bool reports = entry.at(KIND) == kReports;
  if (reports) {
    for (QString& arg : args) arg = loc::tr_message(arg);
  }
  const QString pattern =
      reports && entry.at(KEY).isEmpty() ? QStringLiteral("%1") : loc::tr(entry.at(KEY));
  return entry.at(BEFORE) + loc::fill(pattern, args) + entry.at(AFTER);
}

// The arguments come last because their number varies: two of them make seven strings, with the
// arguments at 5 and 6. APPLIED starts blank and is filled once the rest is in place, since
// compose needs the other fields.
QStringList make_entry(const char* key, const QStringList& args, const QString& before,
                       const QString& after, const QString& kind = {}) {
  QStringList entry{QString::fromLatin1(key), before, after, QString(), kind};
  entry += args;
  entry[APPLIED] = compose(entry);
  return entry;
}

void apply_widget(QWidget* w) {
  for (Slot slot : kSlots) {
    const char* prop = property_of(slot);
    QVariant v = w->property(prop);
    if (!v.isValid()) continue;
    QStringList entry = v.toStringList();
    // The fixed fields are read with at(), which needs them to be there; a record without
    // arguments has exactly ARGS strings and passes.
    if (entry.size() < ARGS) continue;
    // Replaced by a plain text since: that text is not ours to change.
    if (read(w, slot) != entry.at(APPLIED)) {
      w->setProperty(prop, QVariant());
      continue;
    }
    // The new text goes into the record as well as onto the widget. Otherwise the next language
    // change would find a difference and take the text for a replaced one.
    entry[APPLIED] = compose(entry);
    w->setProperty(prop, entry);
    write(w, slot, entry.at(APPLIED));
  }
  if (auto* list = qobject_cast<QListWidget*>(w)) {
    for (int i = 0; i < list->count(); ++i) {
      QListWidgetItem* item = list->item(i);
      for (Slot slot : kSlots) {
        // An item without a record yields an empty list here and is passed over by the size check.
        QStringList entry = item->data(item_role_of(slot)).toStringList();
        if (entry.size() < ARGS) continue;
        // The same rule as for widgets: a text changed by other means since is kept, and its
        // record cleared.
        if (item->data(item_text_role(slot)).toString() != entry.at(APPLIED)) {
          item->setData(item_role_of(slot), QVariant());
          continue;
        }
        entry[APPLIED] = compose(entry);
        item->setData(item_role_of(slot), entry);
        item->setData(item_text_role(slot), entry.at(APPLIED));
      }
    }
  } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
    // Renaming the current entry would tell listeners the choice changed.
    const QSignalBlocker quiet(combo);
    // Combo entries and tabs keep only the key, not the applied text, so a keyed entry is renamed
    // even if its text was changed in between.
    for (int i = 0; i < combo->count(); ++i) {
      const QString key = combo->itemData(i, kComboKeyRole).toString();
      if (!key.isEmpty()) combo->setItemText(i, loc::tr(key));
    }
  } else if (auto* tabs = qobject_cast<QTabWidget*>(w)) {
    for (int i = 0; i < tabs->count(); ++i) {
      // The key sits on the page rather than at an index, so it stays with its tab when tabs are
      // moved or inserted.
      const QString key = tabs->widget(i)->property(kTabProperty).toString();
      if (!key.isEmpty()) tabs->setTabText(i, loc::tr(key));
    }
  }
}

}  // namespace

// Remembers nothing: for texts made afresh each time they are shown, such as menus and message
// boxes.
QString text(const char* key, const QStringList& args) {
  return loc::fill(loc::tr(QString::fromLatin1(key)), args);
}

// The English report is stored as it came, not translated, because each later apply has to
// translate from the English again.
void report(QWidget* w, const char* key, const QString& english) {
  const QStringList entry = make_entry(key, {english}, {}, {}, kReports);
  w->setProperty(property_of(Slot::Text), entry);
  write(w, Slot::Text, entry.at(APPLIED));
}

// A second call for the same slot replaces the record, so the last key set is the one that follows
// the language.
void set(QWidget* w, Slot slot, const char* key, const QStringList& args, const QString& before,
         const QString& after) {
  const QStringList entry = make_entry(key, args, before, after);
  w->setProperty(property_of(slot), entry);
  write(w, slot, entry.at(APPLIED));
}

void action(QWidget* w, const char* key) {
  set(w, Slot::ToolTip, key);
  set(w, Slot::Name, key);
}

void set(QListWidgetItem* item, Slot slot, const char* key, const QStringList& args,
         const QString& before) {
  const QStringList entry = make_entry(key, args, before, {});
  item->setData(item_role_of(slot), entry);
  item->setData(item_text_role(slot), entry.at(APPLIED));
}

// The index must name an existing tab, as its page is used without a check.
void set_tab(QTabWidget* tabs, int index, const char* key) {
  tabs->widget(index)->setProperty(kTabProperty, QString::fromLatin1(key));
  tabs->setTabText(index, loc::tr(QString::fromLatin1(key)));
}

void set_combo_item(QComboBox* combo, int index, const char* key) {
  combo->setItemData(index, QString::fromLatin1(key), kComboKeyRole);
  combo->setItemText(index, loc::tr(QString::fromLatin1(key)));
}

// button() gives null for a button the box does not have, so one table serves every box. Buttons
// outside the table keep the text Qt gave them.
void name_buttons(QMessageBox& box) {
  const std::pair<QMessageBox::StandardButton, const char*> names[] = {
      {QMessageBox::Yes, "button_yes"},
      {QMessageBox::No, "button_no"},
      {QMessageBox::Ok, "button_ok"},
      {QMessageBox::Cancel, "cancel"},
      {QMessageBox::Close, "button_close"}};
  for (const auto& [which, key] : names) {
    if (QAbstractButton* b = box.button(which)) b->setText(text(key));
  }
}

// Blocks in exec until the box is closed. The buttons exist once the box is constructed, so they
// can be named before it shows. With NoButton as default, Qt picks the default itself.
QMessageBox::StandardButton message(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                    const QString& text, QMessageBox::StandardButtons buttons,
                                    QMessageBox::StandardButton default_button) {
  QMessageBox box(icon, title, text, buttons, parent);
  if (default_button != QMessageBox::NoButton) box.setDefaultButton(default_button);
  name_buttons(box);
  const int answer = box.exec();
  // Closed without a button (Esc on a box without Cancel) reads as its escape button.
  return box.clickedButton() ? box.standardButton(box.clickedButton())
                             : static_cast<QMessageBox::StandardButton>(answer);
}

// A language code without a line here falls back to US English formats.
QLocale locale() {
  const QString lang = loc::get_language();
  if (lang == QLatin1String("fr")) return QLocale(QLocale::French, QLocale::France);
  if (lang == QLatin1String("nl")) return QLocale(QLocale::Dutch, QLocale::Netherlands);
  if (lang == QLatin1String("es")) return QLocale(QLocale::Spanish, QLocale::Spain);
  if (lang == QLatin1String("ar")) return QLocale(QLocale::Arabic);
  return QLocale(QLocale::English, QLocale::UnitedStates);
}

namespace {
QString language_file() {
  return QDir(app_paths::config_dir()).filePath(QStringLiteral("language.ini"));
}
constexpr const char* kLastLanguage = "last_language";
}  // namespace

// Writes only when the language differs from the kept one, so repeated calls leave the file alone.
void remember_language() {
  QSettings store(language_file(), QSettings::IniFormat);
  if (store.value(kLastLanguage).toString() != loc::get_language())
    store.setValue(kLastLanguage, loc::get_language());
}

// Sets the language and direction but re-applies no texts; widgets that already stand need apply
// as well.
void use_last_language() {
  const QSettings store(language_file(), QSettings::IniFormat);
  loc::set_language(store.value(kLastLanguage, QStringLiteral("en")).toString());
  apply_direction();
}

void apply_direction() {
  QGuiApplication::setLayoutDirection(loc::get_language() == QLatin1String("ar") ? Qt::RightToLeft
                                                                                 : Qt::LeftToRight);
}

// The direction comes first, then the texts, then a repaint of each widget, which also reaches
// those that fetch their text while painting and hold no record.
void apply() {
  apply_direction();
  for (QWidget* top : QApplication::topLevelWidgets()) {
    apply_widget(top);
    for (QWidget* w : top->findChildren<QWidget*>()) apply_widget(w);
    top->update();
    for (QWidget* w : top->findChildren<QWidget*>()) w->update();
  }
}

}  // namespace ui_text
