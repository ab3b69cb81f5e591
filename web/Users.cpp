/*
 * Reads and checks the users file, writes its text, and hashes and checks passwords with
 * libsodium. ReadUsers accepts an entry only when its name passes NameError, ParseRole knows its
 * role and its hash looks like one HashPassword makes. UsersText produces the same layout again.
 * The password functions start libsodium themselves, so callers need no set-up call.
 */
#include "web/Users.h"

#include <sodium.h>

#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "host/JsonDepth.h"

namespace q42::web {

namespace {

// When the start fails, the exception leaves the flag unset, so the next call tries again.
// sodium_init gives 1 when it already ran, which passes.
void InitSodium() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
  });
}

}  // namespace

const char* RoleName(Role role) {
  switch (role) {
    case Role::Viewer: return "viewer";
    case Role::Operator: return "operator";
    case Role::Engineer: return "engineer";
  }
  return "viewer";
}

// Compares with RoleName's words, case included, so reading and writing cannot drift apart. A new
// role needs a place in this list and in that switch.
std::optional<Role> ParseRole(const std::string& text) {
  for (Role r : {Role::Viewer, Role::Operator, Role::Engineer}) {
    if (text == RoleName(r)) return r;
  }
  return std::nullopt;
}

std::string NameError(const std::string& name) {
  if (name.empty()) return "a user name is empty";
  if (name.size() > kMaxNameBytes) return "a user name is longer than 64 characters";
  // The bytes are taken as unsigned because std::isalnum is undefined for negative values.
  for (unsigned char c : name) {
    if (!(std::isalnum(c) || c == '.' || c == '_' || c == '-')) {
      return "a user name holds only letters, digits, '.', '_' and '-'";
    }
  }
  return {};
}

std::filesystem::path UsersFile(const std::filesystem::path& data) {
  return data / "users.json";
}

// On false, users may still hold the entries before the bad one, so the caller must not use them.
bool ReadUsers(const std::filesystem::path& file, std::vector<User>& users, bool& exists,
               std::string& error) {
  users.clear();
  std::error_code ec;
  exists = std::filesystem::exists(file, ec);
  if (!exists) return true;
  const auto size = std::filesystem::file_size(file, ec);
  if (ec) {
    error = "cannot read " + file.string();
    return false;
  }
  // The size is checked before reading, so an oversized file is never loaded.
  if (size > kMaxUsersFileBytes) {
    error = file.string() + ": larger than 1 MiB";
    return false;
  }
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  if (!in && !in.eof()) {
    error = "cannot read " + file.string();
    return false;
  }
  if (const std::string bad = host::JsonTextProblem(text.str()); !bad.empty()) {
    error = file.string() + ": " + bad;
    return false;
  }
  // With false as the last argument a syntax error gives a discarded value instead of an
  // exception; the next test looks for that first.
  const nlohmann::json doc = nlohmann::json::parse(text.str(), nullptr, false);
  if (doc.is_discarded() || !doc.is_object() || !doc.contains("users") || !doc["users"].is_array()) {
    error = file.string() + ": not a users file (an object with a \"users\" array)";
    return false;
  }
  if (doc["users"].size() > kMaxUsers) {
    error = file.string() + ": more than 1000 users";
    return false;
  }
  size_t i = 0;
  for (const auto& u : doc["users"]) {
    // Entries are numbered from 0, so the first one is reported as "user 0".
    const std::string at = file.string() + ": user " + std::to_string(i++);
    // contains() must come before each [], which on a const object is undefined for a missing key.
    if (!u.is_object() || !u.contains("name") || !u["name"].is_string() || !u.contains("role") ||
        !u["role"].is_string() || !u.contains("hash") || !u["hash"].is_string()) {
      error = at + ": needs the strings \"name\", \"role\" and \"hash\"";
      return false;
    }
    User user;
    user.name = u["name"].get<std::string>();
    if (const std::string why = NameError(user.name); !why.empty()) {
      error = at + ": " + why;
      return false;
    }
    const auto role = ParseRole(u["role"].get<std::string>());
    if (!role) {
      error = at + " (" + user.name + "): the role is none of viewer, operator, engineer";
      return false;
    }
    user.role = *role;
    user.hash = u["hash"].get<std::string>();
    // Never the hash itself in the report: only that it is not one.
    if (user.hash.rfind("$argon2id$", 0) != 0 || user.hash.size() >= crypto_pwhash_STRBYTES) {
      error = at + " (" + user.name + "): the hash is no Argon2id hash";
      return false;
    }
    // Names differ by case: "Shift1" and "shift1" are two users. With kMaxUsers entries this takes
    // at most 499500 comparisons.
    for (const User& other : users) {
      if (other.name == user.name) {
        error = at + ": the name " + user.name + " comes twice";
        return false;
      }
    }
    users.push_back(std::move(user));
  }
  return true;
}

std::string UsersText(const std::vector<User>& users) {
  nlohmann::json list = nlohmann::json::array();
  for (const User& u : users)
    list.push_back({{"name", u.name}, {"role", RoleName(u.role)}, {"hash", u.hash}});
  return nlohmann::json{{"users", list}}.dump(2) + "\n";
}

// The result holds its own random salt and cost settings, so one password gives a different string
// each time. Compare through CheckPassword, never string with string. Length limits are left to
// the caller.
std::string HashPassword(const std::string& password) {
  InitSodium();
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str_alg(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                            crypto_pwhash_MEMLIMIT_INTERACTIVE, crypto_pwhash_ALG_ARGON2ID13) != 0) {
    throw std::runtime_error("not enough memory to hash a password");
  }
  return out;
}

bool CheckPassword(const std::string& password, const std::string& hash) {
  InitSodium();
  // The same bound as in ReadUsers: a string this long cannot come from HashPassword.
  if (hash.size() >= crypto_pwhash_STRBYTES) return false;
  return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

// Made on the first call, which therefore pays for one extra hashing, and kept until the program
// ends. It goes through HashPassword, so checking against it costs the same as against a hash made
// there. The random password is not kept.
const std::string& DecoyHash() {
  static const std::string decoy = [] {
    unsigned char random[32];
    InitSodium();
    randombytes_buf(random, sizeof random);
    return HashPassword(std::string(reinterpret_cast<char*>(random), sizeof random));
  }();
  return decoy;
}

}  // namespace q42::web
