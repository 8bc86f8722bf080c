// The whole window in each language, as a user walks it: no English left on
// any page once another language is chosen, Arabic mirrored and back, and
// every glyph button and catalogue row named for a screen reader.
#include "app_controller.h"
#include "support/login_window_probe.h"
#include "support/main_window_probe.h"
#include "support/provider_profile.h"
#include "support/series_page_probe.h"
#include "support/settings_page_probe.h"
#include "support/category_page_probe.h"
#include "support/details_page_probe.h"
#include "support/home_page_probe.h"
#include "support/live_page_probe.h"
#include "support/ui_probe.h"
#include "support/window_steps.h"
#include "ui/category_page.h"
#include "ui/details_page.h"
#include "ui/guide_grid.h"
#include "ui/home_page.h"
#include "ui/live_page.h"
#include "ui/player_widget.h"
#include "ui/main_window.h"
#include "ui/series_page.h"
#include "ui/settings_page.h"
#include "ui/ui_text.h"
#include "utils/localization.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QRegularExpression>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyleOption>
#include <QTabWidget>
#include <QToolButton>

#include <functional>
#include <optional>

namespace {

// The role under which the tile models keep a row's whole record as a map. The walk reads row 0
// through it to open a details page, and the screen reader test takes a row's expected title from
// the same record.
constexpr int ROLE_RECORD = Qt::UserRole;

// A table text as a pattern: values in its slots, glyphs and blanks around
// it ("☰ Categories", " ▶  Play ").
QRegularExpression pattern_of(const QString& text) {
  // Cutting at the slots leaves the fixed text between them, and escaping those pieces makes a "."
  // or "?" in a text match itself. A text such as "Episode %1" gives the pieces "Episode " and an
  // empty one, which join to "Episode .+".
  QStringList pieces;
  for (const QString& piece : text.split(QRegularExpression(QStringLiteral("%[1-9]"))))
    pieces << QRegularExpression::escape(piece);
  // Anchored at both ends, so "Play" matches " ▶  Play " but not "Playlist": the outer runs take
  // anything except letters and digits. A slot needs at least one character, so a text whose value
  // came out empty does not match its entry.
  return QRegularExpression(QStringLiteral("^[^\\p{L}\\p{N}]*") + pieces.join(".+") +
                            QStringLiteral("[^\\p{L}\\p{N}]*$"));
}

// English texts of the table whose translation into one language differs. A
// text that is also one of that language's own ("Series" in Dutch) is fine.
class EnglishLeft {
 public:
  // Both tables are walked by the English keys. A key the other language lacks yields an empty
  // text there, whose pattern matches glyphs and blanks alone, while its English text still counts
  // as one to report. A missing translation therefore shows up if the page falls back to English.
  explicit EnglishLeft(const QString& code) {
    const loc::Table en = loc::TRANSLATIONS().value("en");
    const loc::Table other = loc::TRANSLATIONS().value(code);
    for (auto it = en.begin(); it != en.end(); ++it) {
      own_.append(pattern_of(other.value(it.key())));
      // A text that reads the same in both languages says nothing about which one is on screen, so
      // it is not collected as English.
      if (other.value(it.key()) != it.value()) english_.append({it.key(), pattern_of(it.value())});
    }
  }
  // Returns the table key of the English text that was recognised, which lets a failure name the
  // entry to translate, or nothing when the text is acceptable or in neither table.
  std::optional<QString> key_of(const QString& text) const {
    // The chosen language's own texts are asked first. One key's English can be another key's
    // translation, and with the order reversed such a word would be reported although it is right
    // where it stands.
    for (const QRegularExpression& p : own_) {
      if (p.match(text).hasMatch()) return std::nullopt;
    }
    for (const auto& [key, pattern] : english_) {
      if (pattern.match(text).hasMatch()) return key;
    }
    return std::nullopt;
  }

