// textscrub: copies standard input to standard output as plain printable text.
// It takes no options; its arguments are ignored.
#include "scrub.h"

int main() { return scrub_Run(0, 1); }
