// The variables the control binds, reads and writes, with what each drives on
// the picture: the one list the variable check, the link check and the
// reference of a project's variables are made from.
#pragma once

#include <string>
#include <vector>

#include "check/Check.h"

namespace q42::check {

// What the control does with a variable's value.
enum class Use {
  Any,      // compared with 0 or taken as a blink clock: every value works
  Number,   // shown as text: any number that is no Boolean or Byte, or a text
  Boolean,  // converted to a Boolean
  Byte,     // to a whole number of 8, 16 or 32 bits
  Integer,
  Long,
  Text,  // taken or written as a text
};

// "a Long", "any value", ...
const char* UseName(Use u);

struct UsedVariable {
  std::string name;
  Use use = Use::Any;
  std::string why;  // "the speed"
  std::string
      how;  // "bound: every change", "read at start-up", "read every status cycle", "written by key 1"
  std::string drives;  // which element and property: "Drehzahl_Q42 (label): Caption"
  std::string unit;    // "rpm"; empty: none
};

// Every variable the control uses on this project: the machines it keeps, the
// ejection words NumberOfRejects asks for, the brand-change counts of the
// machines whose threshold is not 0, the line display's while there is one.
std::vector<UsedVariable> UsedVariables(const Project& p);

}  // namespace q42::check
