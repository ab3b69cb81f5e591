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
  // A lower bound: a time budget can raise the step in SweepJobs, never lower it.
  uint64_t every = 1;
  // 0 means no time limit.
  double maxSeconds = 0;
  // 0 lets Jobs() choose by the number of cores.
  unsigned jobs = 0;
  unsigned batch = 16;
  // Measured from the worker's start or its last complete line, not over the whole batch.
  double runTimeout = 60;
  // 0 selects the whole sweep, so the baseline alone cannot be asked for this way.
  uint64_t single = 0;  // --run N: one run, in this process, told in full
  std::string json;
};

struct ScriptInfo {
  fs::path file;
  std::string name;
  q42::app::Script script;
  bool ownCopy = false;  // set-up changes the project: a copy per run
  // Set only by a baseline that ran through and made operations; SweepJobs and the sums in Report
  // pass over the others.
  bool swept = false;
  // Filled in by Collect for a script that does not parse, which also keeps it from getting a
  // baseline run.
  std::string skipped;  // why it was not swept
  Outcome baseline;
  double baselineSeconds = 0;
  // Counts crashed and hung runs too. These have no verdict, so the verdicts may add up to less
  // than this.
  uint64_t runs = 0;
  std::map<Verdict, uint64_t> verdicts;
};

struct Finding {
  std::string script;
  // 0 when the baseline run itself is concerned.
  uint64_t n = 0;
  std::string kind;  // a verdict, "crash" or "hang"
  std::string detail;
};

// The work of one worker process. The script is an index into the sweep's list, which must not be
// reordered once jobs exist.
struct Job {
  size_t script = 0;
  std::vector<uint64_t> ns;  // 0: the baseline run
};

struct Worker {
  pid_t pid = -1;
  // The read end of the worker's pipe. Poll stores it as -fd - 1 once the pipe has ended, until
  // Finish gets it back.
  int fd = -1;
  Job job;
  // Also the index in job.ns of the run now in progress, which is how Finish knows the run that
  // crashed.
  size_t done = 0;  // lines received
  std::string buffer;
  fs::path dir;
  Clock::time_point lastProgress;
  bool killed = false;
};