 private:
  QList<QRegularExpression> own_;
  QList<std::pair<QString, QRegularExpression>> english_;
};

// A text and the place it was met. The place, made of class name, object name and kind of text,
// serves the failure messages.
struct Seen {
  QString text;
  QString where;
};

// Every text a user or a screen reader meets among the visible widgets.
QList<Seen> visible_texts(QWidget* root) {
  QList<Seen> out;
  // findChildren goes down through the whole tree but leaves out the root, which can carry a tool
  // tip or accessible name of its own, hence the prepend that follows.
  QList<QWidget*> widgets = root->findChildren<QWidget*>();
  widgets.prepend(root);
  for (QWidget* w : widgets) {
    // A widget inside a hidden parent counts as not visible, so the pages of a stack that are not
    // in front are skipped. That is why the walk has to bring a page forward before its texts are
    // read.
    if (!w->isVisible()) continue;
    const QString where = QString::fromLatin1(w->metaObject()->className()) + " " + w->objectName();
    // Empty texts are dropped here, so the number of results is a number of real texts. The
    // language test relies on that when it checks that a page was seen at all.
    auto add = [&](const QString& text, const char* what) {
      if (!text.isEmpty()) out.append({text, where + " " + what});
    };
    // These are separate tests rather than an else chain: a widget may give several texts, and it
    // still has to reach the tool tip and accessible texts below.
    if (auto* l = qobject_cast<QLabel*>(w)) add(l->text(), "text");
    if (auto* b = qobject_cast<QAbstractButton*>(w)) add(b->text(), "text");
    if (auto* e = qobject_cast<QLineEdit*>(w)) add(e->placeholderText(), "placeholder");
    if (auto* c = qobject_cast<QComboBox*>(w)) {
      // Goes through the entries whether or not the drop-down is open, so a choice left in English
      // is found without opening the box.
      for (int i = 0; i < c->count(); ++i) add(c->itemText(i), "entry");
    }
    if (auto* t = qobject_cast<QTabWidget*>(w)) {
      for (int i = 0; i < t->count(); ++i) add(t->tabText(i), "tab");
    }
    if (auto* list = qobject_cast<QListWidget*>(w)) {
      for (int i = 0; i < list->count(); ++i) {
        add(list->item(i)->text(), "row");
        add(list->item(i)->data(Qt::AccessibleDescriptionRole).toString(), "row description");
      }
    }
    add(w->toolTip(), "tool tip");
    add(w->accessibleName(), "accessible name");
    add(w->accessibleDescription(), "accessible description");
  }
  return out;
}

// Visible texts cut short by the room their widget gives them: a button's
// or a combo box's text wider than its contents, a placeholder wider than its
// field, a one-line label wider than itself.
QList<Seen> clipped_texts(QWidget* root) {
  // Layouts settle first: a text set a moment ago has not been given its room yet.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  // The layout requests delivered above resize widgets, and that can post further events. Running
  // them now means the measurements below see the final sizes.
  QCoreApplication::processEvents();
  QList<Seen> out;
  for (QWidget* w : root->findChildren<QWidget*>()) {
    if (!w->isVisible()) continue;
    const QFontMetrics fm = w->fontMetrics();
    const QString where = QString::fromLatin1(w->metaObject()->className()) + " " + w->objectName();
    // Reports a text whose ink is more than one pixel wider than its room: with a room of 100, 101
    // passes and 102 is reported. The room is worked out per kind of widget by the branches below.
    auto check = [&](const QString& text, int room) {
      // The ink, not the advance (side bearings may stand outside), and a
      // pixel of anti-aliasing past the edge is not a cut.
      const int ink = fm.boundingRect(text).width();
      // U+2026 is the ellipsis. A text that holds one is left out, because a shortened text is
      // expected to end that way.
      if (!text.isEmpty() && !text.contains(QChar(0x2026)) && ink > room + 1)
        out.append({text, where + QStringLiteral(" (%1 px for %2)").arg(room).arg(ink)});
    };
    if (auto* b = qobject_cast<QPushButton*>(w)) {
      // The style needs the button's state, size and font to tell how much of it is left for
      // contents once frame and padding are taken off, so the option is filled from the live
      // widget.
      QStyleOptionButton opt;
      opt.initFrom(b);
      opt.text = b->text();
      int room = b->style()->subElementRect(QStyle::SE_PushButtonContents, &opt, b).width();
      if (!b->icon().isNull()) room -= b->iconSize().width() + 4;
      check(b->text(), room);
    } else if (auto* c = qobject_cast<QComboBox*>(w)) {
      QStyleOptionComboBox opt;
      opt.initFrom(c);
      opt.currentText = c->currentText();
      // Measures the current entry against the edit field, which leaves out the arrow. The other
      // entries are not drawn in the closed box and are not measured.
      check(c->currentText(),
            c->style()
                ->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, c)
                .width());
    } else if (auto* e = qobject_cast<QLineEdit*>(w)) {
      // A placeholder shows while the field is empty. With something typed in it there is nothing
      // to measure.
      if (e->text().isEmpty()) {
        QStyleOptionFrame opt;
        opt.initFrom(e);
        check(e->placeholderText(),
              e->style()->subElementRect(QStyle::SE_LineEditContents, &opt, e).width() - 4);
      }
    } else if (auto* l = qobject_cast<QLabel*>(w)) {
      // The measure is of a single line of plain text. Wrapped, rich or multi-line labels would
      // give a width that has nothing to do with how they are laid out, so they are passed over.
      if (!l->wordWrap() && l->textFormat() != Qt::RichText && !Qt::mightBeRichText(l->text()) &&
          !l->text().contains(u'\n'))
        check(l->text(),
              l->contentsRect().width() - 2 * l->margin() - 2 * std::max(0, l->indent()));
    }
  }
  return out;
}

