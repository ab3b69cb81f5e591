// The reference of a project's variables, made from the project itself: what
// each variable the control uses drives on the picture, its type, unit, topic
// and register; the warning words bit by bit (found by setting each bit on the
// control and looking at what it shows); the footer keys and their screens;
// the INI settings with their ranges and defaults. Markdown.
#pragma once

#include <string>

#include "check/Check.h"

namespace q42::check {

// Throws CheckError when the control could not run on the project.
std::string Reference(const Project& p);

}  // namespace q42::check
