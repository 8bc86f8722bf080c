// The installed program: install rules into a staging DESTDIR, the desktop
// files and their validators, the command line, the data directory of a menu
// start, and the Debian package made from the same rules.
#include "utils/app_paths.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <memory>

namespace {

// These macros must expand to plain string literals, because QStringLiteral turns its argument
// into UTF-16 data at compile time.
const QString BUILD_DIR = QStringLiteral(TAVIK_TEST_BUILD_DIR);
const QString SOURCE_DIR = QStringLiteral(TAVIK_TEST_SOURCE_DIR);
const QString VERSION = QStringLiteral(TAVIK_TEST_VERSION);

// The defaults describe a run that failed. A crash or a kill also ends with code -1, so an
// expected exit code never matches by accident.
struct Outcome {
  bool finished = false;
  int code = -1;
  QString out;
  QString err;
};

// Blocks until the program ends or timeout_ms passes. Nothing is asserted here: the caller judges
// the Outcome and can print both output streams.
Outcome run(const QString& program, const QStringList& args,
        const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment(), int timeout_ms = 120000) {
  QProcess p;
  p.setProcessEnvironment(env);
  p.start(program, args);
  Outcome r;
  // The && skips the long wait when the program could not be started at all.
  r.finished = p.waitForStarted(10000) && p.waitForFinished(timeout_ms);
  // After a timeout the child is killed and then waited for, so it is gone before its exit status
  // and remaining output are read and before p is destroyed.
  if (!r.finished) p.kill(), p.waitForFinished(5000);
  r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  r.out = QString::fromUtf8(p.readAllStandardOutput());
  r.err = QString::fromUtf8(p.readAllStandardError());
  return r;
}

// Files under root, as paths relative to it.
QSet<QString> files_under(const QString& root) {
  // Paths are relative so that trees under different roots can be compared: <root>/usr/bin/tavik
  // becomes usr/bin/tavik. Hidden files are listed too, so a stray dot file shows up in the
  // comparison.
  QSet<QString> out;
  QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) out.insert(QDir(root).relativeFilePath(it.next()));
  return out;
}

// key=value lines of a desktop entry's main group.
QHash<QString, QString> desktop_keys(const QString& path) {
  // An unreadable file gives an empty hash; looking up a key then yields an empty string, and the
  // caller's comparison fails.
  QFile f(path);
  QHash<QString, QString> out;
  if (!f.open(QIODevice::ReadOnly)) return out;
  for (const QString& line : QString::fromUtf8(f.readAll()).split('\n')) {
    const int eq = line.indexOf('=');
    // Splits at the first '=' only, so a value may hold more of them. "Exec=tavik --user-data" has
    // eq 4 and gives "Exec" and "tavik --user-data". Group headers and blank lines give -1 and
    // drop out, as does a line with an empty key, which gives 0.
    if (eq > 0 && !line.startsWith('#')) out.insert(line.left(eq), line.mid(eq + 1));
  }
  return out;
}

// One staged install per test process (each test runs in its own process).
class Staged : public testing::Test {
 protected:
  // Installs once and keeps the result for SetUp to check. DESTDIR is put in front of the prefix,
  // so files land in <stage>/usr and the real /usr stays untouched.
  static void SetUpTestSuite() {
    stage_ = std::make_unique<QTemporaryDir>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DESTDIR", stage_->path());
    install_ = run(QStringLiteral(TAVIK_TEST_CMAKE), {"--install", BUILD_DIR, "--prefix", "/usr"}, env);
  }
  // Destroying the QTemporaryDir removes the staged tree, so staged() must not be called after
  // this.
  static void TearDownTestSuite() { stage_.reset(); }
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so a broken install is reported
    // with its own output and not as a series of missing files.
    ASSERT_TRUE(install_.finished && install_.code == 0) << install_.out.toStdString() << install_.err.toStdString();
  }
  static QString staged(const QString& path) { return stage_->path() + "/usr/" + path; }
  // Finds the file by pattern, so its base name is not fixed here. None or more than one match
  // gives an empty string, which callers must check for.
  static QString metainfo_file() {
    const QStringList found = QDir(staged("share/metainfo")).entryList({"*.metainfo.xml"}, QDir::Files);
    return found.size() == 1 ? staged("share/metainfo/") + found.first() : QString();
  }

  // Static because GoogleTest makes a new fixture object for each test, while the installed tree
  // has to outlive them.
  static std::unique_ptr<QTemporaryDir> stage_;
  static Outcome install_;
};
std::unique_ptr<QTemporaryDir> Staged::stage_;
Outcome Staged::install_;

