// Who may use the remote view and how it is reached: the users of the data
// folder's users file log in (each action in the audit trail), and HTTPS with
// a certificate and key (TLS 1.2 or newer).
#pragma once

#include <string>

#include "web/WebView.h"

namespace CLI {
class App;
}

namespace q42::app {

struct JournalRunOptions;

struct AccessOptions {
  std::string tlsCert;  // PEM: the server's certificate, then its chain
  std::string tlsKey;   // PEM: its private key, read once
  bool allowPlain = false;
  int sessionIdleSeconds = 15 * 60;
  int loginLock = 5;
};

// --tls-cert, --tls-key, --http-allow-plain, --http-session-idle, --http-login-lock.
void AddAccessOptions(CLI::App& command, AccessOptions& options);

// Sets `view.tls` and, when the data folder of `journal` has a users file,
// `view.login` with the audit trail; `view.address` is where it will listen.
// False with the reason (naming the file or the option) when it cannot.
// `usersFile` is set to the users file in use (empty: the token mode).
bool SetUpAccess(const AccessOptions& options, const JournalRunOptions& journal, web::WebOptions& view,
                 std::string& usersFile, std::string& error);

}  // namespace q42::app
