// sanitizer_fault: a program of the sanitizer build that makes one
// UndefinedBehaviorSanitizer report (a signed overflow) and would otherwise
// exit 0. The sanitizer test runs it to see where such a report lands.
#include <limits.h>
#include <stdio.h>

int main(int argc, char** /*argv*/) {
  int value = INT_MAX - 1;
  value += argc + 1;  // argc is at least 1: overflows
  printf("%d\n", value);
  return 0;
}
