// Start to window on screen: the program on an empty data folder (its login
// page shown and exposed) against a trivial Qt Widgets program (a main window
// with a label), each a fresh child process, rounds alternating.
#include <sys/wait.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QWindow>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app_controller.h"
#include "bench_support.h"
#include "child_process.h"
#include "support/main_window_probe.h"
#include "ui/login_window.h"
#include "ui/main_window.h"

namespace {

// The child: what main does, then waits until the login page is exposed.
int run_app(const char* dir) {
  if (!enter_data_dir(QString::fromLocal8Bit(dir))) return 1;
  int argc = 1;
  char name[] = "tavik";
  char* argv[] = {name, nullptr};
  StoreOpening opening;
  TavikApplication app(argc, argv);
  AppController controller;
  controller.start(opening);
  MainWindow* window = controller.main_window;
  if (!window) return 1;
  MainWindowProbe probe(window);
  while (!window->windowHandle() || !window->windowHandle()->isExposed() ||
         !probe.login_page()->isVisible()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  std::fputs("mapped\n", stdout);
  std::fflush(stdout);
  return 0;
}

// Milliseconds from starting `program` to its "mapped" line.
double time_child(const std::string& program, const std::vector<std::string>& args) {
  QElapsedTimer clock;
  clock.start();
  bench::Child child = bench::spawn(program, args);
  const std::string line = bench::read_line_with(child.out, "mapped");
  const double ms = clock.nsecsElapsed() / 1e6;
  close(child.in);
  close(child.out);
  int status = 0;
  waitpid(child.pid, &status, 0);
  if (line.empty() || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error("child " + program + " did not show its window");
  }
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--child") == 0) return run_app(argv[2]);
  bench::quiet_debug_lines();
  bench::default_to_offscreen();
  const bench::Options options = bench::parse_options(argc, argv, 15);
  const std::string floor_program =
      QDir(QFileInfo(QString::fromLocal8Bit("/proc/self/exe")).canonicalPath())
          .filePath(QStringLiteral("startup_floor"))
          .toStdString();
  std::vector<double> app_ms, floor_ms, ratios;
  try {
    // One unmeasured start of each, so neither side pays for a cold disk.
    QTemporaryDir warm;
    time_child("", {"--child", warm.path().toStdString()});
    time_child(floor_program, {});
    for (int round = 0; round < options.runs; ++round) {
      QTemporaryDir data;  // an empty data folder every time
      double a = 0, f = 0;
      auto app_side = [&] { a = time_child("", {"--child", data.path().toStdString()}); };
      auto floor_side = [&] { f = time_child(floor_program, {}); };
      if (round % 2 == 0) {
        app_side();
        floor_side();
      } else {
        floor_side();
        app_side();
      }
      app_ms.push_back(a);
      floor_ms.push_back(f);
      ratios.push_back(bench::ratio(a, f));
    }
  } catch (const std::exception& e) {
    bench::say("startup_bench: %s", e.what());
    return 1;
  }
  bench::say("startup_bench: mapped_ms=%.1f floor_ms=%.1f ratio=%.2f", bench::median(app_ms),
             bench::median(floor_ms), bench::median(ratios));
  return 0;
}
