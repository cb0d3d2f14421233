// Fetches every row of one query through the SQL layer and reads column 0 of
// each as a string, the way the tools read their results; prints the row
// count, the time taken and the peak memory of the process.
//   sql_fetch_bench CONNECT QUERY [--trace FILE]
// Without --trace the trace is switched off, so that the figures are those of
// the layer and its client, not of the trace file.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "log.h"
#include "sql_ora.h"

int main(int argc, char** argv) {
  if (argc != 3 && !(argc == 5 && std::strcmp(argv[3], "--trace") == 0)) {
    std::fprintf(stderr, "usage: %s CONNECT QUERY [--trace FILE]\n", argv[0]);
    return 2;
  }
  if (argc == 5) KVWLogFileName(argv[4]);
  else KVWLog_DebugOff();
  auto start = std::chrono::steady_clock::now();
  int rc = sql_Init(argv[1]);
  if (rc != 0) {
    std::fprintf(stderr, "connect failed, status %d sqlcode %d\n", rc, sql_Sqlcode());
    return 1;
  }
  rc = sql_ExecSql(nullptr, nullptr, "%s", argv[2]);
  if (rc == 0) rc = sql_Open();
  if (rc != 0) {
    std::fprintf(stderr, "query failed, status %d sqlcode %d: %s\n", rc, sql_Sqlcode(),
                 sql_ErrMessage());
    return 1;
  }
  long rows = 0;
  unsigned long bytes = 0;
  while ((rc = sql_Fetch()) == 0) {
    bytes += std::strlen(sql_ColumnValue(0));
    ++rows;
  }
  if (rc != SQL_NO_MORE_ROWS) {
    std::fprintf(stderr, "fetch failed, status %d sqlcode %d\n", rc, sql_Sqlcode());
    return 1;
  }
  double secs =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  std::printf("rows=%ld bytes=%lu seconds=%.3f maxrss_kb=%ld\n", rows, bytes, secs, ru.ru_maxrss);
  return 0;
}