// Gives a test a main window on a provider profile, synced and with its lists filled, in English.
// choose() changes the language through the settings page and walk() lists the views to visit.
// Language and layout direction belong to the whole process, so TearDown puts them back.
class LanguagesTest : public ProviderProfileTest {
 protected:
  LanguagesTest() : ProviderProfileTest(with_test_media(options())) {}

  // Static because the constructor calls it while preparing the argument for the base class,
  // before there is a fixture object to call it on.
  static LocalProviderOptions options() {
    LocalProviderOptions o;
    o.size = {12, 12, 6, 2, 2, 2, 2, 2};
    return o;
  }

  void SetUp() override {
    // Set before the window is built, so that its first texts are English whatever a test before
    // this one chose.
    loc::set_language("en");
    start_with_profile();
    window = std::make_unique<MainWindow>(db::get_active_profile());
    window->resize(1920, 1000);
    window->show();
    ASSERT_TRUE(wait_for_sync(*window));
    const MainWindowProbe ui(*window);
    // A finished sync does not mean that the pages have read their rows. The tests click and open
    // row 0 of these three lists, so the set-up goes on only once they hold something; if one
    // stays empty, the failed ASSERT keeps the test body from running.
    ASSERT_TRUE(QTest::qWaitFor([&] { return tiles(ui.movies_page())->model()->rowCount() > 0; }, 10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return tiles(ui.series_page())->model()->rowCount() > 0; }, 10000));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return LivePageProbe::list_view(*ui.live_page())->count() > 0; }, 10000));
  }

  void TearDown() override {
    // The window goes first, so that the language and direction below change with no window of
    // this test left to follow them.
    window.reset();
    loc::set_language("en");
    QGuiApplication::setLayoutDirection(Qt::LeftToRight);
  }

  static QAbstractItemView* tiles(CategoryPage* page) { return CategoryPageProbe::list_view(*page); }

  // Picks the language in the settings page, as a user would, and waits until the window follows.
  void choose(const QString& code, const QString& shown) {
    const MainWindowProbe ui(*window);
    window->switch_page(MainWindow::SETTINGS);
    // Picks the entry by the name it shows. If no entry has that name the choice stays as it was,
    // and the wait below runs out with the language code in its message.
    SettingsPageProbe(ui.settings_page()).lang_combo()->setCurrentText(shown);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          // Two conditions: the language is in force, and the home button's tool tip already reads
          // in it. The second shows that the window has taken up the new texts, which a test is
          // about to read.
          return loc::get_language() == code && ui.btn_home()->toolTip() == loc::tr("nav_home");
        },
        10000))
        << code.toStdString();
  }

  // One stop of the walk: the name goes into the trace of a failure, and the call brings the view
  // forward and waits until it is there.
  struct Step {
    const char* name;
    std::function<void()> go;
  };

  // Every page and view the user reaches, each left showing.
  std::vector<Step> walk() {
    const MainWindowProbe ui(*window);
    // The steps keep copies of these page pointers, so a list of steps is good for the window it
    // was made from. A test that builds another window has to call walk() again. The steps also
    // build on one another: catch-up needs the channel chosen just before it, and the login page
    // comes last.
    LivePage* live = ui.live_page();
    CategoryPage* movies = ui.movies_page();
    SeriesPage* series = ui.series_page();
    return {
        {"home", [=] { window->switch_page(MainWindow::HOME); }},
        {"live with a channel",
         [=] {
           window->switch_page(MainWindow::LIVE);
           // The grid takes the place of the channel list, and the walk of the previous language
           // may have left the page in either view, so the list is brought back before its first
           // row is clicked.
           LivePageProbe::grid_btn(*live)->setChecked(false);
           click_row(LivePageProbe::list_view(*live), 0);
           ASSERT_TRUE(QTest::qWaitFor(
               [&] { return LivePageProbe::current_channel(*live).has_value(); }, 10000));
         }},
        {"live catch-up",
         [=] {
           // The first channel keeps an archive: its programme on air from the start.
           QPushButton* from_start =
               ArchiveListProbe::from_start_btn(*LivePageProbe::archive_list(*live));
           ASSERT_TRUE(QTest::qWaitFor([&] { return from_start->isVisible(); }, 10000));
           from_start->click();
           ASSERT_TRUE(QTest::qWaitFor([&] { return live->player()->in_archive(); }, 10000));
         }},
        {"live guide grid",
         [=] {
           window->switch_page(MainWindow::LIVE);
           // Set rather than clicked, so the grid is on afterwards whatever the button's state
           // was.
           LivePageProbe::grid_btn(*live)->setChecked(true);
           ASSERT_TRUE(LivePageProbe::grid(*live)->isVisible());
         }},
        {"movies",
         [=] {
           LivePageProbe::grid_btn(*live)->setChecked(false);
           window->switch_page(MainWindow::MOVIES);
         }},
        {"movie details",
         [=] {
           window->switch_page(MainWindow::MOVIES);
           // The record is handed over as the model holds it, and the details then show at index 2
           // of the page's stack. The series page uses the same index and puts its episodes at 3.
           movies->show_details(tiles(movies)->model()->index(0, 0).data(ROLE_RECORD).toMap());
           ASSERT_TRUE(
               QTest::qWaitFor([&] { return movies->stack()->currentIndex() == 2; }, 10000));
         }},
        {"series", [=] { window->switch_page(MainWindow::SERIES); }},
        {"series details and episodes",
         [=] {
           window->switch_page(MainWindow::SERIES);
           series->show_details(tiles(series)->model()->index(0, 0).data(ROLE_RECORD).toMap());
           ASSERT_TRUE(
               QTest::qWaitFor([&] { return series->stack()->currentIndex() == 2; }, 10000));
           // The episodes are reached the way a user gets there, through the watch button of the
           // details page, because that click is what fills their list.
           MediaDetailsPage* details = series->findChild<MediaDetailsPage*>();
           ASSERT_NE(details, nullptr);
           MediaDetailsPageProbe::watch_btn(*details)->click();
           ASSERT_TRUE(
               QTest::qWaitFor([&] { return series->stack()->currentIndex() == 3; }, 10000));
           ASSERT_GT(
               EpisodesPageProbe::episodes_list(*SeriesPageProbe::episodes_page(*series))->count(),
               0);
         }},
        {"settings", [=] { window->switch_page(MainWindow::SETTINGS); }},
        {"login", [=] { window->show_login(); }},
        {"saved profiles",
         [=] {
           window->show_login();
           const LoginWidgetProbe form(MainWindowProbe(*window).login_page());
           // The second tab holds the saved profiles. The set-up has stored one, so an empty list
           // here means the page did not read them.
           form.tabs()->setCurrentIndex(1);
           ASSERT_GT(form.profile_list()->count(), 0);
         }},
    };
  }

  // Back to the catalogue after the login page.
  void leave_login() {
    MainWindowProbe(*window).sidebar()->show();
    window->switch_page(MainWindow::HOME);
  }

  // Held by pointer so that a test can destroy the window and build another on changed settings,
  // as the stored language test does.
  std::unique_ptr<MainWindow> window;
};