TEST_F(Staged, TreeHoldsProgramsDesktopFilesAndOwnFiles) {
  for (const char* exe : {"bin/tavik", "bin/tavik-demo-provider"}) {
    const QFileInfo info(staged(exe));
    EXPECT_TRUE(info.isFile() && info.isExecutable()) << exe;
  }
  for (const char* file : {"share/applications/tavik.desktop", "share/icons/hicolor/scalable/apps/tavik.svg",
                           "share/tavik/app_logo.png", "share/tavik/media/live.ts",
                           "share/tavik/media/sample.mp4", "share/man/man1/tavik.1.gz",
                           "share/doc/tavik/copyright"}) {
    const QFileInfo info(staged(file));
    EXPECT_TRUE(info.isFile() && info.size() > 0) << file;
  }
  for (int size : {48, 128, 256}) {
    // One arg() call fills both %1 markers: 48 gives 48x48. A missing or undecodable picture loads
    // as a null QImage of size 0x0, so the size check covers that too.
    const QString icon = staged(QStringLiteral("share/icons/hicolor/%1x%1/apps/tavik.png").arg(size));
    const QImage image(icon);
    EXPECT_EQ(image.size(), QSize(size, size)) << icon.toStdString();
  }
  EXPECT_FALSE(metainfo_file().isEmpty());
  // Build-tree leftovers do not belong in the install.
  for (const QString& f : files_under(stage_->path())) {
    // The match covers the whole relative path, directories included, and is case-sensitive. An
    // installed file called "latest" would also fail.
    EXPECT_FALSE(f.contains("test") || f.contains("bench") || f.endsWith(".a")) << f.toStdString();
  }
}

TEST_F(Staged, DesktopEntryStartsWithTheUserDataDirectoryAndMatchesTheWindow) {
  const auto keys = desktop_keys(staged("share/applications/tavik.desktop"));
  EXPECT_EQ(keys.value("Name"), "Tavik");
  EXPECT_EQ(keys.value("GenericName"), "IPTV Player");
  EXPECT_EQ(keys.value("Categories"), "AudioVideo;Video;Player;TV;");
  // The option matters because a menu start has no useful working directory; the start test below
  // shows that without it profiles go to the working directory.
  EXPECT_EQ(keys.value("Exec"), "tavik --user-data");
  EXPECT_EQ(keys.value("Icon"), "tavik");
  // Qt names the X11 window class after the application name.
  EXPECT_EQ(keys.value("StartupWMClass"), "Tavik");
}

TEST_F(Staged, ValidatorsAcceptDesktopEntryAndMetainfo) {
  const Outcome desktop = run("desktop-file-validate", {staged("share/applications/tavik.desktop")});
  EXPECT_EQ(desktop.code, 0) << desktop.out.toStdString() << desktop.err.toStdString();
  const QString metainfo = metainfo_file();
  ASSERT_FALSE(metainfo.isEmpty());
  // With --no-net the validator does not check remote links, so the result does not depend on the
  // network.
  const Outcome appstream = run("appstreamcli", {"validate", "--no-net", metainfo});
  EXPECT_EQ(appstream.code, 0) << appstream.out.toStdString() << appstream.err.toStdString();
  QFile f(metainfo);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QString xml = QString::fromUtf8(f.readAll());
  // Checks content beyond the validator's verdict. The space in "<screenshot " keeps the enclosing
  // <screenshots> tag from matching, and the closing quote after the version keeps 1.2 from
  // matching 1.20.
  for (const QString& part : {QStringLiteral("<project_license>"), QStringLiteral("<description>"),
                              QStringLiteral("<screenshot "), QStringLiteral("tavik.desktop</launchable>"),
                              QStringLiteral("version=\"") + VERSION + "\""}) {
    EXPECT_TRUE(xml.contains(part)) << part.toStdString();
  }
}

