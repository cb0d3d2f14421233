// Reasons of the failed steps of storecheck, kept until the run writes them.
#include "xck_reason.h"

#include <stdarg.h>
#include <stdio.h>

#include "sql_ora.h"

namespace {

// Empty means that no reason is recorded, so a reason whose text comes out empty does not keep a
// later one from being recorded.
std::string sReason;

}  // namespace

void xck_Reason(const char* format, ...) {
  if (!sReason.empty()) return;
  // vsnprintf ends the text within this buffer, so a longer reason is cut to 1023 characters.
  char text[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  sReason = text;
  for (char& c : sReason) {
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  }
}

void xck_ReasonDatabase(const char* what) {
  xck_Reason("%s from database %s: %s", what, sql_DatabaseName(), sql_ErrorText());
}

std::string xck_TakeReason(const char* fallback) {
  std::string reason = sReason.empty() ? std::string(fallback) : sReason;
  sReason.clear();
  return reason;
}
