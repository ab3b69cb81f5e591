/*
 * Turns the access options into the settings of the web view: TLS from the certificate files, and
 * logins when the data folder has a users file. SetUpAccess runs SetUpTls first, because whether
 * passwords may cross the network depends on view.tls. Each refusal returns false with a text in
 * `error`, and the login is put into the view only after every check has passed. Without a users
 * file the view keeps its token and gets no login.
 */
#include "app/RemoteAccess.h"

#include <CLI/CLI.hpp>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <algorithm>
#include <iostream>
#include <memory>

#include "app/JournalRun.h"
#include "app/OptionChecks.h"
#include "host/BoundedRead.h"
#include "journal/Audit.h"
#include "web/Login.h"

namespace q42::app {

namespace fs = std::filesystem;

// CLI11 writes into these fields while parsing, so `o` has to outlive the parse. The ranges are
// checked there too, before SetUpAccess uses the numbers.
void AddAccessOptions(CLI::App& command, AccessOptions& o) {
  command
      .add_option("--tls-cert", o.tlsCert,
                  "Serve the view over HTTPS with this PEM certificate (and its chain)")
      ->type_name("FILE");
  command.add_option("--tls-key", o.tlsKey, "The certificate's PEM private key (read once, never shown)")
      ->type_name("FILE");
  command.add_flag("--http-allow-plain", o.allowPlain,
                   "With a users file, serve plain HTTP on an address other computers reach anyway (the "
                   "passwords then cross the network readable)");
  command
      .add_option("--http-session-idle", o.sessionIdleSeconds,
                  "A login unused for SECONDS is over, 1 to 86400. Default: 900")
      ->check(Between(1, 86400))
      ->type_name("SECONDS");
  command
      .add_option("--http-login-lock", o.loginLock,
                  "Lock a user name or an address for 15 min after N failed logins in a row, 2 to 100 (each "
                  "failure before doubles the wait, from 1 s). Default: 5")
      ->check(Between(2, 100))
      ->type_name("N");
}

namespace {

// The certificate and key as Qt's TLS backend takes them; TLS 1.2 or newer only.
bool SetUpTls(const AccessOptions& o, web::WebOptions& view, std::string& error) {
  // True when exactly one of the two is given.
  if (o.tlsCert.empty() != o.tlsKey.empty()) {
    error = "--tls-cert and --tls-key go together";
    return false;
  }
  // With neither file given this is a success that leaves view.tls null, which SetUpAccess reads
  // as plain HTTP.
  if (o.tlsCert.empty()) return true;
  if (!QSslSocket::supportsSsl()) {
    error = "--tls-cert: this Qt has no TLS backend";
    return false;
  }
  std::string text;
  if (!host::ReadBounded(o.tlsCert, 1 << 20, text, error)) {
    error = "--tls-cert: " + error;
    return false;
  }
  const QList<QSslCertificate> chain = QSslCertificate::fromData(QByteArray::fromStdString(text), QSsl::Pem);
  if (chain.isEmpty()) {
    error = "--tls-cert " + o.tlsCert + ": no PEM certificate in it";
    return false;
  }
  if (!host::ReadBounded(o.tlsKey, 64 * 1024, text, error)) {
    error = "--tls-key: " + error;
    return false;
  }
  QByteArray pem = QByteArray::fromStdString(text);
  std::fill(text.begin(), text.end(), '\0');
  QSslKey key;
  // QSslKey has to be told the algorithm and is null when the PEM does not fit it, so RSA is tried
  // first and EC only if that failed.
  for (QSsl::KeyAlgorithm algorithm : {QSsl::Rsa, QSsl::Ec}) {
    if (key.isNull()) key = QSslKey(pem, algorithm, QSsl::Pem, QSsl::PrivateKey);
  }
  // Only after the loop, because both attempts read pem, and before the null check, so that the
  // failure path overwrites it too.
  pem.fill('\0');
  if (key.isNull()) {
    // The key's content is never repeated: only that it is none.
    error = "--tls-key " + o.tlsKey + ": no unencrypted PEM private key (RSA or EC) in it";
    return false;
  }
  auto config = std::make_shared<QSslConfiguration>(QSslConfiguration::defaultConfiguration());
  config->setLocalCertificateChain(chain);
  config->setPrivateKey(key);
  config->setProtocol(QSsl::TlsV1_2OrLater);
  config->setPeerVerifyMode(QSslSocket::VerifyNone);  // browsers bring no certificate of their own
  // Set only once certificate and key have both been read, so a non-null view.tls means a complete
  // configuration.
  view.tls = std::move(config);
  return true;
}

}  // namespace

bool SetUpAccess(const AccessOptions& o, const JournalRunOptions& journal, web::WebOptions& view,
                 std::string& usersFile, std::string& error) {
  if (!SetUpTls(o, view, error)) return false;
  const fs::path data = journal.data.empty() ? DefaultDataFolder() : fs::path(journal.data);
  const fs::path file = web::UsersFile(data);
  std::vector<web::User> users;
  bool exists = false;
  if (!web::ReadUsers(file, users, exists, error)) return false;
  // No users file is no error: usersFile, the login and the token stay as the caller set them.
  if (!exists) return true;
  usersFile = file.string();
  // Either setting takes away the journal in the data folder, where the audit trail is kept, so
  // the start is refused rather than letting users in without a trail. The message names the
  // option to drop.
  if (journal.off || !journal.url.empty()) {
    error = "the users of " + usersFile +
            " need the audit trail, which is kept in the data folder's journal " +
            "only: " + (journal.off ? "drop --no-journal" : "give no PostgreSQL --journal") +
            ", or move the users file away to use the operator token";
    return false;
  }
  // Plain HTTP with logins passes only on a loopback address or when --http-allow-plain was given.
  if (!view.tls && !view.address.isLoopback() && !o.allowPlain) {
    error = "the users of " + usersFile + " would send their passwords to " +
            view.address.toString().toStdString() +
            " in plain HTTP: give --tls-cert FILE --tls-key FILE, or --http-allow-plain to serve plain HTTP "
            "anyway";
    return false;
  }
  std::shared_ptr<journal::AuditLog> audit;
  try {
    // Opened before the login is made, so a trail that cannot be opened refuses the start instead
    // of showing up at the first login.
    audit = std::make_shared<journal::AuditLog>(AuditFile(journal, {}).string());
  } catch (const std::exception& e) {
    error = std::string("no audit trail for the users: ") + e.what();
    return false;
  }
  web::LoginOptions lo;
  lo.users = std::move(users);
  // Seconds to milliseconds, widened to 64 bits before multiplying: the default 900 becomes
  // 900000.
  lo.limits.idleMs = int64_t{o.sessionIdleSeconds} * 1000;
  lo.limits.lockAfter = o.loginLock;
  lo.secure = view.tls != nullptr;
  // The lambda holds a share of the log, which keeps it open as long as the login's copy of the
  // lambda lives. A record that cannot be appended is reported on standard error and not passed
  // back to the login.
  lo.audit = [audit](journal::AuditRecord r) {
    if (std::string why; !audit->Append(std::move(r), why)) std::cerr << "mainpicture: " << why << '\n';
  };
  lo.report = [](const std::string& line) { std::cerr << "mainpicture: remote view: " << line << '\n'; };
  view.login = std::make_shared<web::Login>(std::move(lo));
  // With users the login takes the place of the operator token. Cleared last, so a refusal above
  // leaves the token as it was.
  view.token.clear();
  return true;
}

}  // namespace q42::app
