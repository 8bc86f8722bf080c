#include "app_controller.h"

#include "database.h"
#include "tavik_build_info.h"
#include "ui/login_window.h"
#include "ui/main_window.h"
#include "ui/styles.h"
#include "ui/ui_text.h"
#include "utils/app_paths.h"
#include "utils/diagnostics.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QMessageBox>
#include <QThreadPool>
#include <QTimer>
#include <QWindow>

#include <cxxabi.h>
#include <execinfo.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace {

std::string demangle(const char* name) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
  return status == 0 && out ? std::string(out.get()) : std::string(name);
}

std::string stack_trace() {
  void* frames[64];
  int n = backtrace(frames, 64);
  std::string out = "Traceback (most recent call first):\n";
  char** symbols = backtrace_symbols(frames, n);
  for (int i = 0; i < n; ++i) {
    out += "  ";
    out += symbols ? symbols[i] : "?";
    out += "\n";
  }
  std::free(symbols);
  return out;
}

void on_terminate() { report_current_exception(); }

// The event loop has not started yet; leave as soon as it does.
void leave_soon() {
  QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(1); });
}

// Another process writes this data directory: say so and leave it alone.
void refuse_second_instance() {
  diag::say(
      "ERROR: Tavik is already running with this data directory. Only one copy may use it at a "
      "time.");
  ui_text::message(nullptr, QMessageBox::Warning, ui_text::text("already_running_title"),
                   ui_text::text("already_running"));
  leave_soon();
}

// Asks whether to quit or to start anew; true for a new file.
bool ask_to_start_anew(const QString& why, bool file_exists) {
  const QString text = ui_text::text("store_unusable", {why});
  QMessageBox box(QMessageBox::Critical, ui_text::text("store_unusable_title"), text,
                  QMessageBox::Close);
  box.button(QMessageBox::Close)->setText(ui_text::text("quit"));
  box.setDefaultButton(QMessageBox::Close);
  if (file_exists) {
    box.setText(text + ui_text::text("store_move_aside", {QString::fromUtf8(db::DB_NAME)}));
    box.addButton(QMessageBox::Reset)->setText(ui_text::text("start_new_file"));
  }
  return box.exec() == QMessageBox::Reset;
}

// Calls then once the window was first exposed, after that expose's painting.
class AfterFirstExpose : public QObject {
 public:
  AfterFirstExpose(QWindow* window, std::function<void()> then)
      : QObject(window), then_(std::move(then)) {
    window->installEventFilter(this);
  }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Expose && static_cast<QWindow*>(watched)->isExposed()) {
      QTimer::singleShot(0, watched, then_);
      watched->removeEventFilter(this);
      deleteLater();
    }
    return false;
  }

 private:
  std::function<void()> then_;
};

// A window that is never exposed (minimised, hidden by the window manager)
// does not hold the new file back longer than this.
constexpr int kNewStoreLatestMs = 500;

}  // namespace

void exception_hook(const std::string& kind, const std::string& message, const std::string& trace) {
  diag::say(message);
  diag::write(trace + kind + ": " + message, diag::Stream::err);
  if (QCoreApplication::instance()) {
    try {
      QMessageBox::critical(nullptr, "Application Error",
                            QString::fromUtf8("Une erreur inattendue est survenue:\n") +
                                QString::fromStdString(message));
    } catch (...) {
    }
  }
  // Nothing is saved and no destructors run: the state is not trusted any more.
  _exit(1);
}

void report_current_exception() {
  const std::string trace = stack_trace();
  std::exception_ptr current = std::current_exception();
  if (!current) exception_hook("std::terminate", "terminate called without an active exception", trace);
  try {
    std::rethrow_exception(current);
  } catch (const std::exception& e) {
    exception_hook(demangle(typeid(e).name()), e.what(), trace);
  } catch (...) {
    exception_hook("unknown", "unknown exception", trace);
  }
}

void install_exception_hook() { std::set_terminate(on_terminate); }