// For a language, the walk runs once and both checks are made at each stop. Texts are reported
// with ADD_FAILURE, which does not end the test, so one run lists what is wrong on all the pages
// it reaches.
TEST_F(LanguagesTest, EveryPageReadsInTheChosenLanguage) {
  // The smallest screen the window is made for leaves the least room for each text.
  window->resize(1024, 600);
  const struct {
    const char* code;
    // The name as the language combo box shows it, in the language itself. choose() selects by
    // this and checks by the code.
    QString shown;
  } languages[] = {{"fr", QString::fromUtf8("Français")},
                   {"nl", "Nederlands"},
                   {"es", QString::fromUtf8("Español")},
                   {"ar", QString::fromUtf8("العربية")}};
  for (const auto& lang : languages) {
    SCOPED_TRACE(lang.code);
    choose(lang.code, lang.shown);
    const EnglishLeft english(lang.code);
    for (const Step& step : walk()) {
      SCOPED_TRACE(step.name);
      step.go();
      // Counts the texts so that an empty or unbuilt page, on which nothing English can be found,
      // does not pass for a translated one.
      int texts = 0;
      for (const Seen& seen : visible_texts(window.get())) {
        ++texts;
        if (const auto key = english.key_of(seen.text))
          ADD_FAILURE() << "English left: \"" << seen.text.toStdString() << "\" ("
                        << key->toStdString() << ") on " << seen.where.toStdString();
      }
      EXPECT_GT(texts, 5) << "the walk saw the page";
      for (const Seen& cut : clipped_texts(window.get()))
        ADD_FAILURE() << "Cut short: \"" << cut.text.toStdString() << "\" on "
                      << cut.where.toStdString();
    }
    // The walk ends on the login page, while the refresh button used below belongs to the ordinary
    // window.
    leave_login();

    // A question the window asks: its title, text and buttons.
    BoxWatcher boxes(QMessageBox::No);
    QStringList box_texts;
    boxes.on_open([&](QMessageBox* box) {
      // The texts are taken while the box is open, since its buttons are part of what is checked.
      box_texts << box->windowTitle() << box->text();
      for (QAbstractButton* b : box->buttons()) box_texts << b->text();
    });
    MainWindowProbe(*window).btn_refresh()->click();
    ASSERT_TRUE(boxes.wait_for(1));
    // One title, one text and two buttons. Without this count a box that gave no texts would pass
    // the loop below.
    EXPECT_EQ(box_texts.size(), 4);
    for (const QString& text : box_texts) {
      if (const auto key = english.key_of(text))
        ADD_FAILURE() << "English left in a box: \"" << text.toStdString() << "\" (" << key->toStdString() << ")";
    }
  }
}

