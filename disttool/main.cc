// copyspread: prints every file copy that a file store still lacks, from the
// distribution entries of the document tree. It only reads the database.
// Exit status: 0 when every step and every pass succeeded, 1 otherwise.
#include <cstdio>

#include "dp_entries.h"
#include "dp_plan.h"
#include "log.h"

int main(int, char**) {
  KVWLogFileName("/tmp/distribution.log");

  int status = dp_Init();
  if (status == 0) status = dp_CountFileStores();
  if (status == 0) status = dp_LoadDistributionParameters();
  if (status == 0) dp_ProcessTopParams();
  dp_DeInit();

  // The plan is only good when all of it reached standard output.
  bool planWritten = std::fflush(stdout) == 0 && !std::ferror(stdout);
  if (!planWritten) std::fprintf(stderr, "Could not write the plan to standard output\n");
  return (status == 0 && dp_FailedPasses == 0 && planWritten) ? 0 : 1;
}
