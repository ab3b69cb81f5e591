#include "services/Pictures.h"

namespace q42 {

PictureRef HoleBild(Module& m, const std::string& name) noexcept {
  // Not under the failure convention: a picture that cannot be loaded is the
  // operator's business, told in a message box, and the caller gets none.
  PictureRef result;
  bool failed = false;
  try {
    std::string path = m.Screens().ResolveProjectPath(name);
    result = m.toolkit.LoadPicture(path);
  } catch (...) {
    failed = true;
  }
  if (failed) {
    result.reset();
    std::string fullPath;
    try {
      fullPath = m.Screens().ResolveProjectPath(name);
    } catch (...) {
    }
    try {
      m.toolkit.MessageBox("Picture '" + fullPath + "' can not be loaded !");
    } catch (...) {
    }
  }
  return result;
}

std::string HoleOCXNamen(Module& m) noexcept {
  Procedure p(m, "HoleOCXNamen");
  std::string name;
  p.Step([&] {
    std::string file = m.toolkit.LibraryFileName();
    size_t slash = file.find_last_of("/\\");
    if (slash != std::string::npos) file.erase(0, slash + 1);
    size_t dot = file.rfind('.');
    if (dot != std::string::npos && dot > 0) file.erase(dot);
    name = std::move(file);
  });
  return name;
}

}  // namespace q42
