#include "util.h"

#include <cstring>

const char* utl_Basename(const char* path) {
  if (path == nullptr || *path == '\0') return "";
  size_t end = strlen(path);
  if (end == 1 && path[0] == '/') return path;
  // A trailing "/" stays with the last component.
  size_t i = end - 1;
  if (path[i] == '/') --i;
  for (;;) {
    if (path[i] == '/') return path + i + 1;
    if (i == 0) return path;
    --i;
  }
}