// A file that cannot be opened gives an empty text. The end is kept, because the last output
// before a crash tells the most.
std::string ReadTail(const fs::path& file, size_t max) {
  std::ifstream in(file, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return text.size() > max ? "..." + text.substr(text.size() - max) : text;
}

// Line breaks inside strings are escaped by the dump, so the final one alone marks the end of a
// record. Bytes that are not valid UTF-8 are replaced; by default the dump would throw on them.
std::string LineOf(const nlohmann::json& j) {
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

// A pipe may take only part of the data, so the rest is written in further rounds. On a real error
// the result cannot be delivered and the worker ends at once with status 3.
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
  // The copy gets a parent folder of its own, such as p7 for run 7, and keeps the project's folder
  // name. WorkerMain deletes that parent after the run.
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
  // If the file cannot be opened, the worker keeps the inherited standard error.
  if (err >= 0) {
    ::dup2(err, 2);
    ::close(err);
  }
  // Standard output is shared with the sweep, whose table must not be mixed with what a script
  // prints.
  const int null = ::open("/dev/null", O_WRONLY);
  if (null >= 0) {
    ::dup2(null, 1);
    ::close(null);
  }
  // Snapshots and dumps with relative names land in the worker's folder.
  if (::chdir(dir.c_str()) != 0) ::_exit(3);
  // Received matches lines to runs by position alone, so each run has to write exactly one line,
  // in this order, even when it fails.
  for (uint64_t n : job.ns) {
    nlohmann::json line;
    try {
      const fs::path project = ProjectFor(s, shared, source, dir, n);
      // Started after the project is copied, so the estimate in SweepJobs covers the run and not
      // the copying.
      const auto began = Clock::now();
      Outcome o = q42::sweep::RunScript(s.script, project, n);
      if (n == 0) {
        line = q42::sweep::ToJson(o);
        line["seconds"] = std::chrono::duration<double>(Clock::now() - began).count();
      } else {
        // The baseline is the one the sweep held when it forked this worker, so it must have been
        // received before any run with a failure starts.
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
  // _exit skips the exit handlers and static destructors inherited from the sweep, so stdio has to
  // be flushed by hand.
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
  void RunJobs(bool sweeping);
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
  // Filled by Collect and not resized afterwards; jobs refer to it by index.
  std::vector<ScriptInfo> scripts_;
  std::vector<Worker> workers_;
  std::vector<Finding> findings_;
  uint64_t crashes_ = 0, hangs_ = 0, sweepErrors_ = 0, skippedRuns_ = 0, every_ = 1;
  // Runs from construction, so copying the project and the baseline runs use up part of the time
  // budget.
  Clock::time_point start_ = Clock::now();
  // Gives each worker a folder name of its own, also when it takes over the rest of a broken
  // batch.
  unsigned serial_ = 0;
  std::deque<Job> queue_;
};

bool Sweep::Collect() {
  std::error_code ec;
  std::vector<fs::path> files;
  // Subfolders are not searched. The error code ends the loop instead of an exception, and the
  // check below tells a failure from the normal end.
  for (fs::directory_iterator it(o_.scenarios, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file() && it->path().extension() == ".scn") files.push_back(it->path());
  }
  if (ec) {
    std::cerr << "sweep: cannot read " << o_.scenarios << ": " << ec.message() << '\n';
    return false;
  }
  // Directory order is unspecified; sorting makes the table and the job order repeatable.
  std::sort(files.begin(), files.end());
  for (const fs::path& f : files) {
    const std::string name = f.stem().string();
    // An empty list selects every script.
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
      // A script that does not parse is kept and listed as skipped, so one bad file does not stop
      // the sweep.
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
  // mkdtemp replaces the X's in place, so it needs a writable string, which then holds the real
  // path.
  std::string pattern = (fs::temp_directory_path() / "q42-sweep-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a scratch folder");
  root_ = pattern;
  // Scripts that leave the project alone share one copy; nothing writes to it.
  shared_ = root_ / "shared" / source_.filename();
  fs::create_directories(shared_.parent_path());
  fs::copy(source_, shared_, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
}

void Sweep::Start(Job job) {
  // The worker writes to fds[1] and the sweep reads from fds[0]. Each side closes the end it does
  // not use; if the sweep kept its write end open, it would never see the pipe end when the worker
  // exits.
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
  Worker w;
  w.dir = root_ / ("w" + std::to_string(serial_++));
  fs::create_directories(w.dir);
  // Text still buffered at the fork would exist in both processes and could be printed twice.
  std::cout.flush();
  std::cerr.flush();
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::close(fds[0]);
    // The child works on the memory as it was at the fork, baseline included. WorkerMain does not
    // return, so the child never gets to the code below.
    WorkerMain(scripts_[job.script], job, fds[1], w.dir, shared_, source_);
  }
  ::close(fds[1]);
  w.pid = pid;
  w.fd = fds[0];
  w.job = std::move(job);
  // The timeout of the first run counts from here.
  w.lastProgress = Clock::now();
  workers_.push_back(std::move(w));
}

void Sweep::Received(Worker& w, const std::string& line) {
  ScriptInfo& s = scripts_[w.job.script];
  // Advances for every line, unreadable ones and errors too, or all later lines would be credited
  // to the wrong run. A line beyond the end of the batch makes at() throw.
  const uint64_t n = w.job.ns.at(w.done++);
  // Parses without exceptions; a broken line comes back as a discarded value.
  nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
  if (j.is_discarded()) {
    ++sweepErrors_;
    findings_.push_back({s.name, n, "sweep error", "unreadable worker line"});
    return;
  }
  // Not to be confused with the key "errors", which a normal baseline line carries.
  if (j.contains("error")) {
    ++sweepErrors_;
    findings_.push_back({s.name, n, "sweep error", j.at("error").get<std::string>()});
    return;
  }
  if (n == 0) {
    // Run twice: the second run's time, without a worker's first-run costs, is the estimate.
    s.baselineSeconds = j.at("seconds").get<double>();
    // done is already 1 after the first line and 2 after the second, so the second baseline leaves
    // only its time behind.
    if (w.done > 1) return;
    s.baseline = q42::sweep::OutcomeFromJson(j);
    // A script that stops without any injected failure gives nothing to compare with, so it is
    // skipped and not swept.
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
  if (q42::sweep::IsFinding(v))
    findings_.push_back({s.name, n, VerdictName(v), j.at("detail").get<std::string>()});
}

void Sweep::Finish(Worker& w) {
  int status = 0;
  // Repeated when a signal interrupts the wait. The worker has to be collected, or it would stay
  // behind as a zombie and its status would be unknown.
  while (::waitpid(w.pid, &status, 0) < 0 && errno == EINTR) {
  }
  ::close(w.fd);
  const bool clean = WIFEXITED(status) && WEXITSTATUS(status) == 0 && w.done == w.job.ns.size();
  // A worker that delivered every line is not reported, whatever its exit status.
  if (!clean && w.done < w.job.ns.size()) {
    ScriptInfo& s = scripts_[w.job.script];
    const uint64_t n = w.job.ns[w.done];
    // The kill flag is asked first, because a worker stopped for its timeout also shows up as
    // ended by a signal.
    std::string how = w.killed              ? "no answer within " + std::to_string(o_.runTimeout) + " s"
                      : WIFSIGNALED(status) ? std::string("signal ") + ::strsignal(WTERMSIG(status))
                                            : "exit status " + std::to_string(WEXITSTATUS(status));
    findings_.push_back(
        {s.name, n, w.killed ? "hang" : "crash", how + "\n" + ReadTail(w.dir / "stderr.txt", 3000)});
    ++(w.killed ? hangs_ : crashes_);
    // Also covers a crash in the second baseline run, after the first has already marked the
    // script as swept.
    if (n == 0) {
      s.swept = false;
      s.skipped = "the run without failures " + std::string(w.killed ? "hangs" : "crashes");
    } else {
      ++s.runs;
    }
    // The rest of the batch runs in a fresh worker; a baseline is not tried again.
    if (n != 0 && w.done + 1 < w.job.ns.size()) {
      // Starts behind the run that broke: with runs 1 to 16 and done = 3, run 4 is the finding and
      // the new job holds 5 to 16. Trying run 4 again would break the new worker as well.
      Job rest{w.job.script,
               std::vector<uint64_t>(w.job.ns.begin() + static_cast<long>(w.done) + 1, w.job.ns.end())};
      // Put in front, so the batch goes on at its place in the interleaved order and is counted as
      // left out if the deadline comes first.
      queue_.push_front(std::move(rest));
    }
  }
  std::error_code ec;
  fs::remove_all(w.dir, ec);
}

void Sweep::Poll() {
  // Built in the order of workers_, so fds[i] belongs to workers_[i] as long as none is erased.
  // The wait ends after 200 ms at the latest, so the timeout check below also runs when no worker
  // sends anything.
  std::vector<pollfd> fds;
  for (const Worker& w : workers_) fds.push_back({w.fd, POLLIN, 0});
  ::poll(fds.data(), fds.size(), 200);
  const auto now = Clock::now();
  for (size_t i = 0; i < workers_.size(); ++i) {
    Worker& w = workers_[i];
    // A hang-up may come with data still in the pipe, so it is read like any other input; only a
    // read of 0 bytes means the end.
    if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
      char buf[65536];
      const ssize_t r = ::read(w.fd, buf, sizeof buf);
      if (r > 0) {
        w.buffer.append(buf, static_cast<size_t>(r));
        size_t eol;
        // One read may bring several lines or part of one; an unfinished line waits in the buffer
        // for the next round.
        while ((eol = w.buffer.find('\n')) != std::string::npos) {
          Received(w, w.buffer.substr(0, eol));
          w.buffer.erase(0, eol + 1);
          w.lastProgress = now;
        }
        continue;
      }
      // Marks the end with a negative number that can be turned back: 5 becomes -6, and -(-6) - 1
      // is 5 again. Plain negation would not work for 0.
      if (r == 0 || (r < 0 && errno != EINTR && errno != EAGAIN)) w.fd = -w.fd - 1;  // ended
    }
    // Skips workers whose pipe has ended and those already killed, so the signal is sent once. The
    // killed worker is finished when its pipe ends.
    if (w.fd >= 0 && !w.killed &&
        std::chrono::duration<double>(now - w.lastProgress).count() > o_.runTimeout) {
      ::kill(w.pid, SIGKILL);
      w.killed = true;
    }
  }
  // A second pass, since erasing during the first would shift the workers against fds. After an
  // erase the next worker sits at i, so i does not move on.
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

namespace {

// 11, 12 and 13 take "th" in every hundred, so they are tested before the last digit: 21 gives
// "21st", 111 gives "111th".
std::string Every(uint64_t k) {
  if (k == 1) return "every operation";
  const char* suffix = (k % 100 >= 11 && k % 100 <= 13) ? "th"
                       : k % 10 == 1                    ? "st"
                       : k % 10 == 2                    ? "nd"
                       : k % 10 == 3                    ? "rd"
                                                        : "th";
  return "every " + std::to_string(k) + suffix + " operation";
}

unsigned Jobs(unsigned asked) {
  if (asked > 0) return asked;
  // May be 0 when the number of cores is unknown.
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? n : 2;
}

void Sweep::RunJobs(bool sweeping) {
  const unsigned jobs = Jobs(o_.jobs);
  // Both must be empty: a worker that breaks can put the rest of its batch back into the queue
  // while it is being finished.
  while (!queue_.empty() || !workers_.empty()) {
    // Applies to the sweep alone, as the baselines are needed in full. Jobs still queued are
    // dropped and counted; workers already started finish their batch.
    if (sweeping && o_.maxSeconds > 0 && Elapsed() > o_.maxSeconds) {
      for (const Job& j : queue_) skippedRuns_ += j.ns.size();
      queue_.clear();
    }
    while (!queue_.empty() && workers_.size() < jobs) {
      Job j = std::move(queue_.front());
      queue_.pop_front();
      Start(std::move(j));
    }
    if (!workers_.empty()) Poll();
  }
}

// Needs all baselines, as their operation counts and times decide how many runs there are.
std::deque<Job> Sweep::SweepJobs() {
  // Sample every K-th operation; with a time budget, K grows until the
  // estimated sweep fits, so that the sample stays even across scripts.
  every_ = std::max<uint64_t>(o_.every, 1);
  if (o_.maxSeconds > 0) {
    double work = 0;
    for (const ScriptInfo& s : scripts_)
      if (s.swept) work += static_cast<double>(s.baseline.checks) * s.baselineSeconds;
    // Plans with 80 % of the time that is left, and with no less than 0.8 s, so the division below
    // stays valid. With 600 operations of 0.5 s each, 62.5 s left and 2 workers, 300 / (50 * 2)
    // makes every_ 3.
    const double left = std::max(o_.maxSeconds - Elapsed(), 1.0) * 0.8;
    const auto needed = static_cast<uint64_t>(std::ceil(work / (left * Jobs(o_.jobs))));
    every_ = std::max(every_, needed);
  }
  // A batch with its relative position within its script, from 0 up to but not including 1. The
  // stable sort by this position keeps the order of the scripts among equals, so the first batch
  // of each script comes before any later one.
  struct Keyed {
    double at;
    Job job;
  };
  std::vector<Keyed> keyed;
  for (size_t i = 0; i < scripts_.size(); ++i) {
    const ScriptInfo& s = scripts_[i];
    if (!s.swept) continue;
    std::vector<uint64_t> ns;
    // Always begins with operation 1: 10 operations and a step of 4 give 1, 5 and 9.
    for (uint64_t n = 1; n <= s.baseline.checks; n += every_) ns.push_back(n);
    for (size_t b = 0; b < ns.size(); b += o_.batch) {
      Job j{i, std::vector<uint64_t>(ns.begin() + static_cast<long>(b),
                                     ns.begin() + static_cast<long>(std::min(ns.size(), b + o_.batch)))};
      // 40 runs in batches of 16 start at 0, 16 and 32, which gives the keys 0, 0.4 and 0.8.
      keyed.push_back({static_cast<double>(b) / static_cast<double>(ns.size()), std::move(j)});
    }
  }
  // Interleaved, so that a deadline cuts every script at the same depth.
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) { return a.at < b.at; });
  std::deque<Job> out;
  for (Keyed& k : keyed) out.push_back(std::move(k.job));
  return out;
}

int Sweep::Report() {
  uint64_t operations = 0, runs = 0, swept = 0;
  std::map<Verdict, uint64_t> totals;
  std::cout << "script                                   operations   runs  reported  message  swallowed  "
               "findings\n";
  for (const ScriptInfo& s : scripts_) {
    // Skipped scripts show their reason and stay out of all sums.
    if (!s.swept) {
      std::cout << "  " << s.name << ": skipped: " << s.skipped << '\n';
      continue;
    }
    ++swept;
    operations += s.baseline.checks;
    runs += s.runs;
    uint64_t findings = 0;
    for (const auto& [v, count] : s.verdicts) {
      totals[v] += count;
      // Verdicts alone: crashes, hangs and sweep errors of the script are not in this column, but
      // appear in the list below the table.
      if (q42::sweep::IsFinding(v)) findings += count;
    }
    auto at = [&](Verdict v) {
      auto it = s.verdicts.find(v);
      return it == s.verdicts.end() ? uint64_t{0} : it->second;
    };
    char line[256];
    std::snprintf(line, sizeof line, "  %-38s %10llu %6llu %9llu %8llu %10llu %9llu\n", s.name.c_str(),
                  static_cast<unsigned long long>(s.baseline.checks), static_cast<unsigned long long>(s.runs),
                  static_cast<unsigned long long>(at(Verdict::Reported)),
                  static_cast<unsigned long long>(at(Verdict::MessageBox)),
                  static_cast<unsigned long long>(at(Verdict::Swallowed)),
                  static_cast<unsigned long long>(findings));
    std::cout << line;
  }
  size_t shown = 0;
  for (const Finding& f : findings_) {
    // The list stops after 40 entries; the totals still cover all of them.
    if (++shown > 40) {
      std::cout << "... and " << findings_.size() - 40 << " more findings\n";
      break;
    }
    std::string detail = f.detail.substr(0, 1500);
    std::cout << "FINDING " << f.script << " N=" << f.n << ": " << f.kind << ": " << detail << '\n';
  }
  auto total = [&](Verdict v) { return totals.count(v) ? totals[v] : uint64_t{0}; };
  const uint64_t unreported = total(Verdict::Unreported), escapes = total(Verdict::Escaped),
                 silent = total(Verdict::NotAnswering);
  std::cout << "sweep: " << swept << " scripts (" << scripts_.size() - swept << " skipped), " << operations
            << " operations counted, " << runs << " runs (" << Every(every_) << "), " << crashes_
            << " crashes, " << hangs_ << " hangs, " << escapes << " escapes, " << unreported
            << " unreported failures, " << silent << " not answering; reported " << total(Verdict::Reported)
            << ", message box " << total(Verdict::MessageBox) << ", swallowed " << total(Verdict::Swallowed)
            << ", not reached " << total(Verdict::NotReached);
  if (skippedRuns_) std::cout << "; " << skippedRuns_ << " runs left out at the deadline";
  if (sweepErrors_) std::cout << "; " << sweepErrors_ << " sweep errors";
  std::cout << "; " << static_cast<int>(Elapsed()) << " s on " << Jobs(o_.jobs) << " workers\n";

  if (!o_.json.empty()) {
    nlohmann::json j = {{"scripts", swept},
                        {"skipped", scripts_.size() - swept},
                        {"operations", operations},
                        {"runs", runs},
                        {"every", every_},
                        {"crashes", crashes_},
                        {"hangs", hangs_},
                        {"escapes", escapes},
                        {"unreported", unreported},
                        {"notAnswering", silent},
                        {"reported", total(Verdict::Reported)},
                        {"messageBox", total(Verdict::MessageBox)},
                        {"swallowed", total(Verdict::Swallowed)},
                        {"notReached", total(Verdict::NotReached)},
                        {"leftOut", skippedRuns_},
                        {"seconds", Elapsed()},
                        {"workers", Jobs(o_.jobs)}};
    std::ofstream(o_.json) << j.dump(2) << '\n';
  }
  // Skipped scripts, runs never reached and runs left out at the deadline do not make the sweep
  // fail.
  const bool bad = crashes_ || hangs_ || escapes || unreported || silent || sweepErrors_;
  return bad ? 1 : 0;
}

int Sweep::Run() {
  if (!Collect()) return 2;
  Prepare();
  // The two zeros make one worker run the baseline twice, so the second run finds the process
  // warmed up and gives a fair time.
  for (size_t i = 0; i < scripts_.size(); ++i)
    if (scripts_[i].skipped.empty()) queue_.push_back({i, {0, 0}});
  // Returns only when every baseline has ended. SweepJobs counts on that, and so do the workers,
  // which take their baseline from memory at the fork.
  RunJobs(false);
  queue_ = SweepJobs();
  RunJobs(true);
  const int code = Report();
  std::error_code ec;
  // Failing to clean up is ignored, so it cannot change the exit code.
  fs::remove_all(root_, ec);
  return code;
}

// --run N: the baseline and run N in this process, told in full.
int RunOne(const Options& o, const fs::path& project) {
  if (o.only.size() != 1) {
    std::cerr << "sweep: --run needs exactly one --script\n";
    return 2;
  }
  const fs::path file = fs::path(o.scenarios) / (o.only[0] + ".scn");
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  q42::app::Script script = q42::app::ParseScript(text.str(), file.filename().string());
  std::string pattern = (fs::temp_directory_path() / "q42-sweep-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return 2;
  const fs::path root = pattern;
  // Both runs get a copy of their own whether or not the script changes the project, so the second
  // never sees traces of the first.
  auto copy = [&](const char* name) {
    const fs::path p = root / name / project.filename();
    fs::create_directories(p.parent_path());
    fs::copy(project, p, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    return p;
  };
  // Runs without a worker, so output goes straight to the terminal and a crash ends the tool
  // itself.
  const Outcome baseline = q42::sweep::RunScript(script, copy("baseline"), 0);
  const Outcome run = q42::sweep::RunScript(script, copy("run"), o.single);
  const Judgement j = q42::sweep::Judge(baseline, run, o.single);
  std::cout << "without failure: " << LineOf(q42::sweep::ToJson(baseline)) << "failing operation " << o.single
            << ": " << LineOf(q42::sweep::ToJson(run)) << "verdict: " << VerdictName(j.verdict) << ": "
            << j.detail << '\n';
  std::error_code ec;
  fs::remove_all(root, ec);
  return q42::sweep::IsFinding(j.verdict) ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  CLI::App app{
      "Fault-injection sweep over the scenario scripts: every platform operation of every script "
      "fails once, in a run of its own; each failure must be reported and the control must still "
      "answer afterwards."};
  app.add_option("--scenarios", o.scenarios, "Folder of the scenario scripts (*.scn; bad/ is not searched)")
      ->capture_default_str();
  app.add_option("--project", o.project, "The HMI project (default: as `mainpicture script`)");
  app.add_option("--script", o.only, "Sweep only these scripts (name without .scn); repeatable");
  app.add_option("--every", o.every, "Fail only every K-th operation (1, 1+K, 1+2K, ...)")
      ->check(CLI::PositiveNumber);
  app.add_option("--max-seconds", o.maxSeconds,
                 "Time budget: K grows until the sample fits, and no run starts after it");
  app.add_option("--jobs", o.jobs, "Worker processes at a time (default: one per core)");
  app.add_option("--batch", o.batch, "Runs per worker process")
      ->check(CLI::PositiveNumber)
      ->capture_default_str();
  app.add_option("--run-timeout", o.runTimeout, "Seconds a run may take before it counts as a hang")
      ->capture_default_str();
  app.add_option("--run", o.single, "Only run N of the one --script, in this process, told in full");
  app.add_option("--json", o.json, "Write the figures to this file");
  CLI11_PARSE(app, argc, argv);

  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // The platform variable set just before keeps a value from the caller's environment, as setenv
  // is told not to overwrite.
  const fs::path project = o.project.empty() ? q42::app::DefaultProject() : fs::path(o.project);
  std::error_code ec;
  if (project.empty() || !fs::is_directory(project, ec)) {
    std::cerr << "sweep: no project folder " << project << '\n';
    return 2;
  }
  try {
    // The path must be absolute, because each worker changes into its own folder. canonical also
    // removes a trailing slash, with which filename() would be empty and the copies would lose
    // their folder name.
    if (o.single > 0) return RunOne(o, fs::canonical(project));
    Sweep sweep(o, fs::canonical(project));
    return sweep.Run();
  } catch (const std::exception& e) {
    std::cerr << "sweep: " << e.what() << '\n';
    // 2 stands for a sweep that could not be carried out, 1 for one that has findings.
    return 2;
  }
}
