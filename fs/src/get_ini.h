// The file store library's own reader of ini files.
//
// An ini file is read in pieces of at most 79 characters; a section opens at a
// piece that begins with "[name]" (case ignored) and ends at the next piece
// that begins with "["; the first piece of the section that begins with the
// key (case ignored, the key being a prefix) decides, and its value is the
// text after its first "=" up to the end of the piece, without the newline.
// Nothing is trimmed. Values live in the reader's line buffer until the next
// lookup. Messages go to standard error only; the reader writes no trace.
#ifndef KVW_FS_GET_INI_H
#define KVW_FS_GET_INI_H

// Returns the value of key in section of the ini file at path, pointing into
// the reader's line buffer (overwritten by the next lookup), or NULL when
// there is none. Writes "ERROR get_ini: NULL parameter" to standard error when
// an argument is NULL and "ERROR get_ini: Cannot open file ..." when the file
// cannot be opened.
const char* get_ini(const char* path, const char* section, const char* key);

// Returns the value of key in section of the host's ini file, the file named
// by the environment variable FILESERVER, or NULL (see get_ini).
const char* fs_ini(const char* section, const char* key);

#endif  // KVW_FS_GET_INI_H
