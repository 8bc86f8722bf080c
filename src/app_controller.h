#pragma once
// Process start-up: the application object that routes escaped failures to
// one hook, and the controller that opens the main window.
#include <QApplication>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantMap>

#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

class MainWindow;

// Prints the failure, shows "Application Error" when the application exists,
// and ends the process with status 1. Never returns.
[[noreturn]] void exception_hook(const std::string& kind, const std::string& message,
                                 const std::string& trace);
// Routes std::terminate (a failure nothing caught) to exception_hook.
void install_exception_hook();
// Calls exception_hook for the exception being handled; use inside catch.
[[noreturn]] void report_current_exception();

// What the command line asks for. Decided before the application object exists,
// so --help, --version and a wrong option work without a display.
struct StartOptions {
  enum class Action { Run, Help, Version, Error };
  Action action = Action::Run;
  QString data_dir;  // where profiles.db lives; empty: the working directory
  QString text;      // the help, version or error text to print
};
StartOptions parse_command_line(const QStringList& arguments);
// Creates dir and makes it the working directory, so profiles.db lands there.
bool enter_data_dir(const QString& dir);

// Opens the store (init_db). A file it will not write to is told in a box and
// on standard output and left as it is; the user then quits (false) or starts
// with a new file once the old one is moved aside (true).
bool open_profile_store();
// init_db, its failure caught (null when it succeeded).
std::exception_ptr try_init_db();
// The same as open_profile_store, once a first init_db made elsewhere ended
// as first_attempt tells.
bool open_profile_store(std::exception_ptr first_attempt);

// The data directory's lock and the store's opening (init_db), begun on a
// thread of their own before the application object exists: making that
// object takes about as long. AppController::start waits for them and
// handles what they found as if it had done them itself. On a new data
// folder the new file is made only once released, so that on a small
// machine it does not take a core from the first window: the login page
// needs none of it.
class StoreOpening {
 public:
  StoreOpening();
  ~StoreOpening();
  StoreOpening(const StoreOpening&) = delete;
  StoreOpening& operator=(const StoreOpening&) = delete;

  // Waits for the lock only; false when another process holds the data directory.
  bool locked();
  // Waits for the lock only; true when the directory had no store file yet
  // (so no profile either) once it was locked, nor a link in its place.
  bool fresh();
  // Waits; what the first init_db threw (null when it succeeded or when the
  // directory is not locked). Releases a new file's making first.
  std::exception_ptr first_attempt();
  // Lets a new file be made; done, when set, is then called on the store's
  // thread once that ended.
  void release(std::function<void()> done = {});

 private:
  void wait();
  void wait_for_lock();
  std::mutex mutex_;
  std::condition_variable lock_known_;
  bool lock_tried_ = false;
  bool locked_ = false;
  bool fresh_ = false;
  bool released_ = false;
  std::condition_variable released_known_;
  std::function<void()> done_;
  std::exception_ptr first_attempt_;
  std::thread thread_;  // last: it starts once the fields above are made
};

class TavikApplication : public QApplication {
  Q_OBJECT
 public:
  TavikApplication(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;
};

class AppController : public QObject {
  Q_OBJECT
 public:
  explicit AppController(QObject* parent = nullptr);
  ~AppController() override;

  void start();
  // The same, with the lock and the store's opening begun earlier; opening
  // outlives the controller.
  void start(StoreOpening& opening);
  void show_main(const std::optional<QVariantMap>& profile);

  QPointer<MainWindow> main_window;

 private:
  // The login page of a new data folder, made while the store is still being
  // made; false (and no window) when the store's opening failed.
  bool show_login_early(StoreOpening& opening);
  // Once a new file's making, begun after the login page first showed, ended.
  void new_store_made();

  std::unique_ptr<StoreOpening> own_opening_;
  StoreOpening* made_later_ = nullptr;  // a new file made after the first window showed
};
