#pragma once
// Diagnostic lines go to standard output, one line each, flushed at once so
// they interleave sensibly with other threads' lines.
#include <QString>

#include <iostream>
#include <string>

namespace diag {

inline void say(const std::string& line) { std::cout << line << std::endl; }
inline void say(const QString& line) { say(line.toStdString()); }
inline void say(const char* line) { say(std::string(line)); }

}  // namespace diag
