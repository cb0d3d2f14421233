// Quoting of values for the text of SQL statements.
//
// A quoted value is a string literal: "'", the value with every "'" written
// twice, and a closing "'". Results live in ten rotating slots of 255 bytes,
// so that up to ten quoted values can stand in one statement: every
// successful call of du_AddQuotes or du_RemoveQuotes takes the next slot and
// its result stays valid until the tenth following successful call. A value
// whose quoted form would not fit a slot is refused, never cut: what reaches
// a statement is always the whole value. One thread.
#ifndef KVW_COMMON_KVWUTILS_H
#define KVW_COMMON_KVWUTILS_H

// Bytes of one slot; a quoted value has at most DU_QUOTE_SLOT - 1 characters.
constexpr int DU_QUOTE_SLOT = 255;

// Longest text that can be quoted, counting each "'" in it twice: the
// slot less the two quotes and the terminator.
constexpr int DU_QUOTE_TEXT_MAX = DU_QUOTE_SLOT - 3;

// Number of rotating slots.
constexpr int DU_QUOTE_SLOTS = 10;

// Returns text as a quoted value in the next slot, tracing the text and the
// result ("du_AddQuotes: >%s<"). Returns NULL, with a trace line and no
// slot taken, when text is NULL or its length plus its number of "'"
// exceeds DU_QUOTE_TEXT_MAX (252), so that callers can fail their step.
char* du_AddQuotes(const char* text);

// Returns the plain text of a quoted value in the next slot: a "'" at the
// very start is skipped, one at the very end is dropped, any other "'" is
// kept and the character after it skipped (a doubled quote becomes one).
// Returns NULL, with no slot taken, when text is NULL or longer than 254
// characters.
char* du_RemoveQuotes(const char* text);

#endif  // KVW_COMMON_KVWUTILS_H
