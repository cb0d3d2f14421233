// Date texts.
//
// A date text is 14 digits YYYYMMDDHHMMSS in local time (the form of the
// database session's dates and of the run's time stamp). This module makes
// the current date text and checks, counts and subtracts date texts with
// plain integer arithmetic, without the system's calendar routines. Hour 24
// is valid. One thread: date_CurrDate shares its result buffer.
#ifndef KVW_COMMON_DATE_H
#define KVW_COMMON_DATE_H

#include <cstdint>

// Result of date_DaysBetween and date_SecondsBetween for a text that has no
// day number. It lies apart from every result of texts that have one.
constexpr int32_t DATE_BAD_TEXT = INT32_MIN;

// Returns the current local time as a date text in a module buffer,
// overwritten by the next call.
char* date_CurrDate();

// Returns the day number of the date in the first eight characters (time of
// day, month and day not tested): consecutive days from 1 March of the
// year 0 (day 1) on have consecutive numbers; 1 January to 28 February of
// the year 0 have -58 to 0, and its 29 February has the number of 1 March.
// Returns -1 when text is NULL, not 14 characters long, or its first eight
// characters are not all digits; -1 is also the day number of 27 February
// of the year 0, so a caller that must tell the two apart checks the text.
int32_t date_DateToInt(const char* text);

// Returns the day number of a minus that of b, or DATE_BAD_TEXT when either
// has no day number (as date_DateToInt tells it by the text's form).
int32_t date_DaysBetween(const char* a, const char* b);

// Returns 0 when text is a valid date text (14 digits, month 1-12, day
// within its month, hour 0-24, minute and second 0-59), else -1.
int date_IsValid(const char* text);

// Returns 1 when the year 100 * century + year has a 29 February, else 0.
int date_LeapDays(int century, int year);

// Returns the seconds from b to a, negative when a is earlier; 2147483647
// when a lies 24854 days or more after b, -2147483647 when a lies so far
// before b that the seconds do not fit 32 bits, and DATE_BAD_TEXT when either
// text has no day number or, when the time of day is read, not six digits there.
int32_t date_SecondsBetween(const char* a, const char* b);

#endif  // KVW_COMMON_DATE_H
