// The one way this program connects to a plant's PostgreSQL: the password from
// the environment or a file, TLS off this machine, a short connect timeout.
#pragma once

#include <libpq-fe.h>

#include <string>

namespace q42::journal {

// A new connection to `url` (check PQstatus); never null unless out of memory.
PGconn* ConnectPostgres(const std::string& url);

}  // namespace q42::journal
