// The remote view's small pieces: the token compare, the token file, the listen address.
#include <gtest/gtest.h>

#include <QHostAddress>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/RemoteView.h"
#include "app/ScratchFolder.h"
#include "web/WebView.h"

namespace q42::web {
namespace {

// The near misses are built from a fresh token on each run, so a compare that stops at a common
// prefix or skips either end fails whatever the characters are. The replaced character becomes 'b'
// if it was 'a' and 'a' otherwise, so the result is sure to differ from the token.
TEST(WebToken, ComparesWholeTokensOnly) {
  const std::string token = MakeToken();
  EXPECT_EQ(token.size(), 64u);
  EXPECT_NE(token, MakeToken());
  struct Case {
    std::string given;
    bool same;
  } cases[] = {
      {token, true},
      {token.substr(0, 63), false},  // a prefix
      {token + "0", false},          // longer
      {"", false},
      {std::string(64, '0'), false},
      {token.substr(0, 63) + (token[63] == 'a' ? "b" : "a"), false},  // the last character differs
      {(token[0] == 'a' ? "b" : "a") + token.substr(1), false},       // the first one
  };
  for (const Case& c : cases) EXPECT_EQ(SameToken(c.given, token), c.same) << c.given;
  EXPECT_FALSE(SameToken("", "")) << "no token set: nothing matches";
}

// The good case loses its outer blanks and its second line, which leaves 16 characters. Content of
// 5 characters and of 300 is refused, so the length has a limit at both ends.
TEST(WebToken, ReadsTheFirstLineOfItsFile) {
  const q42::app::ScratchFolder scratch("q42-token");
  const std::filesystem::path& dir = scratch.root();
  struct Case {
    std::string content;
    bool ok;
    std::string token;
  } cases[] = {
      {"  abcdefghijklmnop \nsecond line\n", true, "abcdefghijklmnop"},
      {"short\n", false, ""},
      {"", false, ""},
      {std::string(300, 'x'), false, ""},
  };
  for (const Case& c : cases) {
    const auto file = dir / "token";
    // The stream is a temporary: it is flushed and closed at the end of this statement, before
    // ReadTokenFile opens the file. Opening it also truncates what the previous case wrote.
    std::ofstream(file) << c.content;
    std::string token, error;
    EXPECT_EQ(ReadTokenFile(file.string(), token, error), c.ok) << c.content;
    // A refused file must leave the token empty, so a caller can't go on with half-accepted
    // content.
    EXPECT_EQ(token, c.token);
    if (!c.ok) {
      EXPECT_NE(error.find(file.string()), std::string::npos) << "names the file: " << error;
    }
  }
  std::string token, error;
  EXPECT_FALSE(ReadTokenFile((dir / "missing").string(), token, error));
}

// A port alone means loopback, and port 0 is accepted. An IPv6 address stands in brackets because
// it has colons of its own. 65536 is one more than uint16_t holds; a plain cast would turn it into
// 0.
TEST(WebListen, TakesAnOptionalAddressAndAPort) {
  struct Case {
    std::string text;
    bool ok;
    QHostAddress address;
    uint16_t port;
  } cases[] = {
      {"8080", true, QHostAddress::LocalHost, 8080},
      {"0", true, QHostAddress::LocalHost, 0},
      {"0.0.0.0:80", true, QHostAddress("0.0.0.0"), 80},
      {"localhost:9000", true, QHostAddress::LocalHost, 9000},
      {"[::1]:9000", true, QHostAddress("::1"), 9000},
      {"65536", false, {}, 0},
      {"", false, {}, 0},
      {"host.example:80", false, {}, 0},
      {"127.0.0.1:", false, {}, 0},
      {"-1", false, {}, 0},
  };
  for (const Case& c : cases) {
    QHostAddress address;
    // Starts at 1 so that the case expecting port 0 shows that ParseListen really wrote it.
    uint16_t port = 1;
    std::string error;
    EXPECT_EQ(ParseListen(c.text, address, port, error), c.ok) << c.text << ": " << error;
    if (c.ok) {
      EXPECT_EQ(address, c.address) << c.text;
      EXPECT_EQ(port, c.port) << c.text;
    } else {
      EXPECT_NE(error.find(c.text), std::string::npos) << error;
    }
  }
}

}  // namespace
}  // namespace q42::web

namespace q42::app {
namespace {

// Listening on every address, the console names addresses another computer can
// open: the machine's own, never 0.0.0.0.
TEST(WebListen, EveryAddressIsPrintedAsTheMachinesAddresses) {
  // A fixed list makes the result independent of the computer running the test; the URLs keep its
  // order.
  const std::vector<std::string> machine{"192.168.10.5", "10.0.0.7", "127.0.0.1"};
  EXPECT_EQ(OpenableUrls("http://0.0.0.0:8080/", machine),
            (std::vector<std::string>{"http://192.168.10.5:8080/", "http://10.0.0.7:8080/",
                                      "http://127.0.0.1:8080/"}));
  EXPECT_EQ(OpenableUrls("http://127.0.0.1:8080/", machine),
            (std::vector<std::string>{"http://127.0.0.1:8080/"}));
  // With no address to put in, the URL comes back unchanged rather than the list being empty.
  EXPECT_EQ(OpenableUrls("http://0.0.0.0:8080/", {}), (std::vector<std::string>{"http://0.0.0.0:8080/"}));
  // This machine has its loopback at least, and it comes last.
  const std::vector<std::string> here = MachineAddresses();
  // Stops the test here if the list is empty, since back() on an empty vector is undefined.
  ASSERT_FALSE(here.empty());
  EXPECT_EQ(here.back().rfind("127.", 0), 0u);
}

}  // namespace
}  // namespace q42::app
