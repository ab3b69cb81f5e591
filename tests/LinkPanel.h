// A panel on a link, as run makes it: host, control, renderer, and the link's
// source and overlay, pumped by the test.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/Host.h"
#include "link/Factory.h"
#include "link/Payload.h"
#include "view/LinkOverlay.h"
#include "view/Renderer.h"

namespace q42::testing {

// Waits until `done` holds, calling `step` in between; false after `timeout`.
inline bool Until(
    const std::function<bool()>& done, std::chrono::milliseconds timeout,
    const std::function<void()>& step = [] {}) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    step();
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // One last step and check after the deadline: a zero timeout still gets one try, and a change
  // during the last sleep is not missed.
  step();
  return done();
}

class LinkPanel {
 public:
  LinkPanel(const std::filesystem::path& project, const std::string& url) {
    view::EnsureGuiApplication();
    host::HostOptions o;
    o.project = project;
    // The host exists before the source, so writes made until source_ is set are dropped here.
    o.variableWritten = [this](const std::string& name, const Variant& value) {
      if (source_) source_->Written(name, value);
    };
    host_ = std::make_unique<host::Host>(std::move(o));
    link::LinkRequest r;
    r.url = url;
    r.project = project;
    r.report = [this](const std::string& text) { reports.push_back(text); };
    // Made before Create and Show, so variables written during those two already reach the source.
    source_ = link::MakeSource(*host_, r);
    host_->Create();
    host_->Show();
    renderer_ = std::make_unique<view::Renderer>(*host_);
    overlay_ = std::make_unique<view::LinkOverlay>(*host_, *source_);
    renderer_->SetOverlay(overlay_.get());
  }
  // overlay_ is destroyed before renderer_, which holds a plain pointer to it, so the pointer is
  // taken back first.
  ~LinkPanel() { renderer_->SetOverlay(nullptr); }

  host::Host& host() { return *host_; }
  link::Source& source() { return *source_; }
  view::Renderer& renderer() { return *renderer_; }
  void Pump() { source_->Pump(*host_, link::SystemMs()); }
  // Pumps before each check, so `done` sees the state just after a pump.
  bool PumpUntil(const std::function<bool()>& done,
                 std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
    return Until(done, timeout, [this] { Pump(); });
  }
  Variant Value(const std::string& name) { return *host_->Variable(name); }
  link::LinkState State() { return source_->Status().state; }
  uint64_t Changes() { return host_->ChangesRaised(); }

  // Declared ahead of the source, so it outlives it and a report made during teardown still has a
  // place to go.
  std::vector<std::string> reports;

 private:
  // Members go in reverse order: overlay, renderer and source were built on the host, so it must
  // stay first.
  std::unique_ptr<host::Host> host_;
  std::unique_ptr<link::Source> source_;
  std::unique_ptr<view::Renderer> renderer_;
  std::unique_ptr<view::LinkOverlay> overlay_;
};

}  // namespace q42::testing
