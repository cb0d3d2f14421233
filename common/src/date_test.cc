/*
 * Checks the date text functions against tables of worked cases and checks the current date text
 * against the system clock. The tables concentrate on the edges: century years, hour 24, the year
 * 0 with its day numbers below 1, malformed texts and the limits of 32-bit seconds. Expected
 * values are written out or computed in the tests, and DayPlus uses the system calendar to make
 * texts far from a start date. The last test changes the process's time zone and removes the
 * setting when it is done.
 */
#include "date.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

// Hour 24 passes with 240000 while hour 25 fails. 29 February passes in 2000 and in the year 0 but
// fails in 1900 and 2100. Signs, blanks and letters fail because each of the 14 characters must be
// a digit.
TEST(DateValidity, Rules) {
  static const struct {
    const char* text;
    int valid;  // 0 valid, -1 invalid
  } cases[] = {
      {"20000229120000", 0},  {"20040229120000", 0},  {"19000229120000", -1},
      {"21000229120000", -1}, {"20010229120000", -1}, {"20000230000000", -1},
      {"20000228000000", 0},  {"20001231235959", 0},  {"20000431000000", -1},
      {"20000430000000", 0},  {"20000101240000", 0},  {"20000101250000", -1},
      {"20000101006000", -1}, {"20000101000060", -1}, {"20000001000000", -1},
      {"20001301000000", -1}, {"20000100000000", -1}, {"2000010100000", -1},
      {"200001010000000", -1}, {"2000ab01000000", -1}, {"2000+101000000", -1},
      {"2000 101000000", -1}, {"", -1},                {"00000229000000", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(c.valid, date_IsValid(c.text)) << c.text;
  EXPECT_EQ(-1, date_IsValid(nullptr));
}

// A two-digit year of 0 hands the decision to the century: 19 % 4 is 3, so 1900 has no leap day,
// while 20 % 4 is 0. Any other year decides by itself, as 96 does.
TEST(DateLeapDays, GregorianRule) {
  static const struct {
    int century, year, leap;
  } cases[] = {
      {20, 0, 1}, {19, 0, 0}, {21, 0, 0}, {16, 0, 1}, {20, 4, 1},
      {20, 1, 0}, {19, 96, 1}, {19, 98, 0}, {0, 0, 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.leap, date_LeapDays(c.century, c.year)) << c.century << " " << c.year;
}

TEST(DateDayNumbers, Differences) {
  // The pairs cross the ends of February, years and centuries. 146097 is the length of a full
  // 400-year cycle, 400 * 365 + 97 leap days.
  static const struct {
    const char* a;
    const char* b;
    int32_t days;
  } cases[] = {
      {"20000301000000", "20000228000000", 2},
      {"19000301000000", "19000228000000", 1},
      {"20000101000000", "19991231235959", 1},
      {"19000101000000", "18991231000000", 1},
      {"21000301000000", "21000228000000", 1},
      {"20010101000000", "20000101000000", 366},
      {"20020101000000", "20010101000000", 365},
      {"20000101000000", "20010101000000", -366},
      {"24000101000000", "20000101000000", 146097},
      {"20000315235959", "20000315000000", 0},
      {"20000229000000", "20000301000000", -1},
      // January and February of the year 0 have day numbers below 1.
      {"00000102000000", "00000101000000", 1},
      {"00000101000000", "00000102000000", -1},
      {"00000228000000", "00000101000000", 58},
      {"00000227000000", "00000226000000", 1},
      {"00000228000000", "00000227000000", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(c.days, date_DaysBetween(c.a, c.b)) << c.a << " - " << c.b;
  EXPECT_EQ(date_DateToInt("20000315000000"), date_DateToInt("20000315235959"));
  EXPECT_EQ(date_DateToInt("00000301000000"), 1);
  // The day numbers of valid dates of the year 0 are -58 to 0; 27 February
  // has -1, as a text without a day number has, and still counts as a day.
  static const struct {
    const char* text;
    int32_t day;
  } year0[] = {{"00000101000000", -58}, {"00000131000000", -28}, {"00000227000000", -1},
               {"00000228000000", 0}};
  // 1 March has number 1, so a day numbered -58 lies 59 days before it, which makes 59 * 86400 =
  // 5097600 seconds.
  for (const auto& d : year0) {
    ASSERT_EQ(date_IsValid(d.text), 0) << d.text;
    EXPECT_EQ(date_DateToInt(d.text), d.day) << d.text;
    EXPECT_EQ(date_DaysBetween(d.text, "00000301000000"), d.day - 1) << d.text;
    EXPECT_EQ(date_DaysBetween("00000301000000", d.text), 1 - d.day) << d.text;
    EXPECT_EQ(date_SecondsBetween("00000301000000", d.text), (1 - d.day) * 86400) << d.text;
  }
  // One character short, one too long, letters within the date, and empty.
  static const char* const bad[] = {"2000010100000", "200001010000000", "2000ab01000000", ""};
  for (const char* text : bad) {
    EXPECT_EQ(-1, date_DateToInt(text)) << text;
    EXPECT_EQ(DATE_BAD_TEXT, date_DaysBetween(text, "20000101000000")) << text;
    EXPECT_EQ(DATE_BAD_TEXT, date_SecondsBetween("20000101000000", text)) << text;
  }
  EXPECT_EQ(-1, date_DateToInt(nullptr));
  // Both texts give -1 from date_DateToInt, so subtracting the numbers alone would yield 0 days;
  // the result shows that the form of each text is tested first.
  EXPECT_EQ(DATE_BAD_TEXT, date_DaysBetween("00000227000000", nullptr));
  EXPECT_EQ(DATE_BAD_TEXT, date_SecondsBetween(nullptr, "20000101000000"));
  // Only the date counts for the days: a time of day that is no number does not matter.
  EXPECT_EQ(3, date_DaysBetween("20000302xxxxxx", "20000228000000"));
  // Three days apart is near enough for the time of day to be read, so its letters now make the
  // text bad.
  EXPECT_EQ(DATE_BAD_TEXT, date_SecondsBetween("20000302xxxxxx", "20000228000000"));
  // 18 January 2068 is 24854 days after 1 January 2000, where the result is capped before the time
  // of day is looked at.
  EXPECT_EQ(INT32_MAX, date_SecondsBetween("20680118xxxxxx", "20000101000000"));
}

// The date text days_after days after start (YYYYMMDD), at the time hms.
std::string DayPlus(const char* start, int days_after, const char* hms) {
  // Gregorian date arithmetic through the system calendar, only to make texts.
  struct tm t = {};
  t.tm_year = (atoi(std::string(start, 4).c_str())) - 1900;
  t.tm_mon = atoi(std::string(start + 4, 2).c_str()) - 1;
  // The day may run far outside its month, or below 1; timegm carries it into month and year. With
  // 24854 days after 20000101, tm_mday is 24855 and becomes 18 January 2068.
  t.tm_mday = atoi(std::string(start + 6, 2).c_str()) + days_after;
  t.tm_hour = 12;
  timegm(&t);
  char buf[16];
  strftime(buf, sizeof buf, "%Y%m%d", &t);
  return std::string(buf) + hms;
}

TEST(DateSeconds, Differences) {
  // The upper cap goes by the days alone: 24853 days and hour 24 still give 2147385600, but 24854
  // days give INT32_MAX even when b's time is 235959. Downwards the seconds themselves decide:
  // -24855 * 86400 = -2147472000 fits, and another 86400 less does not.
  static const struct {
    int days_after;
    const char* a_hms;
    const char* b_hms;
    int32_t seconds;
  } cases[] = {
      {0, "100000", "095930", 30},
      {0, "095930", "100000", -30},
      {1, "000000", "235959", 1},
      {0, "240000", "000000", 86400},
      {24853, "010000", "000000", 24853 * 86400 + 3600},
      {24853, "240000", "000000", 2147385600},
      {24854, "000000", "000000", INT32_MAX},
      {24854, "000000", "235959", INT32_MAX},
      {30000, "000000", "000000", INT32_MAX},
      {-24854, "000000", "240000", -24854 * 86400 - 86400},
      {-24855, "000000", "000000", -24855 * 86400},
      {-24855, "000000", "240000", -INT32_MAX},
      {-40000, "000000", "000000", -INT32_MAX},
  };
  for (const auto& c : cases) {
    std::string a = DayPlus("20000101", c.days_after, c.a_hms);
    std::string b = std::string("20000101") + c.b_hms;
    // Makes sure that DayPlus produced the intended distance before the seconds are judged.
    ASSERT_EQ(c.days_after, date_DaysBetween(a.c_str(), b.c_str())) << a;
    EXPECT_EQ(c.seconds, date_SecondsBetween(a.c_str(), b.c_str())) << a << " - " << b;
  }
  // Texts of the year 0, whose first days have negative day numbers.
  static const struct {
    const char* a;
    const char* b;
    int32_t seconds;
  } year0[] = {
      {"00000101000010", "00000101000000", 10},
      {"00000102000000", "00000101235959", 1},
      {"00000227000000", "00000228000000", -86400},
      {"00000101000000", "00000101000000", 0},
  };
  for (const auto& c : year0) {
    EXPECT_EQ(c.seconds, date_SecondsBetween(c.a, c.b)) << c.a << " - " << c.b;
  }
}

TEST(DateCurrent, LocalTimeDigits) {
  setenv("TZ", "UTC+5", 1);  // five hours behind UTC, no daylight saving
  // localtime_r need not read TZ again by itself, so the change is announced here.
  tzset();
  // If a second boundary falls within all three attempts, the test ends without comparing
  // anything.
  for (int attempt = 0; attempt < 3; ++attempt) {
    time_t before = time(nullptr);
    // Copied into a string because both calls return the same buffer; two kept pointers would
    // always compare equal.
    std::string first = date_CurrDate();
    std::string second = date_CurrDate();
    if (time(nullptr) != before) continue;  // a second boundary passed: try again
    EXPECT_EQ(first, second);
    ASSERT_EQ(0, date_IsValid(first.c_str())) << first;
    // Shifting the clock by five hours and formatting it as UTC gives the expected text without
    // using the local time conversion under test.
    time_t shifted = before - 5 * 3600;
    struct tm utc;
    gmtime_r(&shifted, &utc);
    char expected[16];
    strftime(expected, sizeof expected, "%Y%m%d%H%M%S", &utc);
    EXPECT_EQ(expected, first);
    break;
  }
  unsetenv("TZ");
  tzset();
}

}  // namespace