// The pages are built before the settings page reads the profile's language.
TEST_F(LanguagesTest, AStoredLanguageHoldsFromTheStart) {
  // The window from the set-up was built in English. It has to go before the setting is stored, so
  // that the new one meets Arabic at its construction and not through a change of language.
  window.reset();
  db::set_setting(profile, "language", QString("ar"));
  window = std::make_unique<MainWindow>(db::get_active_profile());
  window->resize(1920, 1000);
  window->show();
  const MainWindowProbe ui(*window);
  ASSERT_TRUE(QTest::qWaitFor([&] { return tiles(ui.movies_page())->model()->rowCount() > 0; }, 10000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return tiles(ui.series_page())->model()->rowCount() > 0; }, 10000));
  EXPECT_TRUE(window->isRightToLeft());
  const EnglishLeft english("ar");
  // walk() is called after the rebuild, so its steps hold the pages of the new window.
  for (const Step& step : walk()) {
    SCOPED_TRACE(step.name);
    step.go();
    for (const Seen& seen : visible_texts(window.get())) {
      if (const auto key = english.key_of(seen.text))
        ADD_FAILURE() << "English left: \"" << seen.text.toStdString() << "\" (" << key->toStdString()
                      << ") on " << seen.where.toStdString();
    }
  }
}

