// The run of copyspread with its trace switched off, for the benchmark only:
// it shows what planning costs apart from writing the trace file, which the
// tool itself never switches off.
#include <cstdio>

#include "dp_entries.h"
#include "dp_plan.h"
#include "log.h"

int main() {
  KVWLogFileName("/tmp/distribution.log");
  KVWLog_DebugOff();
  int status = dp_Init();
  if (status == 0) status = dp_CountFileStores();
  if (status == 0) status = dp_LoadDistributionParameters();
  if (status == 0) dp_ProcessTopParams();
  dp_DeInit();
  bool written = std::fflush(stdout) == 0 && !std::ferror(stdout);
  return (status == 0 && dp_FailedPasses == 0 && written) ? 0 : 1;
}
