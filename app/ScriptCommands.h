// The scenario language's commands, one row each: the name, the phase it may
// run in, how its arguments are read, and what it does. Adding a command is
// adding its row (app/ScriptCommands.cpp).
#pragma once

#include <string_view>

#include "app/Script.h"

namespace q42::app {

class ScriptRunner;

struct CommandSpec {
  std::string_view name;
  Phase phase = Phase::Any;
  // Fills the command from the arguments after its name; throws SyntaxError.
  // Nothing may follow what it reads (the parser checks).
  void (*parse)(Command& c, Arguments& a) = nullptr;
  // Runs it; throws for a command that cannot run. Null where only the
  // language is built (the fuzzers parse scripts without a host).
  void (*run)(ScriptRunner& r, const Command& c) = nullptr;
  // Whether it may change the state (the state document is read again after it).
  bool acts = true;
};

// The row of a command; null for a name the language does not have.
const CommandSpec* FindCommand(std::string_view name);

}  // namespace q42::app