TEST_F(Staged, CommandLineAnswersWithoutOpeningAWindow) {
  struct Case {
    QStringList args;
    int code;
    QString out;  // expected start of standard output
    QString err;  // expected to be contained in standard error
  };
  // Exit code 0 is an answered request, 2 a command line that is refused, and 1 a valid command
  // line whose data directory cannot be used. "@file" stands for a path known only at run time.
  const Case cases[] = {
      {{"--version"}, 0, "Tavik " + VERSION + "\n", ""},
      {{"-v"}, 0, "Tavik " + VERSION + "\n", ""},
      {{"--help"}, 0, "Usage: tavik [options]", ""},
      {{"--no-such-option"}, 2, "", "Unknown option 'no-such-option'."},
      {{"--data-dir"}, 2, "", "Missing value after '--data-dir'."},
      {{"stray"}, 2, "", "unexpected argument 'stray'"},
      {{"--data-dir", "/tmp", "--user-data"}, 2, "", "cannot be used together"},
      {{"--data-dir", "@file/below"}, 1, "", "Error: cannot use the data directory @file/below"},
  };
  QTemporaryDir scratch;
  const QString file = scratch.filePath("plain-file");
  // The temporary QFile closes at the end of the statement and leaves an empty file. No directory
  // can be made below a plain file, not even by root, so the failure does not depend on
  // permissions.
  QFile(file).open(QIODevice::WriteOnly);
  // A platform that does not exist: creating the application would abort.
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "no-such-platform");
  for (const Case& c : cases) {
    QStringList args = c.args;
    args.replaceInStrings("@file", file);
    const Outcome r = run(staged("bin/tavik"), args, env, 30000);
    const std::string label = args.join(' ').toStdString();
    EXPECT_EQ(r.code, c.code) << label << "\n" << r.err.toStdString();
    // An empty expected output means that standard output must be empty. An empty expected error
    // checks nothing, since every string contains the empty one.
    if (c.out.isEmpty()) {
      EXPECT_TRUE(r.out.isEmpty()) << label << r.out.toStdString();
    } else {
      EXPECT_TRUE(r.out.startsWith(c.out)) << label << r.out.toStdString();
    }
    EXPECT_TRUE(r.err.contains(QString(c.err).replace("@file", file))) << label << r.err.toStdString();
    // The usage text must reach standard error exactly when the code is 2. --help prints it to
    // standard output, so it counts as false here, and the data directory error with code 1 comes
    // without it.
    const bool usage = r.err.contains("Usage: tavik [options]") && r.err.contains("--data-dir <dir>");
    EXPECT_EQ(usage, c.code == 2) << label << r.err.toStdString();
  }
}

