/*
 * Turns login and logout requests into complete answers, for HTML forms and JSON clients alike.
 * LogIn parses the body, asks the guard whether a try is allowed yet, checks the password, and
 * then either opens a session and sets its cookie or goes through Failed or Refused. Later
 * requests come back through Find, which maps the cookie to a Caller, and Permitted decides what
 * that caller's role may do. Sessions and failure counts live in the Login object, so they end
 * with it.
 */
#include "web/Login.h"

#include <QHttpServerRequest>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>
#include <algorithm>

#include "web/Assets.h"

namespace q42::web {

namespace {

// The rows of kTexts fill these fields by position, so a new field needs its text at the same
// place in each row. The first row is the fallback language.
struct LoginTexts {
  const char* lang;
  const char* dir;
  const char* title;
  const char* user;
  const char* password;
  const char* button;
  const char* wrong;   // the one answer for an unknown name and a wrong password
  const char* wait;    // %1: seconds
  const char* locked;  // %1: minutes
  const char* ended;
};

// clang-format off
const LoginTexts kTexts[] = {
    {"en", "ltr", "Log in", "User name", "Password", "Log in", "Wrong user name or password.",
     "Too many failed logins: try again in %1 s.", "Too many failed logins: locked, try again in %1 min.",
     "You are logged out."},
    {"de", "ltr", "Anmelden", "Benutzername", "Passwort", "Anmelden", "Benutzername oder Passwort falsch.",
     "Zu viele Fehlversuche: erneut in %1 s.", "Zu viele Fehlversuche: gesperrt, erneut in %1 min.",
     "Sie sind abgemeldet."},
    {"ar", "rtl", "تسجيل الدخول", "اسم المستخدم", "كلمة المرور", "دخول", "اسم المستخدم أو كلمة المرور غير صحيحة.",
     "محاولات فاشلة كثيرة: حاول مرة أخرى بعد %1 ثانية.", "محاولات فاشلة كثيرة: مقفل، حاول مرة أخرى بعد %1 دقيقة.",
     "تم تسجيل خروجك."},
};
// clang-format on

// The language the address asks for (lang=), else the first of the browser's that there is, else English.
const LoginTexts& TextsFor(const LoginRequest& r) {
  const QString asked = QUrlQuery(r.query).queryItemValue("lang");
  for (const LoginTexts& t : kTexts)
    if (asked == t.lang) return t;
  // The browser's languages are taken in the order listed and their q weights are not read.
  // "fr-FR,de;q=0.8" finds no "fr" row and gives German.
  for (const QByteArray& part : r.acceptLanguage.split(',')) {
    const QByteArray code = part.trimmed().left(2).toLower();
    for (const LoginTexts& t : kTexts)
      if (code == t.lang) return t;
  }
  return kTexts[0];
}

// Where to go once logged in: a path of this server only, never another site.
QString NextOf(const QString& next) {
  // Browsers read "//host" as another server and may treat a backslash as a slash, so both fall
  // back to "/". An empty value does too, as it does not start with a slash.
  if (!next.startsWith('/') || next.startsWith("//") || next.contains('\\') || next.size() > 512) return "/";
  for (QChar c : next)
    if (c.unicode() < 0x20) return "/";
  return next;
}

// `ok` stays false until both fields are found, and LogIn then answers 400 without counting a
// failure. `next` is read from forms only; a JSON client gets no redirect.
struct Credentials {
  bool json = false;
  bool ok = false;
  std::string user, password;
  QString next = "/";
};

// `user` and `password` from a form or a JSON object.
Credentials Parse(const LoginRequest& r) {
  Credentials c;
  c.json = r.contentType.startsWith("application/json");
  if (r.body.size() > static_cast<qsizetype>(kMaxLoginBodyBytes)) return c;
  if (c.json) {
    const QJsonDocument doc = QJsonDocument::fromJson(r.body);
    const QJsonObject o = doc.object();
    if (!doc.isObject() || !o.value("user").isString() || !o.value("password").isString()) return c;
    c.user = o.value("user").toString().toStdString();
    c.password = o.value("password").toString().toStdString();
  } else {
    // A form's spaces come as '+'.
    QByteArray body = r.body;
    // This must come before percent-decoding, so that an escaped plus survives: "a+b%2Bc" becomes
    // "a b+c".
    body.replace('+', "%20");
    const QUrlQuery form(QString::fromUtf8(body));
    if (!form.hasQueryItem("user") || !form.hasQueryItem("password")) return c;
    c.user = form.queryItemValue("user", QUrl::FullyDecoded).toStdString();
    c.password = form.queryItemValue("password", QUrl::FullyDecoded).toStdString();
    // The hidden field comes back from the browser, so it is checked again here although Page
    // checked it when writing it.
    c.next = NextOf(form.queryItemValue("next", QUrl::FullyDecoded));
  }
  c.ok = true;
  return c;
}

// The name as the log and the trail may show it: a name that is none is not repeated.
std::string Shown(const std::string& name) {
  // LogIn also uses this result as the guard's key, so all invalid names share one failure count.
  return NameError(name).empty() ? name : std::string("(no valid name)");
}

}  // namespace

bool Permitted(Role role, Action action) {
  // There is no default case, so compilers can warn when a new Action is left out. A value outside
  // the enum is refused.
  switch (action) {
    case Action::See: return true;
    case Action::Key:
    case Action::Acknowledge: return role == Role::Operator || role == Role::Engineer;
    case Action::Write: return role == Role::Engineer;
  }
  return false;
}

const char* ActionText(Action action) {
  switch (action) {
    case Action::See: return "see the view";
    case Action::Key: return "press keys";
    case Action::Acknowledge: return "acknowledge alarms";
    case Action::Write: return "change machine values";
  }
  return "do that";
}

LoginRequest RequestOf(const QHttpServerRequest& request) {
  LoginRequest r;
  r.post = request.method() == QHttpServerRequest::Method::Post;
  r.cookie = request.value("cookie");
  // Lower case here because Parse and LogOut compare the type case-sensitively.
  r.contentType = request.value("content-type").toLower();
  r.acceptLanguage = request.value("accept-language");
  r.query = request.url().query();
  r.body = request.body();
  const QHostAddress from = request.remoteAddress();
  bool v4 = false;
  const quint32 ip = from.toIPv4Address(&v4);
  // An IPv4 client seen through an IPv6 socket is written in its plain IPv4 form, so its failures
  // count under one address whichever way it connects.
  r.address = (v4 ? QHostAddress(ip) : from).toString().toStdString();
  return r;
}

bool Public(const QString& path) {
  return path == "/style.css" || path == "/favicon.ico";
}

void ShowCaller(QByteArray& html, const Caller& caller) {
  // Both arguments are filled in a single pass, so a "%2" within the user name is not replaced by
  // the role.
  const QString who = QString("%1 (%2)").arg(QString::fromStdString(caller.user), RoleName(caller.role));
  const QByteArray ack = Permitted(caller.role, Action::Acknowledge) ? "1" : "0";
  // The span must match the page's HTML character for character; otherwise nothing is replaced and
  // the page shows neither user nor logout button.
  html.replace("<span id=\"mode\"></span>",
               "<span id=\"mode\" data-user=\"1\" data-ack=\"" + ack + "\">" + who.toHtmlEscaped().toUtf8() +
                   "</span><button id=\"logout\" type=\"button\">Log out</button>");
}

std::string SessionOf(const QByteArray& cookie) {
  for (const QByteArray& part : cookie.split(';')) {
    const QByteArray item = part.trimmed();
    // The '=' is part of the comparison, so a cookie whose name merely begins the same way is
    // passed over. The first cookie of this name decides, even when its value is malformed.
    const QByteArray name = QByteArray(kSessionCookie) + '=';
    if (!item.startsWith(name)) continue;
    const QByteArray id = item.mid(name.size());
    const bool hex = id.size() == 64 && std::all_of(id.begin(), id.end(), [](char c) {
                       return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
                     });
    return hex ? id.toStdString() : std::string();
  }
  return {};
}

// The limits are read from options_, since `options` has been moved from by then. This relies on
// options_ being declared before sessions_ and guard_.
Login::Login(LoginOptions options)
    : options_(std::move(options)), sessions_(options_.limits), guard_(options_.limits) {}

std::optional<Caller> Login::Find(const QByteArray& cookie, const std::string& address, int64_t nowMs) {
  const std::string id = SessionOf(cookie);
  if (id.empty()) return std::nullopt;
  const auto session = sessions_.Find(id, nowMs);
  if (!session) return std::nullopt;
  // The address is that of the present request, not the one the session was opened from.
  return Caller{id, session->user, session->role, address};
}

bool Login::Open(const std::string& id, int64_t nowMs) const {
  return sessions_.Alive(id, nowMs);
}

// HttpOnly keeps the id from page scripts, and SameSite=Strict keeps browsers from sending it with
// requests from other sites. To end the cookie, name and path must be the same as when it was set;
// Max-Age=0 then makes the browser drop it.
std::string Login::Cookie(const std::string& value, bool end) const {
  std::string c = std::string(kSessionCookie) + "=" + value + "; HttpOnly; SameSite=Strict; Path=/";
  if (end) c += "; Max-Age=0";
  if (options_.secure) c += "; Secure";
  return c;
}

LoginAnswer Login::Page(const LoginRequest& r, const QString& message, int status) const {
  const LoginTexts& t = TextsFor(r);
  const Asset* a = FindAsset("login.html");
  QByteArray html(a->text.data(), static_cast<qsizetype>(a->text.size()));
  const auto put = [&html](const char* name, const QString& text) {
    html.replace(name, text.toHtmlEscaped().toUtf8());
  };
  put("{{LANG}}", t.lang);
  put("{{DIR}}", t.dir);
  put("{{TITLE}}", QString::fromUtf8(t.title));
  put("{{USER}}", QString::fromUtf8(t.user));
  put("{{PASSWORD}}", QString::fromUtf8(t.password));
  put("{{BUTTON}}", QString::fromUtf8(t.button));
  // The logged-out text shows only when there is no other message, so an error after logging out
  // is not hidden by an "out" left in the address.
  const bool out = message.isEmpty() && QUrlQuery(r.query).hasQueryItem("out");
  put("{{MESSAGE}}", out ? QString::fromUtf8(t.ended) : message);
  // Filled last, so placeholder text inside the requested path is not itself replaced.
  put("{{NEXT}}", NextOf(QUrlQuery(r.query).queryItemValue("next", QUrl::FullyDecoded)));
  // The policy allows styles from this server and forms sent to it, but no script, so the login
  // page has to work without any.
  return {status,
          "text/html; charset=utf-8",
          html,
          {{"Content-Security-Policy",
            "default-src 'none'; style-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action "
            "'self'"},
           {"Referrer-Policy", "same-origin"}}};
}

LoginAnswer Login::LogIn(const LoginRequest& r, int64_t nowMs) {
  const Credentials c = Parse(r);
  if (!c.ok) {
    return {
        400,
        "application/json",
        R"({"error":"expected the form fields or the JSON strings \"user\" and \"password\", at most 4 KiB"})",
        {}};
  }
  const std::string name = Shown(c.user);
  // A try during the wait is not looked at: guessing goes no faster for trying more often.
  if (const int64_t wait = guard_.WaitMs(name, r.address, nowMs); wait > 0)
    return Refused(r, c.json, name, wait, nowMs);
  const User* user = nullptr;
  for (const User& u : options_.users)
    if (u.name == c.user) user = &u;
  // An unknown name costs a hash check too, so its answer comes as late as a wrong password's.
  const bool matches =
      c.password.size() <= kMaxPasswordBytes && CheckPassword(c.password, user ? user->hash : DecoyHash());
  if (!user || !matches) return Failed(r, c.json, name, nowMs);
  // Clears the failures of both the name and the address, so the next mistake starts again at the
  // shortest wait.
  guard_.Succeeded(c.user, r.address);
  const std::string id = sessions_.Open(user->name, user->role, nowMs);
  Audit({id, user->name, user->role, r.address}, "login", "", nowMs);
  const QByteArray cookie = QByteArray::fromStdString(Cookie(id, false));
  if (c.json) {
    const QJsonObject o{{"user", QString::fromStdString(user->name)}, {"role", RoleName(user->role)}};
    return {
        200, "application/json", QJsonDocument(o).toJson(QJsonDocument::Compact), {{"Set-Cookie", cookie}}};
  }
  // 303 makes the browser fetch the next page with GET, so reloading it does not send the password
  // again.
  return {303, "text/plain", {}, {{"Set-Cookie", cookie}, {"Location", c.next.toUtf8()}}};
}

