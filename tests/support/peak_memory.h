#pragma once
// Peak resident memory of this process from construction on (Linux: the
// high-water mark is reset through /proc/self/clear_refs).
#include <fstream>
#include <string>

class PeakMemory {
 public:
  PeakMemory() { std::ofstream("/proc/self/clear_refs") << "5"; }
  // In MiB; negative when it cannot be read.
  double mib() const {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    }
    return -1;
  }
};