// Mirroring is judged from geometry and from pixels: sidebar against page stack, the row number in
// the channel list, and the name column of the guide grid. The window stays the same through all
// cases, so leftovers of one direction would show in the next.
TEST_F(LanguagesTest, ArabicMirrorsTheLayoutAndAnotherLanguageRestoresIt) {
  const MainWindowProbe ui(*window);
  QListWidget* rows = LivePageProbe::list_view(*ui.live_page());
  // Bright pixels of a channel row inside [from, to): the row number sits at
  // the reading start, the name after the logo.
  auto ink = [&](const QImage& image, const QRect& row, int from, int to) {
    int n = 0;
    for (int y = row.top(); y <= row.bottom(); ++y)
      for (int x = std::max(0, from); x < std::min(image.width(), to); ++x)
        n += image.pixelColor(x, y).lightness() > 100;
    return n;
  };
  // Arabic comes twice, with a left-to-right language after each time, so that both the change and
  // the way back are tested, the second time from an already restored layout.
  const struct {
    const char* code;
    QString shown;
    bool rtl;
  } cases[] = {{"ar", QString::fromUtf8("العربية"), true},
               {"fr", QString::fromUtf8("Français"), false},
               {"ar", QString::fromUtf8("العربية"), true},
               {"en", "English", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    choose(c.code, c.shown);
    // The application's direction and the window's are separate settings in Qt, and one can be
    // right while the other is not.
    EXPECT_EQ(QGuiApplication::isRightToLeft(), c.rtl);
    EXPECT_EQ(window->isRightToLeft(), c.rtl);
    // The sidebar on the reading side, once the layouts have run.
    auto sidebar_right = [&] {
      // Compares the left edges of both widgets in window coordinates, so it holds for either
      // direction with no fixed position.
      return ui.sidebar()->mapTo(window.get(), QPoint(0, 0)).x() >
             ui.stack()->mapTo(window.get(), QPoint(0, 0)).x();
    };
    EXPECT_TRUE(QTest::qWaitFor([&] { return sidebar_right() == c.rtl; }, 5000));

    window->switch_page(MainWindow::LIVE);
    // The row with the shortest name, so the name stays clear of the far edge.
    int pick = 0;
    for (int i = 1; i < rows->count(); ++i) {
      if (rows->item(i)->data(Qt::AccessibleTextRole).toString().size() <
          rows->item(pick)->data(Qt::AccessibleTextRole).toString().size())
        pick = i;
    }
    // The row's rectangle is in viewport coordinates and the picture below shows the viewport, so
    // the row has to be scrolled into it first.
    rows->scrollToItem(rows->item(pick));
    const QRect row = rows->visualItemRect(rows->item(pick));
    const QImage image = rows->viewport()->grab().toImage();
    const int w = image.width();
    // Both strips are 44 pixels wide. This width keeps them apart with plenty between them, where
    // the logo and the name are drawn.
    ASSERT_GT(w, 300);
    const int left = ink(image, row, 0, 44), right = ink(image, row, w - 44, w);
    // Both lines are needed. If ink stood at both ends, the first would still hold for a
    // left-to-right language and the second for Arabic; together they demand ink at the reading
    // start and none at the far edge.
    EXPECT_EQ(right > 0 && left == 0, c.rtl) << "left " << left << " right " << right;
    EXPECT_EQ(left > 0 && right == 0, !c.rtl) << "left " << left << " right " << right;

    // The guide grid: channel names at the reading start, time running away from them.
    GuideGrid* grid = LivePageProbe::grid(*ui.live_page());
    LivePageProbe::grid_btn(*ui.live_page())->setChecked(true);
    ASSERT_TRUE(grid->isVisible());
    const QImage guide = grid->viewport()->grab().toImage();
    // The middle of the grid's first channel row, just below the header.
    const int y = GuideGrid::HEADER_HEIGHT + GuideGrid::ROW_HEIGHT / 2;
    const QColor names(0x16, 0x16, 0x2a);
    // Samples the name column's background. The two points mirror each other: x = 2 from the left
    // is width - 1 - 2 from the right, which is width - 3.
    EXPECT_EQ(guide.pixelColor(2, y) == names, !c.rtl);
    EXPECT_EQ(guide.pixelColor(guide.width() - 3, y) == names, c.rtl);
    // Back to the list, because the next case measures its rows again.
    LivePageProbe::grid_btn(*ui.live_page())->setChecked(false);
  }
}

TEST_F(LanguagesTest, GlyphButtonsAreNamedAndRowsExposeTheirTitles) {
  choose("es", QString::fromUtf8("Español"));
  const MainWindowProbe ui(*window);
  // The title a screen reader says for a row: what the accessibility layer reports.
  auto spoken = [](QAbstractItemView* list, int row) {
    // Asks Qt's accessibility layer rather than the model, so the answer is what a screen reader
    // is given. A missing interface yields an empty text, which then fails the comparison instead
    // of crashing the test.
    QAccessibleInterface* view = QAccessible::queryAccessibleInterface(list);
    if (!view) return QString();
    QAccessibleInterface* cell = view->child(row);
    return cell ? cell->text(QAccessible::Name) : QString();
  };
  for (const Step& step : walk()) {
    SCOPED_TRACE(step.name);
    step.go();
    for (QAbstractButton* b : window->findChildren<QAbstractButton*>()) {
      if (!b->isVisible()) continue;
      // A letter of any script counts as a word. A button that shows just a glyph or digits has
      // nothing to read out and needs an accessible name.
      bool has_word = false;
      for (QChar ch : b->text()) has_word = has_word || ch.isLetter();
      if (!has_word)
        EXPECT_FALSE(b->accessibleName().isEmpty())
            << "unnamed button \"" << b->text().toStdString() << "\" "
            << b->objectName().toStdString();
    }
  }
  leave_login();

  // A list and the name it goes by in a failure. The lists are checked after the walk because the
  // episode rows are there only once a series has been opened.
  struct Rows {
    const char* what;
    QAbstractItemView* list;
  };
  EpisodesPage* episodes = SeriesPageProbe::episodes_page(*ui.series_page());
  const Rows lists[] = {{"movie tiles", tiles(ui.movies_page())},
                        {"series tiles", tiles(ui.series_page())},
                        {"channel rows", LivePageProbe::list_view(*ui.live_page())},
                        {"episode rows", EpisodesPageProbe::episodes_list(*episodes)}};
  for (const Rows& r : lists) {
    SCOPED_TRACE(r.what);
    const QAbstractItemModel* rows = r.list->model();
    ASSERT_GT(rows->rowCount(), 0);
    for (int i = 0; i < std::min(3, rows->rowCount()); ++i) {
      const QVariantMap record = rows->index(i, 0).data(ROLE_RECORD).toMap();
      // Records differ in where they keep the title, so "name" is tried first, then "title", and
      // last the numbered episode text in the chosen language.
      QString title = record.value("name").toString();
      if (title.isEmpty()) title = record.value("title").toString();
      if (title.isEmpty()) title = loc::tr("episode_n").arg(record.value("episode_num").toString());
      EXPECT_EQ(spoken(r.list, i), title) << i;
      EXPECT_FALSE(rows->index(i, 0).data(Qt::AccessibleDescriptionRole).toString().isEmpty()) << i;
    }
  }

  window->switch_page(MainWindow::HOME);
  const QList<PosterWidget*> posters = ui.home_page()->findChildren<PosterWidget*>();
  // Without posters the loop below would check nothing and still pass.
  ASSERT_FALSE(posters.isEmpty());
  for (PosterWidget* poster : posters) {
    const QLabel* title = poster->findChild<QLabel*>("PosterTitle");
    ASSERT_NE(title, nullptr);
    QAccessibleInterface* spoken_poster = QAccessible::queryAccessibleInterface(poster);
    EXPECT_EQ(spoken_poster->text(QAccessible::Name), title->text());
    const QString type = PosterWidgetProbe::item(*poster).value("type").toString();
    EXPECT_EQ(spoken_poster->text(QAccessible::Description),
              loc::tr(type == "live"     ? "kind_channel"
                      : type == "series" ? "kind_series"
                                         : "kind_movie"))
        << type.toStdString();
  }
}

// What the workers send in English reads in the chosen language, and follows a later choice.
TEST_F(LanguagesTest, WorkerReportsReadInTheChosenLanguage) {
  // The signals are emitted by hand with the English texts, so no real failure has to be arranged.
  // A name such as get_vod_streams inside a message is not translated and has to come through
  // unchanged.
  const MainWindowProbe ui(*window);
  QLabel* status = ui.status_label();
  choose("fr", QString::fromUtf8("Français"));
  Q_EMIT ui.session()->sync_error("Sync failed: get_vod_streams: no reply");
  EXPECT_EQ(status->text().toStdString(),
            "ERREUR : Échec de la synchronisation : get_vod_streams : aucune réponse");
  // No new signal is sent here: the message already on show has to change its language along with
  // the window.
  choose("nl", "Nederlands");
  EXPECT_EQ(status->text().toStdString(),
            "FOUT: Synchronisatie mislukt: get_vod_streams: geen antwoord");
  Q_EMIT ui.session()->guide_failed(
      "Guide update failed: Cannot reach the server: connection refused");
  EXPECT_EQ(status->text().toStdString(),
            "Gids bijwerken mislukt: Server niet bereikbaar: verbinding geweigerd");
  choose("es", QString::fromUtf8("Español"));
  EXPECT_EQ(
      status->text().toStdString(),
      "Error al actualizar la guía: No se puede conectar con el servidor: conexión rechazada");

  // A start-up check the provider refused: the box, server message included.
  BoxWatcher boxes;
  // The third argument is the server's own message. It ends up inside the translated box text and
  // is translated as well.
  Q_EMIT ui.session()->verification_finished(false, {}, "Invalid credentials");
  ASSERT_TRUE(boxes.wait_for(1));
  EXPECT_EQ(boxes.boxes[0].title.toStdString(), "Error de conexión");
  EXPECT_EQ(
      boxes.boxes[0].text.toStdString(),
      "Sesión caducada o credenciales no válidas.\nMensaje del servidor: Credenciales no válidas");
}

// A new start without an active profile: the login page and its boxes read in
// the language last used, before any profile is chosen.
TEST(StartWithoutProfile, ReadsInTheLanguageLastUsed) {
  // Restores the process-wide language, the remembered one and the layout direction from a
  // destructor, so it also happens when an ASSERT leaves the test early. Declared first, it is
  // destroyed last, after the controller.
  struct Reset {
    ~Reset() {
      loc::set_language("en");
      ui_text::remember_language();
      QGuiApplication::setLayoutDirection(Qt::LeftToRight);
    }
  } reset;
  TempWorkdir dir;
  set_credential_store(std::make_shared<MemoryCredentialStore>());
  LocalProvider provider{LocalProviderOptions{}};
  provider.start();
  loc::set_language("ar");
  ui_text::remember_language();
  // Arabic has been remembered above, and the language in force now goes back to English. The
  // controller can therefore come up in Arabic only by reading what was remembered.
  loc::set_language("en");

  AppController controller;
  controller.start();
  ASSERT_TRUE(controller.main_window);
  MainWindow* window = controller.main_window;
  EXPECT_EQ(loc::get_language(), "ar");
  EXPECT_TRUE(window->isRightToLeft());
  const LoginWidgetProbe form(MainWindowProbe(window).login_page());
  ASSERT_TRUE(form.tabs()->isVisible());
  const EnglishLeft english("ar");
  for (const Seen& seen : visible_texts(window)) {
    if (const auto key = english.key_of(seen.text))
      ADD_FAILURE() << "English left: \"" << seen.text.toStdString() << "\" (" << key->toStdString()
                    << ") on " << seen.where.toStdString();
  }

  BoxWatcher boxes;
  form.login_btn()->click();  // nothing filled in
  ASSERT_TRUE(boxes.wait_for(1));
  EXPECT_EQ(boxes.boxes[0].text.toStdString(), "يرجى ملء جميع الحقول.");
  // Typed without http://, with a wrong password: the provider's refusal, translated.
  form.host_input()->setText(QString::fromStdString(provider.url()).remove("http://"));
  form.user_input()->setText("demo");
  form.pass_input()->setText("wrong");
  form.login_btn()->click();
  // Waits for two boxes counted from the start of the watcher, so the empty form's box is
  // included. The longer limit leaves time for the login attempt to go to the provider and back.
  ASSERT_TRUE(boxes.wait_for(2, 20000));
  EXPECT_EQ(boxes.boxes[1].text.toStdString(), "فشلت المصادقة: بيانات الدخول غير صالحة");
}

}  // namespace
