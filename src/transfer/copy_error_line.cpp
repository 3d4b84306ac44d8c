// Thread-safety: see copy_error_line.h.
#include "transfer/copy_error_line.h"

#include "base/context.h"
#include "base/go_quote.h"
#include "s3/errors.h"

namespace corvane::transfer {

std::string FlattenMessage(std::string_view message) {
  std::string spaced(message);
  for (char& c : spaced) {
    if (c == '\n' || c == '\t') c = ' ';
  }
  // One pass that turns each pair of spaces into one: three spaces become
  // two, four become two. This is the line's established form; a second pass
  // would change texts that users and scripts already match on.
  std::string out;
  out.reserve(spaced.size());
  for (size_t i = 0; i < spaced.size(); ++i) {
    if (spaced[i] == ' ' && i + 1 < spaced.size() && spaced[i + 1] == ' ') {
      out.push_back(' ');
      ++i;
      continue;
    }
    out.push_back(spaced[i]);
  }
  const char* ws = " \t\n\v\f\r";
  size_t b = out.find_first_not_of(ws);
  if (b == std::string::npos) return "";
  size_t e = out.find_last_not_of(ws);
  return out.substr(b, e - b + 1);
}

std::string CopyErrorLine(std::string_view command, std::string_view message) {
  return "ERROR " + GoQuote(command) + ": " + FlattenMessage(message);
}

std::string ObjectCommand(std::string_view source, std::string_view destination) {
  std::string out = "cp ";
  out.append(source);
  out.push_back(' ');
  out.append(destination);
  return out;
}

bool IsCancellation(const Error& err) {
  if (err.ok()) return false;
  return err.Is(ContextCanceled()) || s3::HasCode(err, "RequestCanceled");
}

std::string ResultText(const std::vector<Error>& errors) {
  if (errors.empty()) return "";
  std::string out;
  if (errors.size() == 1) {
    out = "1 error occurred:\n\t* ";
  } else {
    out = std::to_string(errors.size()) + " errors occurred:\n\t* ";
  }
  for (size_t i = 0; i < errors.size(); ++i) {
    if (i > 0) out += "\n\t* ";
    out += errors[i].message();
  }
  out += "\n\n";
  return out;
}

}  // namespace corvane::transfer
