/*
 * Edits, copies and compares short texts, and returns some results in buffers shared by all
 * callers. A caller that needs such a result beyond the next call of the same routine must copy
 * it. The transaction date stays fixed between calls of kvw_NewTransDate, which has to run before
 * the getter gives a date.
 */
#include "util.h"

#include <strings.h>
#include <unistd.h>

#include <cstring>

#include "date.h"

namespace {

char host[256];
// Holds 14 characters and a terminator; a longer date text is cut.
char sTransDate[15];
char substrBuffer[UTL_SUBSTR_MAX + 1];

}  // namespace

const char* utl_Basename(const char* path) {
  if (path == nullptr || *path == '\0') return "";
  size_t end = strlen(path);
  if (end == 1 && path[0] == '/') return path;
  // A trailing "/" stays with the last component.
  size_t i = end - 1;
  // Cannot step below index 0, since a lone "/" has already returned. For "/a/b/" the scan starts
  // at "b" and yields "b/".
  if (path[i] == '/') --i;
  for (;;) {
    if (path[i] == '/') return path + i + 1;
    if (i == 0) return path;
    --i;
  }
}

char* getHostName() {
  if (gethostname(host, sizeof host) != 0) host[0] = '\0';
  // A name that fills the buffer may arrive without a terminator.
  host[sizeof host - 1] = '\0';
  return host;
}

void reverse(char* text) {
  if (text == nullptr) return;
  size_t len = strlen(text);
  for (size_t i = 0; i < len / 2; ++i) {
    char c = text[i];
    text[i] = text[len - 1 - i];
    text[len - 1 - i] = c;
  }
}

void utl_ltoa(int32_t number, char* buffer) {
  // Widened, so that the most negative value can be negated.
  int64_t value = number;
  bool negative = value < 0;
  if (negative) value = -value;
  size_t n = 0;
  // Runs at least once so that 0 gives "0". Digits come out lowest first: -120 is built as "021-"
  // and then reversed.
  do {
    buffer[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  if (negative) buffer[n++] = '-';
  // Must precede reverse, which measures the text by its terminator.
  buffer[n] = '\0';
  reverse(buffer);
}

void KVWStrncpy(char* target, const char* source, int n) {
  if (n <= 0) return;
  // The bounded length means a source without a terminator is read for at most n-1 bytes.
  size_t len = source == nullptr ? 0 : strnlen(source, static_cast<size_t>(n - 1));
  if (len > 0) memcpy(target, source, len);
  target[len] = '\0';
}

void strToUpper(char* text) {
  for (; text != nullptr && *text; ++text)
    if (*text >= 'a' && *text <= 'z') *text = static_cast<char>(*text - 'a' + 'A');
}

void strToLower(char* text) {
  for (; text != nullptr && *text; ++text)
    if (*text >= 'A' && *text <= 'Z') *text = static_cast<char>(*text - 'A' + 'a');
}

void removeTrailingBlanks(char* text) {
  if (text == nullptr) return;
  size_t len = strlen(text);
  while (len > 0 && text[len - 1] == ' ') --len;
  text[len] = '\0';
}

char* substr(const char* source, int length) {
  if (source == nullptr || length < 0 || length > UTL_SUBSTR_MAX) return nullptr;
  // Stops at length, so source needs a terminator only when it is shorter than that.
  size_t len = strnlen(source, static_cast<size_t>(length));
  memcpy(substrBuffer, source, len);
  substrBuffer[len] = '\0';
  return substrBuffer;
}

void strcaat(char* target, ...) {
  va_list texts;
  va_start(texts, target);
  vstrcaat(target, texts);
  va_end(texts);
}

char* vstrcaat(char* target, va_list texts) {
  char* end = target + strlen(target);
  for (const char* text = va_arg(texts, const char*); text != nullptr;
       text = va_arg(texts, const char*)) {
    size_t len = strlen(text);
    memmove(end, text, len);
    // Following the end avoids measuring target again for each text; the terminator is written
    // once, after the last.
    end += len;
  }
  *end = '\0';
  return target;
}

void kvw_NewTransDate() { KVWStrncpy(sTransDate, date_CurrDate(), sizeof sTransDate); }

char* kvw_GetTransDate() { return sTransDate; }

int hostNameCompare(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return 1;
  size_t la = strlen(a);
  size_t lb = strlen(b);
  const char* longer = la > lb ? a : b;
  size_t n = la > lb ? lb : la;
  if (strncasecmp(a, b, n) != 0) return 1;
  // "db1" matches "DB1.lan" because "." follows the common part, but not "db10". Names of equal
  // length reach the terminator here.
  return longer[n] == '\0' || longer[n] == '.' ? 0 : 1;
}
