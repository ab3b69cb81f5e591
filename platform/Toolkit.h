// What the host's user-control framework and operating system offer the
// control: creation of its elements, message boxes, screen metrics, the
// library's file name, pictures, private-profile reads and the outside objects.
// Every member may throw Fault.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/Elements.h"
#include "platform/Services.h"

namespace q42 {

// One per control instance: the container and the factory for its elements.
class ControlSite {
 public:
  ControlSite() = default;
  ControlSite(const ControlSite&) = delete;
  ControlSite& operator=(const ControlSite&) = delete;
  virtual ~ControlSite() = default;

  virtual UserControl& Self() = 0;
  // Creates the element of one design row; the site owns it for the control's life.
  // The returned element is of the class that matches spec.kind.
  virtual Element& CreateElement(const ElementSpec& spec) = 0;
};

// One per process.
class Toolkit {
 public:
  Toolkit() = default;
  Toolkit(const Toolkit&) = delete;
  Toolkit& operator=(const Toolkit&) = delete;
  virtual ~Toolkit() = default;

  // A modal message box with an OK button; returns once it is closed.
  virtual void MessageBox(const std::string& text) = 0;
  virtual float TwipsPerPixelX() = 0;
  virtual float TwipsPerPixelY() = 0;
  // The full file name of the running control library.
  virtual std::string LibraryFileName() = 0;
  // Decodes a BMP or GIF file; Fault when it is missing or does not decode.
  virtual PictureRef LoadPicture(const std::string& path) = 0;

  // Private-profile reads with the Windows semantics.
  virtual uint32_t GetPrivateProfileInt(const std::string& section, const std::string& entry,
                                        int32_t defaultValue, const std::string& file) = 0;
  // Copies at most size - 1 characters into `buffer`; returns how many.
  virtual uint32_t GetPrivateProfileString(const std::string& section, const std::string& entry,
                                           const std::string& defaultValue, std::string& buffer,
                                           uint32_t size, const std::string& file) = 0;

  virtual std::unique_ptr<HmiRuntime> CreateHmiRuntime() = 0;
  virtual std::unique_ptr<ScreenService> CreateScreenService() = 0;
  virtual std::unique_ptr<ErrorReporter> CreateErrorReporter() = 0;
};

}  // namespace q42
