// The files of the remote view's pages (web/assets/), built into the program.
#pragma once

#include <QByteArray>
#include <string_view>

namespace q42::web {

struct Asset {
  std::string_view name;  // "view.html"
  QByteArray type;        // its Content-Type
  std::string_view text;
};

// Null for a name that is not one of the pages' files.
const Asset* FindAsset(std::string_view name);

}  // namespace q42::web
