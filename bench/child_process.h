#pragma once
// Benchmark phases run as child programs, so each one's peak memory is its
// own: started with stdin and stdout piped, read line by line.
#include <spawn.h>
#include <sys/types.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace bench {

struct Child {
  pid_t pid = -1;
  int out = -1;  // its stdout
  int in = -1;   // its stdin
};

// Starts `program` (this one when empty) with args, its stdin and stdout piped.
inline Child spawn(const std::string& program, const std::vector<std::string>& args) {
  int out_pipe[2], in_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(in_pipe) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa, in_pipe[0], 0);
  posix_spawn_file_actions_addclose(&fa, out_pipe[0]);
  posix_spawn_file_actions_addclose(&fa, in_pipe[1]);
  std::vector<char*> argv;
  std::string path = program.empty() ? std::string("/proc/self/exe") : program;
  argv.push_back(path.data());
  std::vector<std::string> copy = args;
  for (std::string& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  Child c;
  if (posix_spawn(&c.pid, path.c_str(), &fa, nullptr, argv.data(), environ) != 0) {
    throw std::runtime_error("cannot start child");
  }
  posix_spawn_file_actions_destroy(&fa);
  close(out_pipe[1]);
  close(in_pipe[0]);
  c.out = out_pipe[0];
  c.in = in_pipe[1];
  return c;
}

// Reads the child's output up to a line starting with prefix (or EOF).
inline std::string read_line_with(int fd, const std::string& prefix) {
  std::string line;
  char c;
  while (::read(fd, &c, 1) == 1) {
    if (c == '\n') {
      if (line.rfind(prefix, 0) == 0) return line;
      line.clear();
    } else {
      line += c;
    }
  }
  return line.rfind(prefix, 0) == 0 ? line : std::string();
}

}  // namespace bench
