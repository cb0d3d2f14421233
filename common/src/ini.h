// Ini file lookup of the database tools.
//
// Finds a value by section and key in the ini file whose path an environment
// variable holds (KVWSERVER for both tools), or in any ini file by path. The
// file is read in pieces of at most 79 characters, each treated as a line of
// its own. A section opens at a piece beginning with "[name]" (case ignored)
// and ends at the next piece beginning with "["; the key is a prefix, matched
// without regard to case over its length; the first matching header and,
// below it, the first matching piece decide; the value is the rest of that
// piece after its first "=", without its newline, nothing trimmed. Each
// lookup opens, reads and closes the file. Values are traced with the
// password of a connect string ("user/password@alias") masked as "****".
// A lookup that finds nothing leaves a one-line reason for the tools' failure
// lines (ini_ErrorText); it names the variable, the file, the section and the
// key, never a value. One thread.
#ifndef KVW_COMMON_INI_H
#define KVW_COMMON_INI_H

// Longest environment variable name accepted, in characters.
constexpr int INI_MAX_ENV_NAME = 16;

// Smallest caller's buffer for ini_KVWGetStr: a value has at most 77
// characters.
constexpr int INI_VALUE_SIZE = 78;

// Names the environment variable that holds the ini file's path. A NULL name
// or one longer than INI_MAX_ENV_NAME characters is refused with a trace
// line: the name is cleared, so that later lookups fail rather than read
// another variable.
void ini_SetEnvVarName(const char* name);

// Copies the value of key in section of the ini file into value.
// REQUIRES: value holds at least INI_VALUE_SIZE bytes.
// Returns 0 when found; -1 when key is NULL or empty, the environment
// variable is not set or the lookup finds nothing (value left unchanged).
int ini_KVWGetStr(const char* section, const char* key, char* value);

// The same lookup; the value is read as a decimal number (leading white
// space skipped, optional sign, digits, the rest ignored) into *value.
// Returns 0, or -1 as ini_KVWGetStr does and when no number that fits a
// signed 32-bit integer can be read (*value left unchanged).
int ini_KVWGetInt(const char* section, const char* key, long* value);

// Looks up key in section of the file at path. Returns a pointer to the value
// inside the module's line buffer, valid until the next lookup, or NULL when
// there is none; any argument NULL gives NULL without opening anything.
char* ini_get_str(const char* path, const char* section, const char* key);

// Why the last lookup found nothing, as one line without a newline: the
// environment variable that is not set, the ini file that cannot be opened
// with the system's reason, the section or the key that is missing, the key
// line without "=", or the value that is no number. Returns "" after a
// lookup that found its value; the text lives in a module buffer that the
// next lookup overwrites.
const char* ini_ErrorText();

#endif  // KVW_COMMON_INI_H
