// Logins and TLS on the MQTT link, against a broker of the test's own with a
// CA and certificates the test makes with openssl.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "MqttBroker.h"
#include "app/ScratchFolder.h"
#include "host/Host.h"
#include "link/Factory.h"
#include "link/Payload.h"
#include "link/Publisher.h"
#include "tests/BundledProject.h"

// Under the leak checker: now and then, as the process ends, OpenSSL's own
// per-thread state of a TLS client thread (its allocator's frames only, 123
// bytes) is reported; the link's objects are freed in every run.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libcrypto.so\n";
}

namespace q42::link {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kSpeed = "Ch1.Q42_T_zyk_allge<.mQ42_drehzahl>";

bool Shell(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// A CA, a broker certificate for 127.0.0.1 and a client certificate, in `dir`
// (ca.crt, server.crt/key, client.crt/key); a second CA nobody signed with (other-ca.crt).
void MakeCertificates(const fs::path& dir) {
  const std::string d = dir.string();
  const std::string req = "openssl req -new -nodes -newkey rsa:2048 -subj ";
  ASSERT_TRUE(Shell("cd " + d +
                    " && openssl req -x509 -nodes -newkey rsa:2048 -days 2 -subj /CN=q42-test-ca -keyout "
                    "ca.key -out ca.crt"));
  ASSERT_TRUE(Shell("cd " + d +
                    " && openssl req -x509 -nodes -newkey rsa:2048 -days 2 -subj /CN=other-ca -keyout "
                    "other-ca.key -out other-ca.crt"));
  std::ofstream(dir / "san.ext") << "subjectAltName=IP:127.0.0.1,DNS:127.0.0.1,DNS:localhost\n";
  ASSERT_TRUE(Shell("cd " + d + " && " + req + "/CN=127.0.0.1 -keyout server.key -out server.csr"));
  ASSERT_TRUE(Shell("cd " + d +
                    " && openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 "
                    "-extfile san.ext -out server.crt"));
  ASSERT_TRUE(Shell("cd " + d + " && " + req + "/CN=panel -keyout client.key -out client.csr"));
  ASSERT_TRUE(Shell("cd " + d +
                    " && openssl x509 -req -in client.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 "
                    "-out client.crt"));
}

using Project = testing::BundledCopy;

struct Outcome {
  bool connected = false;
  std::vector<std::string> reports;
  std::string error;
  std::optional<Variant> speed;
};

// A panel's link on `project` for a few seconds: connected, or what it reported.
Outcome Try(const fs::path& project, const std::string& url, std::chrono::milliseconds wait = 4s) {
  Outcome out;
  host::HostOptions o;
  o.project = project;
  host::Host host(std::move(o));
  LinkRequest r;
  r.url = url;
  r.project = project;
  r.report = [&](const std::string& text) { out.reports.push_back(text); };
  auto source = MakeSource(host, r);
  const auto until = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < until) {
    source->Pump(host, SystemMs());
    if (source->Current(kSpeed) == true || !out.reports.empty()) break;
    std::this_thread::sleep_for(10ms);
  }
  out.connected = source->Status().state == LinkState::Connected;
  out.error = source->Status().error;
  out.speed = host.Variable(kSpeed);
  return out;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += l + "\n";
  return s;
}

TEST(MqttSecurity, ARefusedLoginNamesTheBrokerAndTheReason) {
  testing::MqttBroker broker("allow_anonymous false\npassword_file {dir}/passwd\n");
  ASSERT_TRUE(Shell("mosquitto_passwd -b -c " + (broker.dir() / "passwd").string() + " panel right-secret"));
  ASSERT_TRUE(broker.Start());
  Project project;
  project.Write("secret.txt", "wrong-secret\n");
  project.Write("Link.json",
                R"({"channels": {"Ch1": {"mqtt": {"username": "panel", "password_file": "secret.txt"}}}})");
  const Outcome refused = Try(project.dir(), broker.Url("q42"));
  EXPECT_FALSE(refused.connected);
  ASSERT_EQ(refused.reports.size(), 1u) << Joined(refused.reports);
  const std::string& text = refused.reports[0];
  EXPECT_NE(text.find(broker.Url("q42")), std::string::npos) << text;
  EXPECT_NE(text.find("refused"), std::string::npos) << text;
  EXPECT_EQ(text.find("wrong-secret"), std::string::npos) << "the password is in a message";

  project.Write("secret.txt", "right-secret\n");
  EXPECT_TRUE(Try(project.dir(), broker.Url("q42")).connected);
}

TEST(MqttSecurity, TlsWithTheTestsCaAndAClientCertificateWorksAndAWrongCaIsNamed) {
  testing::MqttBroker broker(
      "cafile {dir}/ca.crt\ncertfile {dir}/server.crt\nkeyfile {dir}/server.key\nrequire_certificate true\n"
      "allow_anonymous false\npassword_file {dir}/passwd\n");
  MakeCertificates(broker.dir());
  ASSERT_TRUE(Shell("mosquitto_passwd -b -c " + (broker.dir() / "passwd").string() + " panel s3cret"));
  Project project;
  for (const char* f : {"ca.crt", "other-ca.crt", "client.crt", "client.key"})
    project.Copy(broker.dir() / f, std::string("certs/") + f);
  project.Write("secret.txt", "s3cret");
  const auto linkFile = [&](const std::string& ca) {
    project.Write(
        "Link.json", R"({"channels": {"Ch1": {"mqtt": {"username": "panel", "password_file": "secret.txt",
        "ca_file": ")" + ca +
                         R"(", "cert_file": "certs/client.crt", "key_file": "certs/client.key"}}}})");
  };
  ASSERT_TRUE(broker.Start()) << "mosquitto did not start with TLS";

  // A machine on the same broker publishes the speed.
  linkFile("certs/ca.crt");
  host::HostOptions mo;
  mo.project = project.dir();
  host::Host machineHost(std::move(mo));
  auto machine = MakePublisher(machineHost, broker.Url("q42", true), project.dir());
  machine->Publish({{kSpeed, Variant::Int(42)}});

  const Outcome ok = Try(project.dir(), broker.Url("q42", true), 6s);
  EXPECT_TRUE(ok.connected) << Joined(ok.reports);
  EXPECT_TRUE(ok.speed && *ok.speed == Variant::Int(42));

  linkFile("certs/other-ca.crt");
  const Outcome wrong = Try(project.dir(), broker.Url("q42", true));
  EXPECT_FALSE(wrong.connected);
  ASSERT_FALSE(wrong.reports.empty());
  EXPECT_NE(wrong.reports[0].find(broker.Url("q42", true)), std::string::npos) << wrong.reports[0];
  EXPECT_NE(wrong.reports[0].find("certificate verify failed"), std::string::npos) << wrong.reports[0];
  machine->Stop();
}

