// The host's implementation of the toolkit and of the outside objects the
// control creates through it: HMI runtime, screen service, error reporter.
#pragma once

#include "host/HostState.h"
#include "platform/Toolkit.h"

namespace q42::host {

class HostToolkit final : public Toolkit {
 public:
  explicit HostToolkit(HostState& state) : state_(state) {}

  void MessageBox(const std::string& text) override;
  float TwipsPerPixelX() override { return state_.options.twipsPerPixelX; }
  float TwipsPerPixelY() override { return state_.options.twipsPerPixelY; }
  std::string LibraryFileName() override;
  PictureRef LoadPicture(const std::string& path) override;
  uint32_t GetPrivateProfileInt(const std::string& section, const std::string& entry, int32_t defaultValue,
                                const std::string& file) override;
  uint32_t GetPrivateProfileString(const std::string& section, const std::string& entry,
                                   const std::string& defaultValue, std::string& buffer, uint32_t size,
                                   const std::string& file) override;
  std::unique_ptr<HmiRuntime> CreateHmiRuntime() override;
  std::unique_ptr<ScreenService> CreateScreenService() override;
  std::unique_ptr<ErrorReporter> CreateErrorReporter() override;

 private:
  HostState& state_;
};

// One step of the host (an event delivered to the control, or one Advance of
// simulated time with every event in it): while one lives on
// this thread, the disk watch reads its event queue at most once, so a step of
// many cached look-ups costs one read. A change on disk shows from the next
// step on; outside a step every look-up reads the queue.
class DiskStep {
 public:
  DiskStep();
  ~DiskStep();
  DiskStep(const DiskStep&) = delete;
  DiskStep& operator=(const DiskStep&) = delete;
};

// The real file of the loaded control library.
std::string ControlLibraryFile();

}  // namespace q42::host
