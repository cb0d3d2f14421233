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
#include <regex>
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
// each from after its line number's " | ".
inline std::vector<std::string> TraceOf(off_t start, int pid) {
  std::vector<std::string> lines;
  std::ifstream in(kTraceFile);
  in.seekg(start);
  std::string line;
  const std::regex head("[0-9]{2}:[0-9]{2}:[0-9]{2} +([0-9]+) [0-9]{4,} \\| (.*)");
  std::smatch m;
  while (std::getline(in, line)) {
    if (std::regex_match(line, m, head) && atoi(m[1].str().c_str()) == pid) {
      lines.push_back(m[2].str());
    }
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
