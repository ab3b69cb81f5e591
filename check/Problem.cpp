/*
 * Collects what the checks report and renders it as text or JSON. Entries are only appended;
 * sorting and dropping duplicates happen anew in each call of Sorted, and both counts are taken
 * from that list. The formatters print exactly the entries they are given.
 */
#include "check/Problem.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <tuple>

namespace q42::check {

void Findings::Problem(std::string file, int line, std::string message) {
  all_.push_back({std::move(file), line, Severity::Problem, std::move(message)});
}

void Findings::Note(std::string file, int line, std::string message) {
  all_.push_back({std::move(file), line, Severity::Note, std::move(message)});
}

std::vector<Finding> Findings::Sorted() const {
  std::vector<Finding> out = all_;
  const auto key = [](const Finding& f) { return std::tie(f.file, f.line, f.severity, f.message); };
  std::sort(out.begin(), out.end(), [&](const Finding& a, const Finding& b) { return key(a) < key(b); });
  // Unique drops only neighbours, so it must compare by the same full key as the sort.
  out.erase(std::unique(out.begin(), out.end(),
                        [&](const Finding& a, const Finding& b) { return key(a) == key(b); }),
            out.end());
  return out;
}

size_t Findings::problems() const {
  const auto s = Sorted();
  return static_cast<size_t>(
      std::count_if(s.begin(), s.end(), [](const Finding& f) { return f.severity == Severity::Problem; }));
}

size_t Findings::notes() const {
  return Sorted().size() - problems();
}

std::string FormatText(const Finding& f) {
  std::string out = f.file;
  if (f.line > 0) out += ":" + std::to_string(f.line);
  out += ": ";
  if (f.severity == Severity::Note) out += "note: ";
  return out + f.message;
}

std::string FormatJson(const std::vector<Finding>& findings) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  size_t problems = 0;
  for (const Finding& f : findings) {
    if (f.severity == Severity::Problem) ++problems;
    nlohmann::ordered_json j = {{"file", f.file}};
    if (f.line > 0) j["line"] = f.line;
    j["severity"] = f.severity == Severity::Problem ? "problem" : "note";
    j["message"] = f.message;
    list.push_back(std::move(j));
  }
  nlohmann::ordered_json doc = {
      {"problems", problems}, {"notes", findings.size() - problems}, {"findings", std::move(list)}};
  // With replace, a byte that is not valid UTF-8 becomes the replacement character; the default
  // handler would throw.
  return doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace q42::check
