// Helpers shared by the storecheck tests: the files that a run leaves.
#ifndef KVW_CHKTOOL_STORECHECK_TEST_FILES_H
#define KVW_CHKTOOL_STORECHECK_TEST_FILES_H

#include <dirent.h>

#include <algorithm>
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

}  // namespace xcktest

#endif  // KVW_CHKTOOL_STORECHECK_TEST_FILES_H
