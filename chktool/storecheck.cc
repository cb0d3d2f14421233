// storecheck: checks one file store against the database and reports every
// cookie missing on either side; with -FIX it repairs the differences.
#include "xck_run.h"

int main(int argc, char** argv) { return xck_Run(argc, argv); }
