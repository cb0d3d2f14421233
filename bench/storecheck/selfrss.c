/* Preloaded into a measured program: at exit, appends the program's own peak
 * resident set size (without its children) to the file named by
 * KVW_SELFRSS_OUT, as "NAME KIB". */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

__attribute__((destructor)) static void selfrss_report(void) {
  const char* out = getenv("KVW_SELFRSS_OUT");
  if (out == NULL) return;
  struct rusage ru;
  if (getrusage(RUSAGE_SELF, &ru) != 0) return;
  char name[64] = "?";
  int fd = open("/proc/self/comm", O_RDONLY);
  if (fd >= 0) {
    ssize_t n = read(fd, name, sizeof name - 1);
    if (n > 0) name[n - 1 == 0 ? n : n - 1] = '\0';
    close(fd);
  }
  char line[128];
  int len = snprintf(line, sizeof line, "%s %ld\n", name, ru.ru_maxrss);
  fd = open(out, O_WRONLY | O_APPEND | O_CREAT, 0644);
  if (fd >= 0) {
    if (write(fd, line, (size_t)len) < 0) { /* nothing to do */ }
    close(fd);
  }
}
