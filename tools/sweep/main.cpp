// sweep: fault injection across the scenario scripts. For every script a run
// without failures counts the platform operations; then for N = 1..count a
// run fails the N-th operation once, and must end with that failure reported
// and the control still answering. Runs go to worker processes, a batch at
// a time, so that a crash or a hang is counted and the sweep goes on.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/Commands.h"
#include "app/Script.h"
#include "tools/sweep/Sweep.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using q42::sweep::Judgement;
using q42::sweep::Outcome;
using q42::sweep::Verdict;

namespace {

struct Options {
  std::string scenarios = Q42_SWEEP_SCENARIOS;
  std::string project;
  std::vector<std::string> only;  // script names (without .scn)
  uint64_t every = 1;
  double maxSeconds = 0;
  unsigned jobs = 0;
  unsigned batch = 16;
  double runTimeout = 60;
  uint64_t single = 0;  // --run N: one run, in this process, told in full
  std::string json;
};

struct ScriptInfo {
  fs::path file;
  std::string name;
  q42::app::Script script;
  bool ownCopy = false;  // set-up changes the project: a copy per run
  bool swept = false;
  std::string skipped;  // why it was not swept
  Outcome baseline;
  double baselineSeconds = 0;
  uint64_t runs = 0;
  std::map<Verdict, uint64_t> verdicts;
};

struct Finding {
  std::string script;
  uint64_t n = 0;
  std::string kind;  // a verdict, "crash" or "hang"
  std::string detail;
};

struct Job {
  size_t script = 0;
  std::vector<uint64_t> ns;  // 0: the baseline run
};

struct Worker {
  pid_t pid = -1;
  int fd = -1;
  Job job;
  size_t done = 0;  // lines received
  std::string buffer;
  fs::path dir;
  Clock::time_point lastProgress;
  bool killed = false;
};

std::string ReadTail(const fs::path& file, size_t max) {
  std::ifstream in(file, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return text.size() > max ? "..." + text.substr(text.size() - max) : text;
}

std::string LineOf(const nlohmann::json& j) {
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

void WriteAll(int fd, const std::string& s) {
  size_t off = 0;
  while (off < s.size()) {
    ssize_t w = ::write(fd, s.data() + off, s.size() - off);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) ::_exit(3);
    off += static_cast<size_t>(w);
  }
}

// The project a run works on: a fresh copy when the script changes it.
fs::path ProjectFor(const ScriptInfo& s, const fs::path& shared, const fs::path& source, const fs::path& dir,
                    uint64_t n) {
  if (!s.ownCopy) return shared;
  const fs::path copy = dir / ("p" + std::to_string(n)) / source.filename();
  fs::create_directories(copy.parent_path());
  fs::copy(source, copy, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  return copy;
}

// A worker: runs its batch, one line per run, and never returns.
[[noreturn]] void WorkerMain(const ScriptInfo& s, const Job& job, int fd, const fs::path& dir,
                             const fs::path& shared, const fs::path& source) {
  // Whatever the runs print (Qt's warnings, sanitizer reports) goes to a file
  // the sweep shows when the worker dies.
  const int err = ::open((dir / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (err >= 0) {
    ::dup2(err, 2);
    ::close(err);
  }
  const int null = ::open("/dev/null", O_WRONLY);
  if (null >= 0) {
    ::dup2(null, 1);
    ::close(null);
  }
  // Snapshots and dumps with relative names land in the worker's folder.
  if (::chdir(dir.c_str()) != 0) ::_exit(3);
  for (uint64_t n : job.ns) {
    nlohmann::json line;
    try {
      const fs::path project = ProjectFor(s, shared, source, dir, n);
      Outcome o = q42::sweep::RunScript(s.script, project, n);
      if (n == 0) {
        line = q42::sweep::ToJson(o);
      } else {
        Judgement j = q42::sweep::Judge(s.baseline, o, n);
        line = {{"n", n}, {"verdict", static_cast<int>(j.verdict)}, {"detail", j.detail}};
      }
      if (s.ownCopy) fs::remove_all(project.parent_path());
    } catch (const std::exception& e) {
      // The sweep's own trouble (a copy failing), not the control's.
      line = {{"n", n}, {"error", e.what()}};
    }
    WriteAll(fd, LineOf(line));
  }
  ::close(fd);
  std::fflush(nullptr);
  ::_exit(0);
}

class Sweep {
 public:
  Sweep(Options o, fs::path project) : o_(std::move(o)), source_(std::move(project)) {}

  int Run();

 private:
  bool Collect();
  void Prepare();
  void RunJobs(std::deque<Job> queue, bool sweeping);
  void Start(Job job);
  void Poll();
  void Finish(Worker& w);
  void Received(Worker& w, const std::string& line);
  std::deque<Job> SweepJobs();
  int Report();

  double Elapsed() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }

  Options o_;
  fs::path source_;
  fs::path root_, shared_;
  std::vector<ScriptInfo> scripts_;
  std::vector<Worker> workers_;
  std::vector<Finding> findings_;
  uint64_t crashes_ = 0, hangs_ = 0, sweepErrors_ = 0, skippedRuns_ = 0, every_ = 1;
  Clock::time_point start_ = Clock::now();
  unsigned serial_ = 0;
};

bool Sweep::Collect() {
  std::error_code ec;
  std::vector<fs::path> files;
  for (fs::directory_iterator it(o_.scenarios, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file() && it->path().extension() == ".scn") files.push_back(it->path());
  }
  if (ec) {
    std::cerr << "sweep: cannot read " << o_.scenarios << ": " << ec.message() << '\n';
    return false;
  }
  std::sort(files.begin(), files.end());
  for (const fs::path& f : files) {
    const std::string name = f.stem().string();
    if (!o_.only.empty() && std::find(o_.only.begin(), o_.only.end(), name) == o_.only.end()) continue;
    ScriptInfo s;
    s.file = f;
    s.name = name;
    std::ifstream in(f, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    try {
      s.script = q42::app::ParseScript(text.str(), f.filename().string());
      s.ownCopy = q42::sweep::ChangesProject(s.script);
    } catch (const q42::app::ScriptError& e) {
      s.skipped = e.what();
    }
    scripts_.push_back(std::move(s));
  }
  if (scripts_.empty()) {
    std::cerr << "sweep: no scenario scripts in " << o_.scenarios << '\n';
    return false;
  }
  return true;
}

void Sweep::Prepare() {
  std::string pattern = (fs::temp_directory_path() / "q42-sweep-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a scratch folder");
  root_ = pattern;
  // Scripts that leave the project alone share one copy; nothing writes to it.
  shared_ = root_ / "shared" / source_.filename();
  fs::create_directories(shared_.parent_path());
  fs::copy(source_, shared_, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
}

void Sweep::Start(Job job) {
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
  Worker w;
  w.dir = root_ / ("w" + std::to_string(serial_++));
  fs::create_directories(w.dir);
  std::cout.flush();
  std::cerr.flush();
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::close(fds[0]);
    WorkerMain(scripts_[job.script], job, fds[1], w.dir, shared_, source_);
  }
  ::close(fds[1]);
  w.pid = pid;
  w.fd = fds[0];
  w.job = std::move(job);
  w.lastProgress = Clock::now();
  workers_.push_back(std::move(w));
}

void Sweep::Received(Worker& w, const std::string& line) {
  ScriptInfo& s = scripts_[w.job.script];
  const uint64_t n = w.job.ns.at(w.done++);
  nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
  if (j.is_discarded()) {
    ++sweepErrors_;
    findings_.push_back({s.name, n, "sweep error", "unreadable worker line"});
    return;
  }
  if (j.contains("error")) {
    ++sweepErrors_;
    findings_.push_back({s.name, n, "sweep error", j.at("error").get<std::string>()});
    return;
  }
  if (n == 0) {
    s.baseline = q42::sweep::OutcomeFromJson(j);
    s.baselineSeconds = std::chrono::duration<double>(Clock::now() - w.lastProgress).count();
    if (s.baseline.code == 2 || s.baseline.code == -1)
      s.skipped = "the run without failures stops: " + s.baseline.errors.substr(0, 300);
    else if (s.baseline.checks == 0)
      s.skipped = "no platform operations";
    else
      s.swept = true;
    return;
  }
  const auto v = static_cast<Verdict>(j.at("verdict").get<int>());
  ++s.runs;
  ++s.verdicts[v];
  if (q42::sweep::IsFinding(v)) findings_.push_back({s.name, n, VerdictName(v), j.at("detail").get<std::string>()});
}

void Sweep::Finish(Worker& w) {
  int status = 0;
  while (::waitpid(w.pid, &status, 0) < 0 && errno == EINTR) {
  }
  ::close(w.fd);
  const bool clean = WIFEXITED(status) && WEXITSTATUS(status) == 0 && w.done == w.job.ns.size();
  if (!clean && w.done < w.job.ns.size()) {
    ScriptInfo& s = scripts_[w.job.script];
    const uint64_t n = w.job.ns[w.done];
    std::string how = w.killed               ? "no answer within " + std::to_string(o_.runTimeout) + " s"
                      : WIFSIGNALED(status) ? std::string("signal ") + ::strsignal(WTERMSIG(status))
                                            : "exit status " + std::to_string(WEXITSTATUS(status));
    findings_.push_back({s.name, n, w.killed ? "hang" : "crash", how + "\n" + ReadTail(w.dir / "stderr.txt", 3000)});
    ++(w.killed ? hangs_ : crashes_);
    if (n == 0) s.skipped = "the run without failures " + std::string(w.killed ? "hangs" : "crashes");
    else ++s.runs;
    // The rest of the batch runs in a fresh worker.
    if (w.done + 1 < w.job.ns.size()) {
      Job rest{w.job.script, std::vector<uint64_t>(w.job.ns.begin() + static_cast<long>(w.done) + 1, w.job.ns.end())};
      requeue_.push_front(std::move(rest));
    }
  }
  std::error_code ec;
  fs::remove_all(w.dir, ec);
}

void Sweep::Poll() {
  std::vector<pollfd> fds;
  for (const Worker& w : workers_) fds.push_back({w.fd, POLLIN, 0});
  ::poll(fds.data(), fds.size(), 200);
  const auto now = Clock::now();
  for (size_t i = 0; i < workers_.size(); ++i) {
    Worker& w = workers_[i];
    if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
      char buf[65536];
      const ssize_t r = ::read(w.fd, buf, sizeof buf);
      if (r > 0) {
        w.buffer.append(buf, static_cast<size_t>(r));
        size_t eol;
        while ((eol = w.buffer.find('\n')) != std::string::npos) {
          Received(w, w.buffer.substr(0, eol));
          w.buffer.erase(0, eol + 1);
          w.lastProgress = now;
        }
        continue;
      }
      if (r == 0 || (r < 0 && errno != EINTR && errno != EAGAIN)) w.fd = -w.fd - 1;  // ended
    }
    if (w.fd >= 0 && !w.killed && std::chrono::duration<double>(now - w.lastProgress).count() > o_.runTimeout) {
      ::kill(w.pid, SIGKILL);
      w.killed = true;
    }
  }
  for (size_t i = 0; i < workers_.size();) {
    if (workers_[i].fd < 0) {
      workers_[i].fd = -workers_[i].fd - 1;
      Finish(workers_[i]);
      workers_.erase(workers_.begin() + static_cast<long>(i));
    } else {
      ++i;
    }
  }
}

}  // namespace
