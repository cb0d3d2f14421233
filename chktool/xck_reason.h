// Reasons of the failed steps of storecheck.
//
// Standard output carries the fixed summary lines of a run, which scripts
// read; why a step failed goes to standard error as one line of its own. The
// function that meets the failure records the reason here, and the run
// writes it when the step ends in failure. The first reason recorded since
// the run last took one stands: it is the cause, what follows from it is not.
// Reasons that name the database name it without its account and password.
// One thread.
#ifndef KVW_CHKTOOL_XCK_REASON_H
#define KVW_CHKTOOL_XCK_REASON_H

#include <string>

// Records why the current step fails, unless a reason is recorded already;
// line ends and tabs in it become blanks.
void xck_Reason(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Records what could not be done with the database: what, the database's
// name and the SQL layer's reason for its last failed operation, as
// "<what> from database <name>: <reason>".
void xck_ReasonDatabase(const char* what);

// Returns the reason recorded, or fallback when there is none, and forgets it.
std::string xck_TakeReason(const char* fallback);

#endif  // KVW_CHKTOOL_XCK_REASON_H
