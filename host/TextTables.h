// The project's language tables: one UTF-8 file per language,
// Languages/<code>.txt, each line "KEY<TAB>TEXT"; '#' starts a comment line;
// a line "!direction<TAB>rtl" marks a right-to-left language.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace q42::host {

class TextTable {
 public:
  // Loads Languages/<code>.txt of the project; an absent file gives an empty table.
  static TextTable Load(const std::filesystem::path& project, const std::string& code);

  // The text of a key; the key itself when the table has no such key.
  std::string Text(const std::string& key) const;
  bool Has(const std::string& key) const;
  bool RightToLeft() const { return rtl_; }
  const std::string& code() const { return code_; }
  // The language codes the project has files for.
  static std::vector<std::string> Languages(const std::filesystem::path& project);

 private:
  std::string code_;
  bool rtl_ = false;
  std::map<std::string, std::string> texts_;
};

}  // namespace q42::host
