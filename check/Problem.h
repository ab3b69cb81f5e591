// What a check finds: one problem (or note) in one file of an HMI project,
// at a line or entry, and the list of them, sorted as a compiler lists them.
#pragma once

#include <string>
#include <vector>

namespace q42::check {

enum class Severity {
  Problem,  // the panel would show something wrong or nothing
  Note,     // legal, and what the control does with it may surprise
};

struct Finding {
  std::string file;  // project-relative, with backslashes, as the project names it
  int line = 0;      // 0: the file as a whole
  Severity severity = Severity::Problem;
  std::string message;
};

class Findings {
 public:
  void Problem(std::string file, int line, std::string message);
  void Note(std::string file, int line, std::string message);

  // Sorted by file, line and message; each finding once.
  std::vector<Finding> Sorted() const;
  size_t problems() const;
  size_t notes() const;

 private:
  std::vector<Finding> all_;
};

// "file:line: message", "file: message", with "note: " before a note's message.
std::string FormatText(const Finding& f);
// A JSON document: {"problems": n, "notes": n, "findings": [{file, line, severity, message}, ...]}.
std::string FormatJson(const std::vector<Finding>& findings);

}  // namespace q42::check
