// `mainpicture user add|passwd|remove|list`: the users file of a data folder.
// Passwords come from the terminal without echo, or from the first line of
// standard input when it is no terminal; never from the command line.
#include <termios.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include "app/AtomicFile.h"
#include "app/Commands.h"
#include "app/JournalRun.h"
#include "web/Users.h"

namespace q42::app {

namespace {

namespace fs = std::filesystem;

// Keeps the list of browser-view logins in a users file, one subcommand per action. AddUserCommand
// gives each verb its own UserOptions, which the parser fills before the verb's callback hands
// them to Run. Run loads the whole list, changes it in memory and has Save write it back complete,
// so an error found before that leaves the file as it was. Messages and prompts go to standard
// error; standard output carries only the list.
struct UserOptions {
  std::string data;
  std::string name;
  std::string role = "viewer";
};

// One line from standard input, at most the password bound; false at its end.
bool ReadLine(std::string& line) {
  line.clear();
  int c = 0;
  while ((c = std::getchar()) != EOF && c != '\n') {
    // Reads on to the newline without storing, so the tail of a long line is not taken as the
    // answer to the next prompt. One byte over the bound is kept on purpose: with a bound of 1024,
    // a line of 2000 bytes arrives as 1025 and NewPassword can still tell it is too long.
    if (line.size() > web::kMaxPasswordBytes) continue;  // too long: reported by the caller
    line += static_cast<char>(c);
  }
  // Input with CRLF line ends would otherwise make the carriage return part of the password.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  // A last line without a newline still counts; only end of input with nothing read is a failure.
  // An empty line returns true and is left to the caller's length check.
  return c != EOF || !line.empty();
}

// The terminal's echo off while `prompt` is answered.
bool AskHidden(const char* prompt, std::string& answer) {
  std::fputs(prompt, stderr);
  termios old{};
  tcgetattr(STDIN_FILENO, &old);
  termios quiet = old;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  // TCSAFLUSH also drops what was typed before the prompt, while echo was still on.
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  const bool got = ReadLine(answer);
  // Restored before the result is looked at, so the terminal echoes again after end of input too.
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &old);
  // The user's own Enter was not echoed, so the line is ended here.
  std::fputs("\n", stderr);
  return got;
}

// The new password, asked twice on a terminal; empty with the reason in `error`.
std::string NewPassword(std::string& error) {
  std::string password;
  if (isatty(STDIN_FILENO)) {
    std::string again;
    if (!AskHidden("New password: ", password) || !AskHidden("Again: ", again)) {
      error = "no password given";
      return {};
    }
    if (password != again) {
      error = "the two passwords differ";
      return {};
    }
  } else if (!ReadLine(password)) {
    error = "no password on standard input";
    return {};
  }
  if (password.size() < web::kMinPasswordBytes) {
    error = "a password has at least 8 characters";
    return {};
  }
  if (password.size() > web::kMaxPasswordBytes) {
    error = "a password has at most 1024 characters";
    return {};
  }
  return password;
}

fs::path DataFolder(const UserOptions& o) {
  return o.data.empty() ? DefaultDataFolder() : fs::path(o.data);
}

// The users file is read by people who hold the panel's data, not by anyone on it.
void Save(const fs::path& file, const std::vector<web::User>& users) {
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  WriteFileAtomically(file, web::UsersText(users));
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, ec);
}

