/*
 * Defines the remote view's options, starts the view and drives it on real time. The start turns
 * options into web settings in a fixed order: listening address, access, then a token if no users
 * log in. It returns null on the first failure, with the reason on standard error. While running,
 * one timer and a wake for link news lead to the same step, which catches up, publishes and sets
 * the next wait.
 */
#include "app/RemoteView.h"

#include <CLI/CLI.hpp>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <iostream>

#include "app/Interrupt.h"
#include "app/JournalRun.h"
#include "app/OptionChecks.h"
#include "host/WallClock.h"

namespace q42::app {

// The options are bound to the fields of `o`, so `o` must still exist when the command line is
// parsed.
void AddRemoteViewOptions(CLI::App& command, RemoteViewOptions& o, bool required) {
  // Read before parsing, so a preset `o.listen` is the caller's default and shows up in the help;
  // an empty one leaves the view off.
  const std::string fallback = o.listen.empty() ? std::string() : " Default: " + o.listen;
  CLI::Option* http = command.add_option(
      "--http", o.listen,
      "Serve the live picture to browsers on [ADDR:]PORT (127.0.0.1 when no address is given; port 0 picks a "
      "free one). Time is then real, headless too." +
          fallback);
  http->type_name("[ADDR:]PORT");
  if (required) http->required();
  command
      .add_option("--http-token-file", o.tokenFile,
                  "Read the operator token (needed to press keys from a browser) from the first line of FILE "
                  "instead of making a random one")
      ->type_name("FILE");
  command
      .add_option("--http-host", o.hostNames,
                  "Answer browsers that reach the view by this host name too (besides the address it listens "
                  "on, and localhost on loopback); repeat for more names")
      ->type_name("NAME");
  command
      .add_option("--http-viewers", o.viewers, "At most N browsers watch one picture, 1 to 1000. Default: 32")
      ->check(Between(1, 1000))
      ->type_name("N");
  command
      .add_option(
          "--http-idle", o.idleSeconds,
          "Close a connection that is silent (or a viewer that reads nothing) for SECONDS, 1 to 3600. "
          "Default: 60")
      ->check(Between(1, 3600))
      ->type_name("SECONDS");
  AddAccessOptions(command, o.access);
}

std::unique_ptr<web::WebView> StartRemoteView(const RemoteViewOptions& o,
                                              std::vector<web::PictureInfo> pictures, bool overview,
                                              std::vector<std::pair<std::string, std::string>> notStarted,
                                              std::function<std::unique_ptr<journal::Store>()> journal,
                                              const JournalRunOptions* journalOptions) {
  web::WebOptions wo;
  wo.journal = std::move(journal);
  std::string error;
  // Comes before SetUpAccess, which needs to know the address the view will listen on.
  if (!web::ParseListen(o.listen, wo.address, wo.port, error)) {
    std::cerr << "mainpicture: " << error << '\n';
    return nullptr;
  }
  std::string usersFile;
  // Without journal options, access is set up with the journal off, so there is no users file and
  // the token mode applies.
  JournalRunOptions noJournal;
  noJournal.off = true;
  if (!SetUpAccess(o.access, journalOptions ? *journalOptions : noJournal, wo, usersFile, error)) {
    std::cerr << "mainpicture: " << error << '\n';
    return nullptr;
  }
  // Users take precedence: a token file given as well is not even read.
  if (wo.login) {
    // Users log in: no token.
  } else if (o.tokenFile.empty()) {
    wo.token = web::MakeToken();
  } else if (!web::ReadTokenFile(o.tokenFile, wo.token, error)) {
    std::cerr << "mainpicture: " << error << '\n';
    return nullptr;
  }
  wo.maxViewers = o.viewers;
  wo.overview = overview;
  wo.notStarted = std::move(notStarted);
  wo.idleMs = int64_t{o.idleSeconds} * 1000;
  // For example, 32 viewers and 3 pictures allow 32 * 3 + 64 = 160 connections.
  wo.maxConnections = std::max(64, o.viewers * static_cast<int>(pictures.size()) + 64);
  // The overview polls one document and opens a picture only behind a click: one browser needs
  // no more connections for a plant than for one machine, whatever the plant's size.
  wo.hostNames = o.hostNames;
  auto view = std::make_unique<web::WebView>(wo);
  // The pictures go in before Listen, so the first browser to connect finds them all.
  for (web::PictureInfo& p : pictures) view->Add(std::move(p));
  if (!view->Listen(error)) {
    std::cerr << "mainpicture: " << error << '\n';
    return nullptr;
  }
  // 0.0.0.0 is where it listens, not an address another computer can open.
  const std::vector<std::string> urls = OpenableUrls(view->Url(), MachineAddresses());
  if (wo.login) {
    for (const std::string& url : urls)
      std::cerr << "mainpicture: remote view (users of " << usersFile << " log in) at " << url << "login\n";
    return view;
  }
  for (const std::string& url : urls) std::cerr << "mainpicture: remote view (read only) at " << url << '\n';
  // The one place the token is shown: the operator's own console.
  for (const std::string& url : urls) {
    // A random token has to be printed, or nobody could learn it; one from a file is only referred
    // to by the file's name.
    if (o.tokenFile.empty()) {
      std::cout << "operator address: " << url << "?token=" << wo.token << std::endl;
    } else {
      std::cout << "operator address: " << url << "?token=<the token in " << o.tokenFile << ">" << std::endl;
    }
  }
  return view;
}

std::vector<std::string> OpenableUrls(const std::string& url, const std::vector<std::string>& addresses) {
  const std::string any = "://0.0.0.0:";
  // The match includes the colon before the port, so the text after it is the port and path, kept
  // unchanged. With no match or no addresses, the URL comes back as it was.
  const size_t at = url.find(any);
  if (at == std::string::npos || addresses.empty()) return {url};
  std::vector<std::string> out;
  for (const std::string& a : addresses)
    out.push_back(url.substr(0, at) + "://" + a + ":" + url.substr(at + any.size()));
  return out;
}

std::vector<std::string> MachineAddresses() {
  std::vector<std::string> out, loopback;
  for (const QNetworkInterface& i : QNetworkInterface::allInterfaces()) {
    if (!(i.flags() & QNetworkInterface::IsUp) || !(i.flags() & QNetworkInterface::IsRunning)) continue;
    for (const QNetworkAddressEntry& e : i.addressEntries()) {
      const QHostAddress a = e.ip();
      if (a.protocol() != QAbstractSocket::IPv4Protocol) continue;
      (a.isLoopback() ? loopback : out).push_back(a.toString().toStdString());
    }
  }
  out.insert(out.end(), loopback.begin(), loopback.end());
  return out;
}

int NextWaitMs(int64_t due, int64_t longest) {
  // A `due` of 0 or less gives 1, and 700 with a `longest` of 500 gives 500. The inner max keeps
  // the upper bound from falling below 1, since std::clamp is undefined with crossed bounds.
  return static_cast<int>(std::clamp<int64_t>(due, 1, std::max<int64_t>(1, longest)));
}

void RunLive(web::WebView& view, int64_t intervalMs, const std::function<bool(int64_t elapsedMs)>& catchUp,
             const NewsHook& onNews, const DueHook& due) {
  QElapsedTimer clock;
  clock.start();
  // One timer for the step the run needs by itself, set again after every step, news or not.
  QTimer timer;
  timer.setSingleShot(true);
  const std::function<void()> step = [&] {
    // Taken before catching up, so the time handed to Publish is when the step began, not when its
    // work ended.
    const int64_t setMs = host::SystemMs();
    const bool going = catchUp(clock.elapsed());
    // Published before the end is checked, so browsers also get the run's last state.
    view.Publish(setMs);
    if (!going || Interrupted()) {
      QCoreApplication::quit();
      return;
    }
    // Starting a running timer restarts it, so a step caused by news replaces the pending wait
    // instead of adding a second one.
    timer.start(due ? NextWaitMs(due(), intervalMs) : static_cast<int>(intervalMs));
  };
  QObject::connect(&timer, &QTimer::timeout, step);
  // News steps at once, from the loop's own thread; one step queued whatever the rate of news.
  std::atomic<bool> queued{false};
  if (onNews) onNews(StepOnNews(timer, queued, step));
  timer.start(static_cast<int>(intervalMs));
  QCoreApplication::exec();
  // The wake refers to this function's timer, flag and step, so it is taken back before they are
  // destroyed.
  if (onNews) onNews(nullptr);
}

std::function<void()> StepOnNews(QObject& context, std::atomic<bool>& queued,
                                 const std::function<void()>& step) {
  return [&context, &queued, &step] {
    // Only the call that turns the flag from false to true queues a step; the others return, as
    // the queued step will cover their news.
    if (queued.exchange(true)) return;
    QMetaObject::invokeMethod(
        &context,
        [&queued, &step] {
          // Cleared before the step: news arriving while it runs queues another one. Cleared
          // afterwards, such news would wait for the timer.
          queued = false;
          step();
        },
        Qt::QueuedConnection);
  };
}

}  // namespace q42::app
