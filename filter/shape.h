// The scanner of textshape, the full-text load filter. It copies a BRS load
// stream and shapes the body text of its documents: boundary lines, label
// lines and "..TEXT:" paragraph labels are recognised at line start; in the
// body text words, sentence ends and single characters are counted so that no
// word, sentence, paragraph or document exceeds the limits of the settings,
// inserting sentence separators and paragraph labels where a limit is reached.
//
// The scanner reads through `input`, which drops every byte that is neither
// white space nor printable and ends the input at a byte 0, and gives
// characters back through a pushback store. One match attempt reads at most
// 1024 characters. Rules are matched longest first, ties going to the earlier
// rule, under one of three start conditions. Stands alone: standard library only.
#ifndef KVW_FILTER_SHAPE_H
#define KVW_FILTER_SHAPE_H

#include <cstddef>
#include <string>

// Start conditions of the scanner.
enum Start_condition { shapeState, copyState, skipState };

// Settings, fixed before the scanner starts.
extern int maxBlankLines;
extern int maxCharactersPerWord;
extern int maxWordsPerSentence;
extern int maxSentencesPerParagraph;
extern int maxParagraphsPerDocument;
extern int maxCharactersPerParagraph;
extern char sentenceSeparator[32];   // at most 31 characters
extern char paragraphSeparator[32];  // at most 31 characters
extern char programName[64];         // at most 63 characters; names the program in warnings

// The longest text that one match attempt may read.
constexpr int shape_kTokenLimit = 1024;

// Sets the settings to their defaults.
void shape_DefaultSettings();

// Prepares a run: counters at 0, empty pushback store, line start, the given
// start condition; the input comes from in_fd, the text goes to out_fd and
// warnings to err_fd (-1 discards the output or the warnings).
void shape_Begin(Start_condition start, int in_fd, int out_fd, int err_fd);

// As shape_Begin, with the input taken from memory and the output and the
// warnings appended to out and err (a null pointer discards them).
// REQUIRES: data, out and err stay valid until the run ends.
void shape_BeginMemory(Start_condition start, const unsigned char* data, std::size_t size,
                       std::string* out, std::string* err);

// Switches the direct scan of ordinary body text from the input buffer on
// (the default) or off; the output is the same either way, which the tests
// and the fuzz target check.
void shape_SetFastPath(bool on);

// Lets the direct scan use AVX2 where the processor has it (the default), or
// keeps it to SSE2; the output is the same either way.
void shape_SetWideScan(bool on);

// Returns the next character for the scanner: a character given back, else
// the next byte of input that is a newline, white space or printable; 0 at
// the end of input, at a byte 0 and when reading fails.
int input();

// Runs the scanner from its current start condition over the rest of the
// input. Returns 0 at the end of input, or 1 after a match attempt would have
// read more than shape_kTokenLimit characters, in which case it has written
// "Input string too long, limit 1024\n" after the text.
int yylex();

// Writes out what the scanner has buffered for its output.
void shape_Flush();

#endif  // KVW_FILTER_SHAPE_H
