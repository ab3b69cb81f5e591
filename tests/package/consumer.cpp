// Links the installed control and reads its design: proof that a host
// outside this tree can build against the package.
#include <cstdio>

#include "control/Design.h"
#include "control/MainPicture.h"

int main() {
  auto design = q42::MainPictureDesign();
  std::printf("%zu elements, first %s\n", design.size(), design.front().name);
  return design.size() > 40 ? 0 : 1;
}
