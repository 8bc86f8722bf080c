#pragma once
// The one printer: every line the program prints goes through write(), one
// line at a time, flushed at once so lines of different threads never mix.
// TAVIK_QUIET_DEBUG=1 in the environment drops the "DEBUG:" lines (the
// benchmarks set it so printing does not dominate their timings).
#include <QString>

#include <string>
#include <string_view>

namespace diag {

enum class Stream { out, err };

// Prints `text` followed by a line end unless `end_line` is false.
void write(std::string_view text, Stream stream = Stream::out, bool end_line = true);

// True when DEBUG lines are being dropped.
bool debug_silenced();

inline void say(std::string_view line) { write(line); }
inline void say(const std::string& line) { write(line); }
inline void say(const char* line) { write(line); }
inline void say(const QString& line) { write(line.toStdString()); }

}  // namespace diag
