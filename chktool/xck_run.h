// The run of the consistency check tool storecheck.
//
// storecheck checks one file store against the database: it fetches the list
// of cookies present under the file roots of the store's host, writes the
// list of cookies that the database records for the store, compares the two
// and reports every cookie missing on either side; with -FIX it also repairs
// each difference. This module is the program's entry: the command line, the
// start-up, the order of the steps, the summary lines on standard output and
// the clean-up. Every run ends with "Exiting". A step that fails also writes
// one line on standard error that says what failed and why (xck_reason), so
// that a run that did not check is never taken for a clean store. The trace
// goes to /tmp/storecheck.log. One thread.
#ifndef KVW_CHKTOOL_XCK_RUN_H
#define KVW_CHKTOOL_XCK_RUN_H

// 1 when option -v asked for additional lines on standard output.
extern char DebugRun;

// Runs storecheck with its command line. Returns the exit status: 0 when the
// comparison ran to its end, whatever differences it found; 1 when a step
// failed; 2 after the usage line.
int xck_Run(int argc, char** argv);

#endif  // KVW_CHKTOOL_XCK_RUN_H
