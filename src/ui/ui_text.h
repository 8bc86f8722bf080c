#pragma once
// Widget texts that follow the current language. A text set through these
// remembers its key, so a language change re-applies it in place (apply)
// without rebuilding the page. A text replaced later by a plain setText (a
// channel name, say) is left alone.

#include <QLocale>
#include <QMessageBox>
#include <QString>
#include <QStringList>

class QComboBox;
class QListWidgetItem;
class QTabWidget;
class QWidget;

namespace ui_text {

// Which text of a widget or item a key fills.
enum class Slot { Text, Placeholder, ToolTip, Name, Description, Title };

// The key's text in the current language with %1, %2, ... filled in.
QString text(const char* key, const QStringList& args = {});

// Sets one text of `w` (Text: a label's, button's or check box's text;
// Title: the window title) and remembers it; `before`/`after` frame the
// translated text (glyphs, padding).
void set(QWidget* w, Slot slot, const char* key, const QStringList& args = {},
         const QString& before = {}, const QString& after = {});
inline void label(QWidget* w, const char* key, const QStringList& args = {}) {
  set(w, Slot::Text, key, args);
}
// Shows a worker's report (sent in English) as the text of `w`, framed by the
// key's text as its %1 ("ERROR: %1"), or alone when `key` is empty; both
// follow later language changes.
void report(QWidget* w, const char* key, const QString& english);
// A glyph-only button: what it does, as tool tip and accessible name.
void action(QWidget* w, const char* key);

// Items: Text is the shown text, Name the accessible text, Description the
// accessible description.
void set(QListWidgetItem* item, Slot slot, const char* key, const QStringList& args = {},
         const QString& before = {});
void set_tab(QTabWidget* tabs, int index, const char* key);
void set_combo_item(QComboBox* combo, int index, const char* key);

// Names the standard buttons of a box (Yes, No, OK, Cancel, Close) in the current language.
void name_buttons(QMessageBox& box);
// A modal box like QMessageBox's static ones, its buttons named in the current language.
QMessageBox::StandardButton message(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                    const QString& text,
                                    QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                    QMessageBox::StandardButton default_button = QMessageBox::NoButton);

// Dates and numbers in the current language.
QLocale locale();

// The language last taken from a profile, kept in the user's settings
// folder, so what shows before any profile is chosen (the login page, the
// start-up boxes) reads in it. remember_language keeps the current one;
// use_last_language makes the kept one current (English when none is kept).
void remember_language();
void use_last_language();

// Re-applies every remembered text under each top-level widget, sets the
// application's layout direction for the current language and repaints.
void apply();
// Right to left for Arabic, left to right otherwise.
void apply_direction();

}  // namespace ui_text
