// The outside components the control talks to: the HMI runtime, the screen
// service, the header and footer siblings and the error reporter.
// Every member may throw Fault.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/Elements.h"
#include "platform/Variant.h"

namespace q42 {

class HmiRuntime {
 public:
  HmiRuntime() = default;
  HmiRuntime(const HmiRuntime&) = delete;
  HmiRuntime& operator=(const HmiRuntime&) = delete;
  virtual ~HmiRuntime() = default;

  // The variable holds `value` afterwards; `out` is the runtime's status, never read.
  virtual void WriteVariable(const std::string& name, const Variant& value, int32_t& out) = 0;
  // `value` receives the variable's current value.
  virtual void ReadVariable(const std::string& name, Variant& value) = 0;
};

class ScreenService {
 public:
  ScreenService() = default;
  ScreenService(const ScreenService&) = delete;
  ScreenService& operator=(const ScreenService&) = delete;
  virtual ~ScreenService() = default;

  // Switches the HMI to that screen.
  virtual void ShowScreen(int32_t screen) = 0;
  // Whether counts exist for the screen (mode 0) or the whole project (screen 0, mode 1).
  virtual bool GetScreenCounts(int32_t screen, int32_t mode, int32_t& first, int32_t& second) = 0;
  // The full path of a project-relative name ("Parameter\Program.ini").
  virtual std::string ResolveProjectPath(const std::string& name) = 0;
};

// The sibling header control.
class Header : public Element {
 public:
  virtual void SetEreignisVorhandenHandler(std::function<void()> handler) = 0;
  virtual void SetEreignisNichtVorhandenHandler(std::function<void()> handler) = 0;
  // Highalarm(help error number, machine number), both by reference.
  virtual void SetHighalarmHandler(std::function<void(int16_t&, int16_t&)> handler) = 0;
};

// The sibling footer control: a row of keys numbered from 1.
class Footer : public Element {
 public:
  virtual void SetKeyActive(uint8_t key, bool active) = 0;
  virtual void SetKeyPicture(uint8_t key, const std::string& name) = 0;  // project-relative
  virtual void SetKeyScreen(uint8_t key, int16_t screen) = 0;
  virtual void SetKeyColor(uint8_t key, int32_t color) = 0;
  // The colour the key shows now: after SetKeyColor, the colour written.
  virtual int32_t ShownKeyColor(int16_t key) const = 0;
  // TasteClick(key number by reference).
  virtual void SetTasteClickHandler(std::function<void(int16_t&)> handler) = 0;
};

// The maker's error-message component, reached late-bound by the original;
// here through this interface.
class ErrorReporter {
 public:
  ErrorReporter() = default;
  ErrorReporter(const ErrorReporter&) = delete;
  ErrorReporter& operator=(const ErrorReporter&) = delete;
  virtual ~ErrorReporter() = default;

  // Shows or records the failure before it returns.
  virtual void ErrMessage(double& number, std::string& description, std::string& source,
                          std::string& procedure, bool first) = 0;
  // Finishes the reporter's work before it is released.
  virtual void CloseMe() = 0;
};

}  // namespace q42
