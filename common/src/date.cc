#include "date.h"

#include <cstring>
#include <ctime>

namespace {

constexpr const char* pattern = "%Y%m%d%H%M%S";
constexpr int days[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
char sCurrDate[15];

// True when text holds n digits from its start.
bool Digits(const char* text, int n) {
  for (int i = 0; i < n; ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  return true;
}

// True when text is 14 characters, all digits.
bool IsDateText(const char* text) {
  return text != nullptr && strnlen(text, 15) == 14 && Digits(text, 14);
}

// The two-digit field at position i (REQUIRES: digits there).
int Field(const char* text, int i) { return (text[i] - '0') * 10 + (text[i + 1] - '0'); }

// True when text has a day number: 14 characters, the first eight digits.
bool HasDayNumber(const char* text) {
  return text != nullptr && strnlen(text, 15) == 14 && Digits(text, 8);
}

}  // namespace

char* date_CurrDate() {
  time_t now = time(nullptr);
  struct tm local;
  if (localtime_r(&now, &local) == nullptr ||
      strftime(sCurrDate, sizeof sCurrDate, pattern, &local) == 0)
    sCurrDate[0] = '\0';
  return sCurrDate;
}

int32_t date_DateToInt(const char* text) {
  if (!HasDayNumber(text)) return -1;
  int century = Field(text, 0);
  int year = Field(text, 2);
  int month = Field(text, 4);
  int day = Field(text, 6);
  int a = (month + 9) / 12;
  int m = (month + 9) % 12;
  int y = 100 * century + year + a - 1;
  int c = y / 100;
  y = y % 100;
  return 146097 * c / 4 + 1461 * y / 4 + (153 * m + 2) / 5 + day;
}

int32_t date_DaysBetween(const char* a, const char* b) {
  // The first days of the year 0 have day numbers of -58 to 0, the -1 of a
  // bad text among them: a bad text is told by its form.
  if (!HasDayNumber(a) || !HasDayNumber(b)) return DATE_BAD_TEXT;
  return date_DateToInt(a) - date_DateToInt(b);
}

int date_IsValid(const char* text) {
  if (!IsDateText(text)) return -1;
  int century = Field(text, 0);
  int year = Field(text, 2);
  int month = Field(text, 4);
  int day = Field(text, 6);
  int hour = Field(text, 8);
  int minute = Field(text, 10);
  int second = Field(text, 12);
  if (month < 1 || month > 12) return -1;
  if (day < 1 || day > days[month - 1]) return -1;
  if (month == 2 && day > 28 + date_LeapDays(century, year)) return -1;
  if (hour > 24 || minute > 59 || second > 59) return -1;
  return 0;
}

int date_LeapDays(int century, int year) {
  if (year != 0) return year % 4 == 0 ? 1 : 0;
  return century % 4 == 0 ? 1 : 0;
}

int32_t date_SecondsBetween(const char* a, const char* b) {
  int32_t days = date_DaysBetween(a, b);
  if (days == DATE_BAD_TEXT) return DATE_BAD_TEXT;
  int64_t d = days;
  // So far apart that the time of day is not read.
  if (d + 1 >= 24855) return INT32_MAX;
  if (!Digits(a + 8, 6) || !Digits(b + 8, 6)) return DATE_BAD_TEXT;
  int64_t seconds = d * 86400 + (Field(a, 8) - Field(b, 8)) * 3600 +
                    (Field(a, 10) - Field(b, 10)) * 60 + (Field(a, 12) - Field(b, 12));
  if (seconds > INT32_MAX) return INT32_MAX;
  if (seconds < -INT32_MAX) return -INT32_MAX;
  return static_cast<int32_t>(seconds);
}
