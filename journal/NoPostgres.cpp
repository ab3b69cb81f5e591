// A build without libpq (the arm64 cross build: Debian's libpq-dev cannot be
// installed beside the build machine's): a PostgreSQL URL is refused as the
// option is read, so no run starts believing it journals to the plant.
#include <stdexcept>

#include "journal/AuditBackend.h"
#include "journal/Store.h"

namespace q42::journal {

std::string PostgresUrlError(const std::string& url) {
  return url +
         ": this build of mainpicture has no PostgreSQL journal (built without libpq); the panel's own "
         "journal is SQLite (--data DIR)";
}

std::unique_ptr<Store> OpenPostgres(const std::string& url) {
  throw std::runtime_error(PostgresUrlError(url));
}

std::unique_ptr<AuditBackend> OpenAuditPostgres(const std::string& url, bool) {
  throw std::runtime_error(PostgresUrlError(url));
}

}  // namespace q42::journal
