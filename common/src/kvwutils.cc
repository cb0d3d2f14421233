/*
 * Doubles or collapses single quotes while copying text into a shared ring of static buffers. Both
 * public functions check their input first and call NextSlot only once it is accepted, so a
 * refusal leaves earlier results untouched.
 */
#include "kvwutils.h"

#include <cstring>

#include "log.h"

namespace {

char sQuoteValues[DU_QUOTE_SLOTS][DU_QUOTE_SLOT];
int sCurrQuote = 0;

char* NextSlot() {
  sCurrQuote = (sCurrQuote + 1) % DU_QUOTE_SLOTS;
  return sQuoteValues[sCurrQuote];
}

}  // namespace

char* du_AddQuotes(const char* text) {
  if (text == nullptr) {
    _DBGLog("du_AddQuotes: no value to quote");
    return nullptr;
  }
  _DBGLog("du_AddQuotes: >%s<", text);
  size_t len = strlen(text);
  size_t quotes = 0;
  for (const char* p = text; *p; ++p)
    if (*p == '\'') ++quotes;
  // Checked before a byte is written, since the copy loop has no bound of its own: 126 quotes
  // count as 252 and fill 254 characters.
  if (len + quotes > DU_QUOTE_TEXT_MAX) {
    _DBGLog("du_AddQuotes: value of %zu characters refused, its quoted form exceeds %d",
           len, DU_QUOTE_SLOT - 1);
    return nullptr;
  }
  char* slot = NextSlot();
  char* out = slot;
  *out++ = '\'';
  for (const char* p = text; *p; ++p) {
    if (*p == '\'') *out++ = '\'';
    *out++ = *p;
  }
  *out++ = '\'';
  *out = '\0';
  _DBGLog("du_AddQuotes: >%s<", slot);
  return slot;
}

char* du_RemoveQuotes(const char* text) {
  if (text == nullptr) return nullptr;
  // strnlen stops at 255, so an overlong text is not scanned to its end.
  size_t len = strnlen(text, DU_QUOTE_SLOT);
  if (len > DU_QUOTE_SLOT - 1) return nullptr;
  char* slot = NextSlot();
  char* out = slot;
  for (size_t i = 0; i < len; ++i) {
    if (text[i] != '\'') {
      *out++ = text[i];
    } else if (i == 0) {
      continue;
    } else if (i == len - 1) {
      break;
    } else {
      *out++ = '\'';
      ++i;
    }
  }
  *out = '\0';
  return slot;
}
