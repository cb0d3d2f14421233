// The junk remover: turns any byte stream into plain printable text. Runs of
// graphic characters (0x21 to 0x7E) keep their first 128 characters; every run
// of other bytes becomes blanks and newlines: newlines stay, tabs expand to the
// next 8-column stop, blanks and junk bytes become blanks (at most 128 per run),
// and blanks before a newline are dropped. Stands alone: standard library only.
#ifndef KVW_FILTER_SCRUB_H
#define KVW_FILTER_SCRUB_H

#include <cstddef>
#include <string>

// The state carried from one block of input to the next.
struct Scrub_state {
  unsigned outputColumn = 0;   // output column; only its value mod 8 matters
  unsigned pendingBlanks = 0;  // blanks standing for the current separator run
  unsigned graphicRun = 0;     // characters seen of the current graphic run, up to 128
};

// Room the output of scrub_Block needs for n input bytes.
constexpr std::size_t scrub_OutputBound(std::size_t n) { return 8 * n + 160; }

// Scrubs n input bytes into out and returns the number of bytes written.
// Pending blanks stay in the state until the run ends (see scrub_Finish).
// REQUIRES: out has room for scrub_OutputBound(n) bytes.
std::size_t scrub_Block(Scrub_state* st, const unsigned char* in, std::size_t n, char* out);

// Ends the input: writes the blanks still pending into out and returns their number.
// REQUIRES: out has room for 128 bytes.
std::size_t scrub_Finish(Scrub_state* st, char* out);

// Chooses whether scrub_Block may use the 64-byte AVX2 path (chosen by default
// where the processor has it) or only the 16-byte one; the output is the same.
// Returns false, changing nothing, when asked for a path this build or
// processor lacks.
bool scrub_UseWidePath(bool on);

// Copies in_fd to out_fd scrubbed until the end of input (a read failure counts
// as the end). Returns 0; write failures are not reported.
int scrub_Run(int in_fd, int out_fd);

#endif  // KVW_FILTER_SCRUB_H