// Starts the real program once per case, waits for its start message and its database, then checks
// that the database exists in the expected place and nowhere else.
TEST_F(Staged, StartedProgramKeepsProfilesWhereItsCommandLineSays) {
  struct Case {
    const char* name;
    QStringList args;
    QString db_dir;  // relative to the temporary home; "work" is the working directory
  };
  // "@home" is replaced by the temporary home. chosen/deeper does not exist beforehand, so the
  // program has to create both levels. The last case shows that an option meant for Qt is not
  // refused as unknown.
  const Case cases[] = {
      {"menu entry", {"--user-data"}, "data/tavik"},
      {"chosen directory", {"--data-dir", "@home/chosen/deeper"}, "chosen/deeper"},
      {"terminal", {}, "work"},
      {"terminal, with an option for Qt", {"-platform", "offscreen"}, "work"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new home for each case, so a database left by an earlier one cannot satisfy the check.
    QTemporaryDir home;
    ASSERT_TRUE(QDir(home.path()).mkpath("work") && QDir(home.path()).mkpath("run"));
    // Qt expects the runtime directory to be accessible to its owner only, mode 0700, and warns
    // otherwise.
    QFile::setPermissions(home.filePath("run"), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                    QFileDevice::ExeOwner);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // HOME and the XDG variables all point into the temporary home, which keeps the run away from
    // the real user's profiles and caches.
    env.insert("HOME", home.path());
    env.insert("XDG_DATA_HOME", home.filePath("data"));
    env.insert("XDG_CACHE_HOME", home.filePath("cache"));
    env.insert("XDG_CONFIG_HOME", home.filePath("config"));
    env.insert("XDG_RUNTIME_DIR", home.filePath("run"));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    QStringList args = c.args;
    args.replaceInStrings("@home", home.path());

    QProcess child;
    child.setProcessEnvironment(env);
    child.setWorkingDirectory(home.filePath("work"));
    child.start(staged("bin/tavik"), args);
    ASSERT_TRUE(child.waitForStarted(10000));
    QString out;
    QDeadlineTimer deadline(60000);
    const QString expected = home.filePath(c.db_dir + "/profiles.db");
    // A new folder's file is made just after the window first shows.
    while ((!out.contains("STARTING APP WITH PROFILE: None\n") || !QFileInfo(expected).isFile()) &&
           !deadline.hasExpired() && child.state() == QProcess::Running) {
      // The short wait makes the loop look for the file again even when no more output arrives.
      // Output is accumulated because the message may come in pieces.
      child.waitForReadyRead(200);
      out += QString::fromUtf8(child.readAllStandardOutput());
    }
    // Must be read before terminate(), after which a program that exited by itself could not be
    // told from one that was stopped.
    const bool still_running = child.state() == QProcess::Running;
    child.terminate();
    if (!child.waitForFinished(10000)) child.kill(), child.waitForFinished(5000);
    EXPECT_TRUE(still_running) << QString::fromUtf8(child.readAllStandardError()).toStdString();
    EXPECT_TRUE(out.contains("STARTING APP WITH PROFILE: None\n")) << out.toStdString();

    EXPECT_TRUE(QFileInfo(expected).isFile()) << expected.toStdString();
    QStringList all;
    QDirIterator it(home.path(), {"profiles.db"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) all << it.next();
    // Equality with the single expected path also fails when a second profiles.db turns up
    // elsewhere under the home.
    EXPECT_EQ(all.join(" ").toStdString(), expected.toStdString());
    // The installed program never writes into its own tree.
    EXPECT_FALSE(QFileInfo::exists(staged("bin/.image_cache")));
    EXPECT_FALSE(QFileInfo::exists(staged("share/tavik/.image_cache")));
  }
}

TEST_F(Staged, InstalledDemoProviderPlaysTheInstalledClips) {
  QProcess child;
  // Port 0 conventionally asks the system for a free port, so a port already in use does not
  // disturb the test.
  child.start(staged("bin/tavik-demo-provider"), {"--port", "0"});
  ASSERT_TRUE(child.waitForStarted(10000));
  QString out;
  QDeadlineTimer deadline(30000);
  while (!out.contains("Press Ctrl+C") && !deadline.hasExpired() && child.state() == QProcess::Running) {
    child.waitForReadyRead(200);
    out += QString::fromUtf8(child.readAllStandardOutput());
  }
  child.terminate();
  if (!child.waitForFinished(10000)) child.kill(), child.waitForFinished(5000);
  // canonicalPath() resolves symbolic links, so the program has to print the resolved path too.
  // The newline in the check below rules out a longer path that merely starts the same.
  const QString media = QDir(staged("share/tavik/media")).canonicalPath();
  EXPECT_TRUE(out.contains("Media:    " + media + "\n")) << out.toStdString();
}

TEST(ApplicationDir, BesideTheExecutableFirstThenTheInstalledDataDirectory) {
  struct Case {
    const char* name;
    bool beside;
    bool installed;
    const char* expected;  // relative to the temporary prefix
  };
  const Case cases[] = {
      {"build tree", true, false, "bin"},
      {"both: the build tree wins", true, true, "bin"},
      {"installed", false, true, "share/tavik"},
      {"neither", false, false, "bin"},
  };
  for (const Case& c : cases) {
    QTemporaryDir prefix;
    QDir root(prefix.path());
    // Both directories exist in every case and only the marker file differs, so a directory's mere
    // existence must not decide the result.
    ASSERT_TRUE(root.mkpath("bin") && root.mkpath("share/tavik"));
    // The ASSERT returns from the lambda only, not from the test; if it fails, the comparison
    // below still runs.
    const auto touch = [&](const QString& rel) {
      QFile f(root.filePath(rel + "/" + app_paths::MARKER_FILE));
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    };
    if (c.beside) touch("bin");
    if (c.installed) touch("share/tavik");
    // Paths are compared as strings, so the result must be free of "..", as in
    // <prefix>/share/tavik. With no marker anywhere the given directory itself comes back.
    EXPECT_EQ(app_paths::find_application_dir(root.filePath("bin")), root.filePath(c.expected)) << c.name;
  }
}

// The package from the same install rules, made into a scratch directory.
TEST(DebianPackage, HoldsTheInstalledFilesAndOnlyRunTimeDependencies) {
  // Makes its own staged install as the reference, since a plain TEST has no access to the one
  // held by the Staged fixture.
  QTemporaryDir out;
  QTemporaryDir stage;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("DESTDIR", stage.path());
  const Outcome install = run(QStringLiteral(TAVIK_TEST_CMAKE), {"--install", BUILD_DIR, "--prefix", "/usr"}, env);
  ASSERT_EQ(install.code, 0) << install.err.toStdString();

  const Outcome cpack = run(QStringLiteral(TAVIK_TEST_CPACK),
                        {"-G", "DEB", "--config", BUILD_DIR + "/CPackConfig.cmake", "-B", out.path()},
                        QProcessEnvironment::systemEnvironment(), 240000);
  ASSERT_EQ(cpack.code, 0) << cpack.out.toStdString() << cpack.err.toStdString();
  // The name is spelled out in full, so a change of package name, version or architecture in the
  // packaging fails here.
  const QString deb = out.filePath("tavik_" + VERSION + "_amd64.deb");
  ASSERT_TRUE(QFileInfo(deb).isFile()) << cpack.out.toStdString();

  const Outcome contents = run("dpkg-deb", {"-c", deb});
  ASSERT_EQ(contents.code, 0);
  QSet<QString> packaged;
  for (const QString& line : contents.out.split('\n', Qt::SkipEmptyParts)) {
    // The path is the last column of the listing. "./usr/bin/tavik" loses its first two characters
    // below and becomes usr/bin/tavik, the form files_under() returns. Directories end in a slash
    // and are left out, as they are there.
    const QString path = line.section(' ', -1);  // no spaces in our paths
    EXPECT_TRUE(path.startsWith("./usr/")) << line.toStdString();
    EXPECT_FALSE(line.contains(BUILD_DIR) || line.contains(SOURCE_DIR) || line.contains("_CPack_Packages"))
        << line.toStdString();
    if (!path.endsWith('/')) packaged.insert(path.mid(2));
  }
  const QSet<QString> installed = files_under(stage.path());
  // With an empty reference set the first difference below would be empty whatever the package
  // held.
  ASSERT_FALSE(installed.isEmpty());
  const auto listed = [](const QSet<QString>& set) { return QStringList(set.values()).join(' ').toStdString(); };
  EXPECT_TRUE((installed - packaged).isEmpty()) << "not packaged: " << listed(installed - packaged);
  EXPECT_TRUE((packaged - installed).isEmpty()) << "not installed: " << listed(packaged - installed);

  struct Field {
    const char* name;
    QString expected;
  };
  const Field fields[] = {
      {"Package", "tavik"}, {"Version", VERSION}, {"Section", "video"}, {"Recommends", "gnome-keyring"},
  };
  for (const Field& f : fields) {
    // Asked for a single field, dpkg-deb prints just its value, so trimming the newline is enough.
    const Outcome r = run("dpkg-deb", {"-f", deb, f.name});
    EXPECT_EQ(r.out.trimmed(), f.expected) << f.name;
  }
  const Outcome maintainer = run("dpkg-deb", {"-f", deb, "Maintainer"});
  EXPECT_TRUE(maintainer.out.contains(QRegularExpression("^.+ <[^@ ]+@[^@ ]+>$", QRegularExpression::MultilineOption)))
      << maintainer.out.toStdString();
  const Outcome description = run("dpkg-deb", {"-f", deb, "Description"});
  // Three line breaks mean the short description plus at least two lines of long description.
  EXPECT_GE(description.out.count('\n'), 3) << "a short and a long description";

  const Outcome depends = run("dpkg-deb", {"-f", deb, "Depends"});
  QStringList names;
  for (const QString& dep : depends.out.trimmed().split(',', Qt::SkipEmptyParts)) {
    // Keeps the package name and drops the version condition: "libfoo (>= 1.2)" becomes "libfoo".
    names << dep.trimmed().section(' ', 0, 0);
  }
  // libvlc loads its plugins at run time, so linking against the library does not reveal the
  // plugin packages; they have to be declared.
  for (const char* needed :
       {"vlc-plugin-base", "vlc-plugin-video-output", "libvlc-bin", "libvlc5", "libcurl4", "libc6"}) {
    EXPECT_TRUE(names.contains(needed)) << needed << " in " << depends.out.toStdString();
  }
  for (const QString& name : names) EXPECT_FALSE(name.endsWith("-dev")) << name.toStdString();

  const QString lintian = QStandardPaths::findExecutable("lintian");
  // A missing lintian fails the test instead of skipping the check.
  ASSERT_FALSE(lintian.isEmpty()) << "lintian is installed by scripts/install-deps.sh";
  const Outcome lint = run(lintian, {deb}, QProcessEnvironment::systemEnvironment(), 240000);
  // Only lines that begin with "E: " count, so warnings do not fail the test.
  EXPECT_FALSE(lint.out.contains(QRegularExpression("^E: ", QRegularExpression::MultilineOption)))
      << lint.out.toStdString();
}

}  // namespace