TEST(MqttSecurity, PlainTcpGoesToThisMachineOnlyAndPasswordsComeFromFilesOrTheEnvironment) {
  Project project;
  host::HostOptions o;
  o.project = project.dir();
  host::Host host(std::move(o));
  LinkRequest r;
  r.project = project.dir();
  r.url = "mqtt://broker.example:1883/q42";
  try {
    MakeSource(host, r);
    ADD_FAILURE() << "plain TCP to another machine was accepted";
  } catch (const LinkError& e) {
    EXPECT_NE(std::string(e.what()).find("use mqtts://"), std::string::npos) << e.what();
  }
  r.url = "mqtt://127.0.0.1:1/q42";
  project.Write("Link.json",
                R"({"channels": {"Ch1": {"mqtt": {"username": "u", "password_file": "missing.txt"}}}})");
  try {
    MakeSource(host, r);
    ADD_FAILURE() << "a missing password file was accepted";
  } catch (const LinkError& e) {
    EXPECT_NE(std::string(e.what()).find("Link.json: channels.Ch1.mqtt.password_file"), std::string::npos)
        << e.what();
  }
  project.Write("Link.json", R"({"channels": {"Ch1": {"mqtt": {"password_file": "../../etc/passwd"}}}})");
  EXPECT_THROW(MakeSource(host, r), LinkError) << "a password file outside the project";
}