StartOptions parse_command_line(const QStringList& arguments) {
  QCommandLineParser parser;
  // Qt's own options are single-dash words ("-platform offscreen").
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  parser.setApplicationDescription(QStringLiteral("Tavik, a desktop IPTV player."));
  const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                QStringLiteral("Shows this help and exits."));
  const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                   QStringLiteral("Shows the version and exits."));
  const QCommandLineOption data_dir(
      QStringLiteral("data-dir"),
      QStringLiteral("Keeps profiles.db in <dir> (created when missing) instead of the working directory."),
      QStringLiteral("dir"));
  const QCommandLineOption user_data(
      QStringLiteral("user-data"),
      QStringLiteral("Keeps profiles.db in the user's data directory ($XDG_DATA_HOME/tavik, "
                     "normally ~/.local/share/tavik); the menu entry starts Tavik this way."));
  parser.addOptions({help, version, data_dir, user_data});
  // Accepted here so that QApplication can take them afterwards.
  for (const char* name : {"platform", "platformpluginpath", "platformtheme", "plugin", "display", "name",
                           "style", "stylesheet", "qwindowgeometry", "qwindowicon", "qwindowtitle",
                           "geometry", "title", "session"}) {
    QCommandLineOption qt_option(QString::fromLatin1(name), QString(), QStringLiteral("value"));
    qt_option.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(qt_option);
  }
  for (const char* name : {"reverse", "widgetcount", "nograb", "dograb", "sync"}) {
    QCommandLineOption qt_flag(QString::fromLatin1(name));
    qt_flag.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(qt_flag);
  }

  const QString program =
      arguments.isEmpty() ? QStringLiteral("tavik") : QFileInfo(arguments.first()).fileName();
  const auto usage = [&] {
    return parser.helpText().replace(QStringLiteral("<executable_name>"), program);
  };
  StartOptions out;
  const auto fail = [&](const QString& why) {
    out.action = StartOptions::Action::Error;
    out.text = program + QStringLiteral(": ") + why + QStringLiteral("\n") + usage();
    return out;
  };
  if (!parser.parse(arguments)) return fail(parser.errorText());
  if (!parser.positionalArguments().isEmpty()) {
    return fail(QStringLiteral("unexpected argument '%1'.").arg(parser.positionalArguments().first()));
  }
  if (parser.isSet(help)) {
    out.action = StartOptions::Action::Help;
    out.text = usage();
  } else if (parser.isSet(version)) {
    out.action = StartOptions::Action::Version;
    out.text = QStringLiteral("Tavik " TAVIK_VERSION "\n");
  } else if (parser.isSet(data_dir) && parser.isSet(user_data)) {
    return fail(QStringLiteral("--data-dir and --user-data cannot be used together."));
  } else if (parser.isSet(data_dir)) {
    if (parser.value(data_dir).isEmpty()) return fail(QStringLiteral("--data-dir needs a directory."));
    out.data_dir = QDir(parser.value(data_dir)).absolutePath();
  } else if (parser.isSet(user_data)) {
    out.data_dir = app_paths::user_data_dir();
  }
  return out;
}

bool enter_data_dir(const QString& dir) {
  return QDir().mkpath(dir) && QDir::setCurrent(dir);
}

TavikApplication::TavikApplication(int& argc, char** argv) : QApplication(argc, argv) {
  setApplicationName("Tavik");
  setOrganizationName("Tavik");
  setApplicationVersion(TAVIK_VERSION);
  // The menu entry's name; also the window's application id on Wayland.
  setDesktopFileName("tavik");
}

bool TavikApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    report_current_exception();
  }
}

std::exception_ptr try_init_db() {
  try {
    db::init_db();
    return nullptr;
  } catch (...) {
    return std::current_exception();
  }
}

bool open_profile_store() { return open_profile_store(try_init_db()); }

bool open_profile_store(std::exception_ptr first_attempt) {
  try {
    if (first_attempt) std::rethrow_exception(first_attempt);
    return true;
  } catch (const db::DamagedStore& damage) {
    diag::say(std::string("ERROR: The profile database cannot be used: ") + damage.what() +
              ". The file is left as it was.");
    if (!ask_to_start_anew(QString::fromStdString(damage.what()), QFileInfo::exists(db::DB_NAME))) return false;
  }
  try {
    const QString aside = db::move_damaged_store_aside();
    diag::say("The unusable profile database was moved aside as " + aside.toStdString() + ".");
    db::init_db();
    return true;
  } catch (const std::exception& e) {
    diag::say(std::string("ERROR: A new profile database cannot be started: ") + e.what());
    ui_text::message(nullptr, QMessageBox::Critical, ui_text::text("store_unusable_title"),
                     ui_text::text("store_cannot_start", {QString::fromStdString(e.what())}));
    return false;
  }
}

