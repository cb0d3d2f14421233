// Helpers shared by the storecheck tests: the files that a run leaves and the
// lines that it adds to its trace file.
#ifndef KVW_CHKTOOL_STORECHECK_TEST_FILES_H
#define KVW_CHKTOOL_STORECHECK_TEST_FILES_H

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace xcktest {

// The names in directory dir, sorted, without "." and "..".
inline std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The trace file of every run.
inline const char kTraceFile[] = "/tmp/storecheck.log";

// The size of the trace file now: where the lines of a run to come begin.
inline off_t TraceEnd() {
  struct stat st;
  return stat(kTraceFile, &st) == 0 ? st.st_size : 0;
}

// The lines that process pid added to the trace file after offset start,
// each from after its line number's " | ". A trace line begins
// "HH:MM:SS", blanks, the process id, a blank and a line number of four or
// more digits.
inline std::vector<std::string> TraceOf(off_t start, int pid) {
  std::vector<std::string> lines;
  std::ifstream in(kTraceFile);
  in.seekg(start);
  std::string line;
  auto digits = [&line](size_t from) {
    size_t to = from;
    while (to < line.size() && line[to] >= '0' && line[to] <= '9') ++to;
    return to - from;
  };
  while (std::getline(in, line)) {
    if (line.size() < 9 || digits(0) != 2 || line[2] != ':' || digits(3) != 2 || line[5] != ':' ||
        digits(6) != 2 || line[8] != ' ')
      continue;
    size_t at = line.find_first_not_of(' ', 8);
    if (at == std::string::npos) continue;
    const size_t pid_digits = digits(at);
    if (pid_digits == 0 || atoi(line.c_str() + at) != pid) continue;
    at += pid_digits;
    if (at >= line.size() || line[at] != ' ') continue;
    const size_t number_digits = digits(at + 1);
    at += 1 + number_digits;
    if (number_digits >= 4 && line.compare(at, 3, " | ") == 0) lines.push_back(line.substr(at + 3));
  }
  return lines;
}

// Checks that lines hold, in this order, a line that matches each of want
// (other lines may come between). Returns "" when they do, else what is
// missing followed by all the lines.
inline std::string TraceMissing(
    const std::vector<std::string>& lines, const std::vector<std::string>& want,
    const std::function<bool(const std::string& line, const std::string& want)>& matches) {
  size_t at = 0;
  for (const std::string& w : want) {
    while (at < lines.size() && !matches(lines[at], w)) ++at;
    if (at == lines.size()) {
      std::string all = "trace line [" + w + "] missing or out of order in:\n";
      for (const std::string& l : lines) all += l + "\n";
      return all;
    }
    ++at;
  }
  return "";
}

// The run's argument vector, started through a shell that writes the
// program's process id into pid_file and then becomes the program.
inline std::vector<std::string> WithPidFile(const std::string& pid_file,
                                            const std::vector<std::string>& argv) {
  std::vector<std::string> out = {"/bin/sh", "-c", "echo $$ >\"$0\"; exec \"$@\"", pid_file};
  out.insert(out.end(), argv.begin(), argv.end());
  return out;
}

}  // namespace xcktest

#endif  // KVW_CHKTOOL_STORECHECK_TEST_FILES_H
