// Turning project-relative names ("Parameter\Program.ini") into paths inside
// the project folder, without ever leaving it.
#pragma once

#include <filesystem>
#include <string>

namespace q42::host {

// The full path of `name` inside `root`. Backslashes (and slashes) separate
// components; each component is matched without regard to letter case (an
// exact match wins; two case-insensitive matches and no exact one fail).
// Throws Fault for a name that would leave the folder (.., absolute, drive
// letters, UNC and device names, links pointing outside) or that is empty.
// A last component that does not exist yet resolves to the path it would have.
std::filesystem::path ResolveInProject(const std::filesystem::path& root, const std::string& name);

}  // namespace q42::host
