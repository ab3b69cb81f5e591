// Logging in to the browser view when the data folder has a users file: the
// login page in the viewer's language, the session cookie, logging out, what
// each role may do, and the audit record of every action a user makes. The
// server asks this before it serves anything but its style and script.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "journal/Audit.h"
#include "web/Auth.h"
#include "web/Users.h"

class QHttpServerRequest;

namespace q42::web {

// What a browser asks to do.
enum class Action {
  See,          // pages, state, snapshots, the live picture
  Key,          // a footer key or a click on a screen
  Acknowledge,  // an alarm
  Write,        // a key that changes machine values, a setting
};
// Whether `role` may do `action`: a viewer sees, an operator also presses keys
// and acknowledges, an engineer also writes.
bool Permitted(Role role, Action action);
// "see", "press keys", ..., for the refusal's message.
const char* ActionText(Action action);

struct LoginOptions {
  std::vector<User> users;
  AuthLimits limits;
  bool secure = false;  // served over HTTPS: the cookie says Secure
  // Takes each audited action; empty: none kept.
  std::function<void(journal::AuditRecord)> audit;
  // A line for the log: failed logins and locks, by name and address, never a password.
  std::function<void(const std::string&)> report;
};

// The parts of an HTTP request logging in looks at.
struct LoginRequest {
  bool post = false;
  QByteArray cookie;          // the Cookie header
  QByteArray contentType;     // of the body
  QByteArray acceptLanguage;  // picks the page's language when the address does not
  QString query;              // the address's query (lang=, next=)
  QByteArray body;
  std::string address;  // the browser's address
};

struct LoginAnswer {
  int status = 200;
  QByteArray type = "application/json";
  QByteArray body;
  std::vector<std::pair<QByteArray, QByteArray>> headers;
};

// Who made a request.
struct Caller {
  std::string session;  // the session's id (never shown)
  std::string user;
  Role role = Role::Viewer;
  std::string address;
};

constexpr size_t kMaxLoginBodyBytes = 4096;
constexpr const char* kSessionCookie = "q42session";

class Login {
 public:
  explicit Login(LoginOptions options);

  // The caller whose session the Cookie header names, its use noted; none when
  // there is no such session or it was idle too long.
  std::optional<Caller> Find(const QByteArray& cookie, const std::string& address, int64_t nowMs);
  // Whether session `id` is still open, without counting as a use.
  bool Open(const std::string& id, int64_t nowMs) const;
  // GET /login, POST /login, POST /logout.
  LoginAnswer Page(const LoginRequest& request, const QString& message = {}, int status = 200) const;
  LoginAnswer LogIn(const LoginRequest& request, int64_t nowMs);
  LoginAnswer LogOut(const LoginRequest& request, int64_t nowMs);
  // A record of `what` the caller did (`action`: key, acknowledge, write, ...).
  void Audit(const Caller& caller, const std::string& action, const std::string& what, int64_t nowMs) const;
  bool secure() const { return options_.secure; }

 private:
  LoginAnswer Failed(const LoginRequest& request, bool json, const std::string& name, int64_t nowMs);
  LoginAnswer Refused(const LoginRequest& request, bool json, const std::string& name, int64_t waitMs,
                      int64_t nowMs);
  std::string Cookie(const std::string& value, bool end) const;

  LoginOptions options_;
  Sessions sessions_;
  LoginGuard guard_;
};

// The parts of `request` logging in looks at.
LoginRequest RequestOf(const QHttpServerRequest& request);
// Whether `path` is served without a session: the login page's style and the favicon.
bool Public(const QString& path);

// The page's bar names the user and the role, with a key to log out, in place of the token's mode.
void ShowCaller(QByteArray& html, const Caller& caller);

// The session id in a Cookie header (64 hex digits), or empty.
std::string SessionOf(const QByteArray& cookie);

}  // namespace q42::web
