// Logging in to the browser view apart from the server: what each role may do,
// one answer for an unknown name and a wrong password, tries within the wait
// not looked at, the lock, the cookie's attributes, where a login may send the
// browser, and the audit records and log lines it leaves (never a password).
// Then the command line's side: when a users file is refused a plain or
// unaudited view, and a TLS key that is none.
#include "web/Login.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QHostAddress>
#include <QSslConfiguration>
#include <QSslSocket>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/JournalRun.h"
#include "app/RemoteAccess.h"
#include "web/WebView.h"

namespace q42::web {
namespace {

TEST(LoginRoles, EachRoleMayDoItsOwnActionsOnly) {
  // clang-format off
  const struct { Role role; bool see, key, ack, write; } cases[] = {
      {Role::Viewer,   true, false, false, false},
      {Role::Operator, true, true,  true,  false},
      {Role::Engineer, true, true,  true,  true},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(RoleName(c.role));
    EXPECT_EQ(Permitted(c.role, Action::See), c.see);
    EXPECT_EQ(Permitted(c.role, Action::Key), c.key);
    EXPECT_EQ(Permitted(c.role, Action::Acknowledge), c.ack);
    EXPECT_EQ(Permitted(c.role, Action::Write), c.write);
  }
}

struct Fixture {
  std::vector<journal::AuditRecord> records;
  std::vector<std::string> lines;
  Login login;
  explicit Fixture(bool secure = false, int lockAfter = 3)
      : login([&] {
          LoginOptions o;
          o.users = {{"ann", Role::Operator, HashPassword("ann-password-1")}};
          o.limits.firstDelayMs = 1000;
          o.limits.lockAfter = lockAfter;
          o.limits.lockMs = 60'000;
          o.limits.idleMs = 10'000;
          o.secure = secure;
          o.audit = [this](journal::AuditRecord r) { records.push_back(std::move(r)); };
          o.report = [this](const std::string& line) { lines.push_back(line); };
          return o;
        }()) {}
};

LoginRequest Json(const std::string& user, const std::string& password) {
  LoginRequest r;
  r.post = true;
  r.contentType = "application/json";
  r.body = QByteArray::fromStdString(R"({"user":")" + user + R"(","password":")" + password + R"("})");
  r.address = "10.0.0.7";
  return r;
}

QByteArray Header(const LoginAnswer& a, const QByteArray& name) {
  for (const auto& [n, v] : a.headers)
    if (n == name) return v;
  return {};
}

TEST(Login, UnknownNamesAndWrongPasswordsLookAlikeAndTriesWithinTheWaitAreNotLookedAt) {
  Fixture f;
  const LoginAnswer unknown = f.login.LogIn(Json("nobody", "x-password"), 0);
  const LoginAnswer wrong = f.login.LogIn(Json("ann", "x-password"), 1000);
  EXPECT_EQ(unknown.status, 401);
  EXPECT_EQ(std::tie(wrong.status, wrong.body, wrong.headers),
            std::tie(unknown.status, unknown.body, unknown.headers));
  // The address failed twice: 2 s now, the right password included.
  const LoginAnswer early = f.login.LogIn(Json("ann", "ann-password-1"), 2500);
  EXPECT_EQ(early.status, 429);
  EXPECT_EQ(Header(early, "Retry-After"), "1");
  EXPECT_TRUE(Header(early, "Set-Cookie").isEmpty());
  // The third failure locks the address and the name for the lock's time.
  EXPECT_EQ(f.login.LogIn(Json("ann", "x-password"), 3000).status, 401);
  const LoginAnswer locked = f.login.LogIn(Json("ann", "ann-password-1"), 40'000);
  EXPECT_EQ(locked.status, 429);
  EXPECT_NE(locked.body.indexOf("locked"), -1);
  const LoginAnswer after = f.login.LogIn(Json("ann", "ann-password-1"), 63'001);
  ASSERT_EQ(after.status, 200) << after.body.toStdString();
  EXPECT_EQ(after.body, R"({"role":"operator","user":"ann"})");

  std::vector<std::string> actions;
  for (const auto& r : f.records) actions.push_back(r.user + " " + r.action + " " + r.detail);
  EXPECT_EQ(actions,
            (std::vector<std::string>{"nobody login-failed ", "ann login-failed ",
                                      "ann login-failed too soon after a failure", "ann login-failed locked",
                                      "ann login-failed locked", "ann login "}));
  ASSERT_EQ(f.lines.size(), 3u);
  EXPECT_EQ(f.lines[0], "failed login as nobody from 10.0.0.7");
  EXPECT_NE(f.lines[2].find("locked for 1 min after 3 failures"), std::string::npos);
  for (const auto& line : f.lines) EXPECT_EQ(line.find("password"), std::string::npos) << line;
}

TEST(Login, TheCookieIsStrictAndSecureOverHttpsAndTheSessionEndsIdleOrAtLogout) {
  for (const bool secure : {false, true}) {
    SCOPED_TRACE(secure ? "https" : "http");
    Fixture f(secure);
    const LoginAnswer in = f.login.LogIn(Json("ann", "ann-password-1"), 0);
    const std::string cookie = Header(in, "Set-Cookie").toStdString();
    const std::string id = SessionOf(QByteArray::fromStdString(cookie.substr(0, cookie.find(';'))));
    ASSERT_EQ(id.size(), 64u);
    EXPECT_EQ(cookie,
              "q42session=" + id + "; HttpOnly; SameSite=Strict; Path=/" + (secure ? "; Secure" : ""));
    const QByteArray header = QByteArray("other=1; q42session=") + id.c_str();
    ASSERT_TRUE(f.login.Find(header, "10.0.0.7", 9'000));
    EXPECT_EQ(f.login.Find(header, "10.0.0.7", 9'000)->role, Role::Operator);
    EXPECT_FALSE(f.login.Find(header, "10.0.0.7", 19'001)) << "idle 10 s and more";

    const LoginAnswer again = f.login.LogIn(Json("ann", "ann-password-1"), 20'000);
    const QByteArray second = Header(again, "Set-Cookie").split(';').front();
    LoginRequest out = Json("", "");
    out.cookie = second;
    const LoginAnswer gone = f.login.LogOut(out, 21'000);
    EXPECT_TRUE(Header(gone, "Set-Cookie").contains("Max-Age=0"));
    EXPECT_FALSE(f.login.Find(second, "10.0.0.7", 21'001));
    EXPECT_EQ(f.records.back().action, "logout");
  }
  // Not a session id: a wrong length, capitals, another cookie's name.
  for (const char* bad : {"q42session=abc", "q42session=", "xq42session=00",
                          "q42session=ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789"})
    EXPECT_EQ(SessionOf(bad), "") << bad;
}

TEST(Login, AFormGoesOnToAPathOfThisServerOnlyAndABadBodyIsRefused) {
  Fixture f;
  // clang-format off
  const struct { const char* next; const char* location; } cases[] = {
      {"%2Fm%2F2%2F",            "/m/2/"},
      {"%2F%2Fevil.example%2F",  "/"},
      {"https%3A%2F%2Fevil.example", "/"},
      {"%2F%5Cevil.example",     "/"},
  };
  // clang-format on
  int64_t now = 0;
  for (const auto& c : cases) {
    LoginRequest r;
    r.post = true;
    r.contentType = "application/x-www-form-urlencoded";
    r.body = QByteArray("user=ann&password=ann-password-1&next=") + c.next;
    const LoginAnswer a = f.login.LogIn(r, now += 1000);
    EXPECT_EQ(a.status, 303) << c.next;
    EXPECT_EQ(Header(a, "Location"), c.location) << c.next;
  }
  LoginRequest big = Json("ann", std::string(kMaxLoginBodyBytes, 'x'));
  EXPECT_EQ(f.login.LogIn(big, now).status, 400);
  LoginRequest noPassword = Json("ann", "");
  noPassword.body = R"({"user":"ann"})";
  EXPECT_EQ(f.login.LogIn(noPassword, now).status, 400);
}

TEST(Login, ThePageSpeaksTheViewersLanguageRightToLeftInArabic) {
  Fixture f;
  // clang-format off
  const struct { const char* query; const char* accept; const char* html; const char* word; } cases[] = {
      {"lang=ar", "de", "<html lang=\"ar\" dir=\"rtl\">", "كلمة المرور"},
      {"",        "de-AT,en;q=0.8", "<html lang=\"de\" dir=\"ltr\">", "Passwort"},
      {"",        "fr,en;q=0.5", "<html lang=\"en\" dir=\"ltr\">", "Password"},
      {"lang=xx", "", "<html lang=\"en\" dir=\"ltr\">", "Password"},
  };
  // clang-format on
  for (const auto& c : cases) {
    LoginRequest r;
    r.query = c.query;
    r.acceptLanguage = c.accept;
    const QByteArray html = f.login.Page(r).body;
    EXPECT_TRUE(html.contains(c.html)) << c.query << " " << c.accept;
    EXPECT_TRUE(html.contains(c.word)) << c.query << " " << c.accept;
  }
}

}  // namespace
}  // namespace q42::web

namespace q42::app {
namespace {

namespace fs = std::filesystem;

class AccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string dir = (fs::temp_directory_path() / "q42-access-XXXXXX").string();
    ASSERT_NE(::mkdtemp(dir.data()), nullptr);
    data_ = dir;
    journal_.data = data_.string();
    std::ofstream(web::UsersFile(data_))
        << web::UsersText({{"ann", web::Role::Viewer, web::HashPassword("pw-pw-pw-1")}});
  }
  void TearDown() override { fs::remove_all(data_); }
  std::string SetUp(const AccessOptions& o, web::WebOptions& view) {
    std::string users, error;
    return SetUpAccess(o, journal_, view, users, error) ? std::string() : error;
  }
  fs::path data_;
  JournalRunOptions journal_;
};

TEST_F(AccessTest, UsersAreRefusedAPlainViewOnTheNetworkAndAViewWithoutItsAuditTrail) {
  web::WebOptions view;
  view.address = QHostAddress("192.0.2.10");  // never listened on: only the check is made
  EXPECT_NE(SetUp({}, view).find("--http-allow-plain"), std::string::npos);
  EXPECT_FALSE(view.login);
  AccessOptions plain;
  plain.allowPlain = true;
  EXPECT_EQ(SetUp(plain, view), "");
  EXPECT_TRUE(view.login);
  EXPECT_TRUE(view.token.empty());

  web::WebOptions local;  // loopback: no network to cross
  EXPECT_EQ(SetUp({}, local), "");
  // A PostgreSQL journal keeps the trail too; one that cannot be reached (or
  // a build without PostgreSQL) is refused naming it.
  journal_.url = "postgresql://plant@127.0.0.1:1/q42";
  const std::string unreachable = SetUp({}, local);
  EXPECT_EQ(unreachable.rfind("no audit trail for the users: ", 0), 0u) << unreachable;
  EXPECT_NE(unreachable.find(journal_.url), std::string::npos) << unreachable;
  journal_.url.clear();
  journal_.off = true;
  EXPECT_NE(SetUp({}, local).find("--no-journal"), std::string::npos);

  fs::remove(web::UsersFile(data_));
  web::WebOptions token;
  token.address = QHostAddress("192.0.2.10");
  EXPECT_EQ(SetUp({}, token), "") << "without users the token mode stays";
  EXPECT_FALSE(token.login);
}

TEST_F(AccessTest, ATlsCertificateThatIsNoneIsNamedAndAKeyNeedsItsCertificate) {
  const fs::path cert = data_ / "cert.pem", key = data_ / "key.pem";
  std::ofstream(cert) << "-----BEGIN CERTIFICATE-----\nnot-a-cert\n-----END CERTIFICATE-----\n";
  std::ofstream(key) << "key bytes\n";
  AccessOptions o;
  o.tlsKey = key.string();
  web::WebOptions view;
  EXPECT_EQ(SetUp(o, view), "--tls-cert and --tls-key go together");
  o.tlsCert = cert.string();
  const std::string error = SetUp(o, view);
  EXPECT_NE(error.find("--tls-cert " + cert.string() + ": no PEM certificate"), std::string::npos) << error;
  EXPECT_FALSE(view.tls);
}

// With a certificate and key made here: TLS 1.2 or newer only, browsers asked for no certificate;
// a key file that holds no key is named, never repeated.
TEST_F(AccessTest, TheCertificateServesTls12OrNewerAndAKeyThatIsNoneIsNamedNotShown) {
  const fs::path cert = data_ / "cert.pem", key = data_ / "key.pem", log = data_ / "openssl.log";
  const std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -keyout '" + key.string() + "' -out '" +
                           cert.string() + "' -days 2 -subj /CN=127.0.0.1 >'" + log.string() + "' 2>&1";
  if (std::system(make.c_str()) != 0) GTEST_SKIP() << "no openssl to make a certificate";
  AccessOptions o;
  o.tlsCert = cert.string();
  o.tlsKey = key.string();
  web::WebOptions view;
  ASSERT_EQ(SetUp(o, view), "");
  ASSERT_TRUE(view.tls);
  EXPECT_EQ(view.tls->protocol(), QSsl::TlsV1_2OrLater);
  EXPECT_EQ(view.tls->peerVerifyMode(), QSslSocket::VerifyNone);
  EXPECT_TRUE(view.login->secure()) << "the cookie says Secure";

  std::ofstream(key, std::ios::trunc)
      << "-----BEGIN PRIVATE KEY-----\nc2VjcmV0LWJ5dGVz\n-----END PRIVATE KEY-----\n";
  web::WebOptions none;
  const std::string error = SetUp(o, none);
  EXPECT_NE(error.find("--tls-key " + key.string() + ": no unencrypted PEM private key"), std::string::npos)
      << error;
  EXPECT_EQ(error.find("c2VjcmV0"), std::string::npos);
  EXPECT_FALSE(none.tls);
}

}  // namespace
}  // namespace q42::app