LoginAnswer Login::Failed(const LoginRequest& r, bool json, const std::string& name, int64_t nowMs) {
  // The failure is noted before Locked is asked, so the try that reaches the limit is itself
  // logged and audited as locked. The answer to it is still the ordinary 401; the lock shows from
  // the next try on.
  guard_.Failed(name, r.address, nowMs);
  const bool locked = guard_.Locked(name, r.address, nowMs);
  if (options_.report) {
    std::string line = "failed login as " + name + " from " + r.address;
    if (locked)
      line += "; the name or the address is locked for " + std::to_string(options_.limits.lockMs / 60'000) +
              " min after " + std::to_string(options_.limits.lockAfter) + " failures";
    options_.report(line);
  }
  if (options_.audit) {
    // The role is "-" because nobody is logged in.
    journal::AuditRecord rec{0, nowMs, name, "-", r.address, "login-failed", locked ? "locked" : "", "", ""};
    options_.audit(std::move(rec));
  }
  const LoginTexts& t = TextsFor(r);
  if (json) return {401, "application/json", R"({"error":"wrong user name or password"})", {}};
  return Page(r, QString::fromUtf8(t.wrong), 401);
}

// Answers a try made too early. It is audited but not passed to the guard, so it neither adds a
// failure nor lengthens the wait.
LoginAnswer Login::Refused(const LoginRequest& r, bool json, const std::string& name, int64_t waitMs,
                           int64_t nowMs) {
  const bool locked = guard_.Locked(name, r.address, nowMs);
  // Rounded up, so a client that waits as told is not early again: 1500 ms gives 2 s, and 1 ms
  // gives 1 s.
  const int64_t seconds = (waitMs + 999) / 1000;
  if (options_.audit) {
    journal::AuditRecord rec{
        0,  nowMs, name, "-", r.address, "login-failed", locked ? "locked" : "too soon after a failure",
        "", ""};
    options_.audit(std::move(rec));
  }
  const QByteArray retry = QByteArray::number(static_cast<qlonglong>(seconds));
  if (json) {
    const QString error = locked ? QString("too many failed logins: locked, try again in %1 s").arg(seconds)
                                 : QString("too many failed logins: try again in %1 s").arg(seconds);
    return {429,
            "application/json",
            QJsonDocument(QJsonObject{{"error", error}, {"retry_after", static_cast<double>(seconds)}})
                .toJson(QJsonDocument::Compact),
            {{"Retry-After", retry}}};
  }
  const LoginTexts& t = TextsFor(r);
  // Minutes are rounded up as well: 900 s shows 15 and 61 s shows 2. The Retry-After header keeps
  // the seconds.
  const QString message =
      locked ? QString::fromUtf8(t.locked).arg((seconds + 59) / 60) : QString::fromUtf8(t.wait).arg(seconds);
  LoginAnswer a = Page(r, message, 429);
  a.headers.push_back({"Retry-After", retry});
  return a;
}

// A request without a live session gets the same answer and the same expired cookie, so logging
// out twice is no error; only a real logout is audited.
LoginAnswer Login::LogOut(const LoginRequest& r, int64_t nowMs) {
  if (const auto caller = Find(r.cookie, r.address, nowMs)) {
    Audit(*caller, "logout", "", nowMs);
    sessions_.Close(caller->session);
  }
  const QByteArray cookie = QByteArray::fromStdString(Cookie("", true));
  if (r.contentType.startsWith("application/json"))
    return {200, "application/json", R"({"logged_out":true})", {{"Set-Cookie", cookie}}};
  // "out=1" is what makes Page show the logged-out text.
  return {303, "text/plain", {}, {{"Set-Cookie", cookie}, {"Location", "/login?out=1"}}};
}

void Login::Audit(const Caller& caller, const std::string& action, const std::string& what,
                  int64_t nowMs) const {
  if (!options_.audit) return;
  // The session id is left out of the record. User and role are the ones stored when the session
  // was opened.
  options_.audit({0, nowMs, caller.user, RoleName(caller.role), caller.address, action, what, "", ""});
}

}  // namespace q42::web