// Returns the exit status: 1 for a users file that can't be read, a name already taken or not
// found, or an exception; 2 for a bad name or password.
int Run(const std::string& verb, const UserOptions& o) {
  const std::string cmd = "mainpicture user " + verb + ": ";
  try {
    const fs::path file = web::UsersFile(DataFolder(o));
    std::vector<web::User> users;
    bool exists = false;
    std::string error;
    if (!web::ReadUsers(file, users, exists, error)) {
      std::cerr << cmd << error << '\n';
      return 1;
    }
    // Handled before the name check, since list takes no NAME and o.name is empty.
    if (verb == "list") {
      for (const web::User& u : users) std::cout << u.name << ' ' << web::RoleName(u.role) << '\n';
      // Said on standard error, so that the list itself stays empty for a script.
      if (!exists)
        std::cerr << cmd << "no users file " << file.string()
                  << ": the browser view takes the operator token (user add makes the file)\n";
      else if (users.empty())
        std::cerr << cmd << "no users in " << file.string() << '\n';
      return 0;
    }
    if (const std::string why = web::NameError(o.name); !why.empty()) {
      std::cerr << cmd << why << '\n';
      return 2;
    }
    auto it = std::find_if(users.begin(), users.end(), [&](const web::User& u) { return u.name == o.name; });
    if (verb == "add" && it != users.end()) {
      std::cerr << cmd << o.name << " is already a user of " << file.string()
                << " (passwd changes the password)\n";
      return 1;
    }
    // Past this point `it` is a real entry for passwd and remove, which erase or dereference it
    // without another test.
    if (verb != "add" && it == users.end()) {
      std::cerr << cmd << o.name << " is no user of " << file.string() << '\n';
      return 1;
    }
    if (verb == "remove") {
      users.erase(it);
      Save(file, users);
      std::cerr << "removed " << o.name << " from " << file.string() << '\n';
      return 0;
    }
    // Asked only once the name is settled, so nobody types a password for a command that must
    // fail.
    const std::string password = NewPassword(error);
    if (password.empty()) {
      std::cerr << cmd << error << '\n';
      return 2;
    }
    if (verb == "add") {
      web::User u;
      u.name = o.name;
      // Dereferenced without a test: the --role option admits only its three listed words, and the
      // default is one of them.
      u.role = *web::ParseRole(o.role);
      u.hash = web::HashPassword(password);
      users.push_back(std::move(u));
      std::cerr << "added " << o.name << " (" << o.role << ") to " << file.string() << '\n';
    } else {
      it->hash = web::HashPassword(password);
      std::cerr << "changed the password of " << o.name << " in " << file.string() << '\n';
    }
    Save(file, users);
    return 0;
  } catch (const std::exception& e) {
    std::cerr << cmd << e.what() << '\n';
    return 1;
  }
}

}  // namespace

void AddUserCommand(CLI::App& app) {
  CLI::App* user = app.add_subcommand(
      "user",
      "The people who may log in to the browser view, in DATA/users.json: add, passwd, remove, list. "
      "Passwords "
      "are asked on the terminal without echo, or read from the first line of standard input.");
  user->require_subcommand(1);
  const auto verb = [&](const char* name, const char* what, bool named, bool role) {
    // Shared with the callback, which runs during parsing, after this function has returned; the
    // options write into the same object.
    auto o = std::make_shared<UserOptions>();
    CLI::App* sub = user->add_subcommand(name, what);
    sub->add_option("--data", o->data,
                    "The data folder. Default: $Q42_DATA, else $XDG_STATE_HOME/mainpicture, else "
                    "~/.local/state/mainpicture")
        ->type_name("DIR");
    if (named) sub->add_option("NAME", o->name, "The user's name")->required();
    if (role) {
      sub->add_option("--role", o->role,
                      "viewer (sees), operator (also keys and acknowledgement) or engineer "
                      "(also the writes that change machine values). Default: viewer")
          ->type_name("ROLE")
          ->check(CLI::IsMember({"viewer", "operator", "engineer"}).description(""));
    }
    sub->callback([o, n = std::string(name)] {
      // CLI11 callbacks return nothing, so a non-zero status leaves the parse as an exception, and
      // main returns its code.
      if (const int code = Run(n, *o); code != 0) throw CLI::RuntimeError(code);
    });
  };
  verb("add", "Add a user with a new password", true, true);
  verb("passwd", "Change a user's password", true, false);
  verb("remove", "Remove a user", true, false);
  verb("list", "List the users and their roles (never their hashes)", false, false);
}

}  // namespace q42::app
