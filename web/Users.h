// The people who may use the browser view: a users file in the data folder
// (DATA/users.json, never inside the project copy) with a name, a role and an
// Argon2id hash per person. Without the file the view keeps its operator token.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace q42::web {

// What a person may do: a viewer sees; an operator also presses keys and
// acknowledges alarms; an engineer also makes the writes that change machine values.
enum class Role { Viewer, Operator, Engineer };

const char* RoleName(Role role);
std::optional<Role> ParseRole(const std::string& text);

struct User {
  std::string name;
  Role role = Role::Viewer;
  std::string hash;  // libsodium's Argon2id string
};

// Bounds on what the file and a login may hold.
constexpr size_t kMaxUsersFileBytes = 1 << 20;
constexpr size_t kMaxUsers = 1000;
constexpr size_t kMaxNameBytes = 64;
constexpr size_t kMaxPasswordBytes = 1024;
constexpr size_t kMinPasswordBytes = 8;

// Letters, digits, '.', '_' and '-', 1 to 64 of them; empty when `name` is one, else why not.
std::string NameError(const std::string& name);

// DATA/users.json.
std::filesystem::path UsersFile(const std::filesystem::path& data);

// The users of `file`; false with the reason (naming the file and the entry)
// in `error`. A missing file is no error: `exists` says whether it was there.
bool ReadUsers(const std::filesystem::path& file, std::vector<User>& users, bool& exists, std::string& error);
// The file's text for `users`.
std::string UsersText(const std::vector<User>& users);

// An Argon2id hash of `password` (throws std::runtime_error when memory is short).
std::string HashPassword(const std::string& password);
// Whether `password` matches `hash`. Takes the same time whether or not it does.
bool CheckPassword(const std::string& password, const std::string& hash);
// A hash that matches no password, checked against for unknown names so that
// they take as long as known ones.
const std::string& DecoyHash();

}  // namespace q42::web
