// The passwords that a PostgreSQL connection URI may carry as parameters of
// its query ("...?sslmode=disable&password=secret"): the traces of the ini
// lookup and the messages of the database client never show them. A header
// only, like trace_file.h, so that the common support library and the
// database client share it without linking each other.
#ifndef KVW_TRACE_URI_PASSWORD_H
#define KVW_TRACE_URI_PASSWORD_H

#include <cstddef>
#include <string>
#include <vector>

// Replaces by "****" the value of every "password=" parameter of the query
// that follows the first "?" at or after from in *text (an empty value stays
// empty). Each value replaced is appended to *secrets when secrets is given.
inline void trace_mask_uri_passwords(std::string* text, std::size_t from,
                                     std::vector<std::string>* secrets = nullptr) {
  static const char kParameter[] = "password=";
  constexpr std::size_t kLength = sizeof kParameter - 1;
  const std::size_t query = text->find('?', from);
  if (query == std::string::npos) return;
  for (std::size_t p = query + 1; p < text->size();) {
    std::size_t end = text->find('&', p);
    if (end == std::string::npos) end = text->size();
    if (text->compare(p, kLength, kParameter) == 0 && end > p + kLength) {
      if (secrets != nullptr) secrets->push_back(text->substr(p + kLength, end - p - kLength));
      text->replace(p + kLength, end - p - kLength, "****");
      end = p + kLength + 4;
    }
    p = end + 1;
  }
}

#endif  // KVW_TRACE_URI_PASSWORD_H