// Plain TCP goes to a broker on this machine only, decided on the addresses
// the name resolves to: a name that merely looks local is refused, a name or
// number that resolves to loopback only is taken, [::1] takes its port.
TEST(MqttSecurity, PlainTcpIsDecidedOnTheResolvedAddresses) {
  struct Case {
    const char* url;
    bool taken;
    const char* said;  // in the refusal
  } cases[] = {
      {"mqtt://127.0.0.1:1/q42", true, ""},
      {"mqtt://127.8.9.10:1/q42", true, ""},
      {"mqtt://localhost:1/q42", true, ""},
      {"mqtt://[::1]:1/q42", true, ""},
      {"mqtt://2130706433:1/q42", true, ""},  // 127.0.0.1 as one number
      {"mqtt://127.attacker.example:1883/q42", false, "127.attacker.example does not resolve"},
      {"mqtt://127.0.0.1.attacker.example/q42", false, "does not resolve"},
      {"mqtt://0.0.0.0:1/q42", false, "resolves to 0.0.0.0, not a loopback address"},
      {"mqtt://10.1.2.3/q42", false, "resolves to 10.1.2.3"},
      {"mqtt://[::ffff:10.1.2.3]/q42", false, "not a loopback address"},
  };
  Project project;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    host::HostOptions o;
    o.project = project.dir();
    host::Host host(std::move(o));
    LinkRequest r;
    r.project = project.dir();
    r.url = c.url;
    try {
      auto source = MakeSource(host, r);
      EXPECT_TRUE(c.taken) << "plain TCP to another machine was accepted";
    } catch (const LinkError& e) {
      EXPECT_FALSE(c.taken) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.said), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("use mqtts://"), std::string::npos) << e.what();
    }
  }
  const MqttUrl v6 = ParseMqttUrl("mqtt://[::1]:1884/q42");
  EXPECT_EQ(v6.host, "::1");
  EXPECT_EQ(v6.port, 1884);
  EXPECT_EQ(ParseMqttUrl("mqtts://[fe80::1]/q42").port, 8883);
  EXPECT_THROW(ParseMqttUrl("mqtt://[::1/q42"), LinkError);
  EXPECT_THROW(ParseMqttUrl("mqtt://::1:1883/q42"), LinkError);  // unbracketed: which colon is the port?
}

// Plain mqtt:// carries the password unencrypted: only a broker on this machine
// may have it. A name that merely begins like a loopback address is another machine.
TEST(MqttSecurity, PlainTcpIsRefusedForEveryNameThatIsNotThisMachine) {
  ::unsetenv("Q42_MQTT_ALLOW_PLAIN");  // the way out is the user's, not the test's
  Project project;
  host::HostOptions o;
  o.project = project.dir();
  host::Host host(std::move(o));
  const struct {
    const char* host;
    bool loopback;
  } cases[] = {
      {"127.0.0.1", true},
      {"127.0.0.53", true},
      {"localhost", true},
      {"[::1]", true},
      {"127.attacker.example", false},
      {"127.0.0.1.attacker.example", false},
      {"localhost.evil", false},
      {"localhostevil", false},
      {"broker.example", false},
      {"10.0.0.5", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    LinkRequest r;
    r.project = project.dir();
    r.url = std::string("mqtt://") + c.host + "/q42";
    try {
      MakeSource(host, r);
      EXPECT_TRUE(c.loopback) << "plain TCP to another machine was accepted";
    } catch (const LinkError& e) {
      EXPECT_FALSE(c.loopback) << e.what();
      EXPECT_NE(std::string(e.what()).find("use mqtts://"), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace q42::link