StoreOpening::StoreOpening()
    : thread_([this] {
        const bool locked = db::lock_data_directory();  // before any database access
        {
          const std::lock_guard<std::mutex> hold(mutex_);
          lock_tried_ = true;
          locked_ = locked;
          // A link in the file's place may lead where no file can be made:
          // that is found out before any window.
          struct stat file {};
          const bool nothing = ::lstat(db::DB_NAME, &file) != 0;
          fresh_ = locked && (nothing || (S_ISREG(file.st_mode) && file.st_size == 0));
        }
        lock_known_.notify_all();
        if (!locked) return;
        std::function<void()> done;
        if (fresh_) {
          std::unique_lock<std::mutex> hold(mutex_);
          released_known_.wait(hold, [this] { return released_; });
          done = done_;
        }
        first_attempt_ = try_init_db();
        if (done) done();
      }) {}

StoreOpening::~StoreOpening() {
  release();
  wait();
}

void StoreOpening::release(std::function<void()> done) {
  {
    const std::lock_guard<std::mutex> hold(mutex_);
    if (released_) return;
    released_ = true;
    done_ = std::move(done);
  }
  released_known_.notify_all();
}

void StoreOpening::wait() {
  if (thread_.joinable()) thread_.join();
}

void StoreOpening::wait_for_lock() {
  std::unique_lock<std::mutex> hold(mutex_);
  lock_known_.wait(hold, [this] { return lock_tried_; });
}

bool StoreOpening::locked() {
  wait_for_lock();
  return locked_;
}

bool StoreOpening::fresh() {
  wait_for_lock();
  return fresh_;
}

std::exception_ptr StoreOpening::first_attempt() {
  release();
  wait();
  return first_attempt_;
}

AppController::AppController(QObject* parent) : QObject(parent) {}

AppController::~AppController() {
  // The store's thread may still call back here.
  if (made_later_) made_later_->first_attempt();
  delete main_window;
}

void AppController::start() {
  own_opening_ = std::make_unique<StoreOpening>();
  start(*own_opening_);
}

void AppController::start(StoreOpening& opening) {
  // The font configuration takes about as long to read as the store takes to
  // open; a worker reads it meanwhile, and finds the theme's fallback fonts,
  // so the first text laid out finds both ready.
  QThreadPool::globalInstance()->start([] {
    QFontMetrics(QGuiApplication::font()).height();
    QFontMetrics(theme_font()).height();
  });
  // The boxes and the login page before any profile is chosen read in the language last used.
  ui_text::use_last_language();
  if (!opening.locked()) return refuse_second_instance();
  if (opening.fresh() && show_login_early(opening)) return;
  if (!open_profile_store(opening.first_attempt())) return leave_soon();
  show_main(db::get_active_profile());
}

bool AppController::show_login_early(StoreOpening& opening) {
  // A new file holds no profile: the login page leaves the store alone
  // until the file is made, once the window was first painted.
  LoginWidget::set_store_pending(true);
  std::unique_ptr<MainWindow> window;
  try {
    window = std::make_unique<MainWindow>(std::nullopt);
  } catch (...) {
    LoginWidget::set_store_pending(false);
    return false;
  }
  delete main_window;
  diag::say("STARTING APP WITH PROFILE: None");
  main_window = window.release();
  made_later_ = &opening;
  main_window->show();
  const auto release = [this] {
    made_later_->release([this] {
      QMetaObject::invokeMethod(
          this, [this] { new_store_made(); }, Qt::QueuedConnection);
    });
  };
  if (QWindow* handle = main_window->windowHandle()) new AfterFirstExpose(handle, release);
  QTimer::singleShot(kNewStoreLatestMs, this, release);
  return true;
}

void AppController::new_store_made() {
  LoginWidget::set_store_pending(false);
  const std::exception_ptr failed = made_later_->first_attempt();
  if (!failed) return;
  // As if the file had been made before the window: the box, then a new
  // file and the window again, or the end.
  if (main_window) main_window->hide();
  if (!open_profile_store(failed)) {
    delete main_window;
    return leave_soon();
  }
  show_main(db::get_active_profile());
}

void AppController::show_main(const std::optional<QVariantMap>& profile) {
  if (main_window) {
    main_window->close();
    delete main_window;
  }
  diag::say("STARTING APP WITH PROFILE: " +
            (profile ? profile->value("name").toString().toStdString() : std::string("None")));
  main_window = new MainWindow(profile);
  main_window->show();
}
