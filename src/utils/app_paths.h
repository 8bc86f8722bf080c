#pragma once
// Where the program's own files are: beside the executable in a build tree,
// in the installed data directory (share/tavik) otherwise.
#include <QString>

namespace app_paths {

// The file whose presence marks a directory as holding the program's own files.
inline constexpr const char* MARKER_FILE = "app_logo.png";

// The application directory for an executable in exe_dir: exe_dir itself when
// it holds the program's files, else the installed data directory beside it
// (../share/tavik) when that one does; exe_dir when neither does.
QString find_application_dir(const QString& exe_dir);

// find_application_dir for this process, computed once.
QString application_dir();

// True when the program's files come from an installed data directory rather
// than from beside the executable.
bool runs_installed();

// Per-user data directory for profiles.db when started from the menu.
QString user_data_dir();

// Per-user folder of the program's own settings (the window's size and place).
QString config_dir();

}  // namespace app_paths
