// The updater against a real HTTPS feed on loopback, with a certificate made at
// test time that only this test trusts, and a signing key made at test time.
#include "webshell/updater.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "../src/base64.hpp"

// POSIX leaves this declaration to the program. It is handed to posix_spawn so that the server
// inherits the test's environment.
extern char** environ;

namespace webshell {
namespace {

namespace fs = std::filesystem;

// Missing parent directories are created, so publish can write into a platform directory that does
// not exist yet. Existing content is replaced, and the file is closed before the function returns.
void write_file(const fs::path& p, const std::string& content) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Runs an HTTPS server over dir_/www for each test, with a fresh certificate and signing key. The
// server is already running when a test calls publish, which only changes files below www; make
// then builds an Updater that trusts the certificate and asks for those files. Several releases
// can be published in turn without a restart.
class HttpsFeed : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("webshell-feed-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "www");
    // Clients match an IP address against the certificate's alternative names, so the address is
    // given there as well as in the subject. The certificate signs itself, which lets the same
    // file serve as the CA file below. The key has no passphrase, so the server can start
    // unattended.
    std::string cmd = std::string(WEBSHELL_OPENSSL_BIN) +
                      " req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 -subj /CN=127.0.0.1"
                      " -addext subjectAltName=IP:127.0.0.1 -keyout " +
                      (dir_ / "key.pem").string() + " -out " + (dir_ / "cert.pem").string() + " 2>/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << "openssl could not make the test certificate";

    // The pipe carries the server's standard output, whose first line is the port it listens on.
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string script = std::string(WEBSHELL_TEST_TOOLS_DIR) + "/https_feed.py";
    std::string www = (dir_ / "www").string(), cert = (dir_ / "cert.pem").string(), key = (dir_ / "key.pem").string();
    const char* argv[] = {WEBSHELL_PYTHON3, script.c_str(), www.c_str(), cert.c_str(), key.c_str(), nullptr};
    // posix_spawn returns the error number itself, so anything but 0 is a failure.
    ASSERT_EQ(posix_spawn(&pid_, WEBSHELL_PYTHON3, &actions, nullptr, const_cast<char**>(argv), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // The write end in this process is closed by now. If the server dies early, read() therefore
    // reports the end of the pipe and the line stays empty; with that end open the loop would wait
    // forever.
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    ASSERT_FALSE(line.empty()) << "the feed server did not start";
    base_ = "https://127.0.0.1:" + line;

    auto kp = minisign::generate_key_pair();
    ASSERT_TRUE(kp);
    key_ = *kp;
    options_.target = "linux";
    options_.arch = "x86_64";
    options_.ca_file = dir_ / "cert.pem";
    options_.install_path = dir_ / "installed" / "corvane-os";
    fs::create_directories(dir_ / "installed");
    // Known content in the install path lets the refusal test see that nothing was replaced.
    write_file(*options_.install_path, "old program");
  }

  void TearDown() override {
    // TearDown also runs when SetUp stopped at a failed assertion, with pid_ possibly still -1.
    // kill(-1, ...) would signal every process this user may signal, so the check must stay.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    fs::remove_all(dir_);
  }

  // With the fixture's options the default path becomes /linux-x86_64/latest.json, which is where
  // publish writes. The public key is the text of a whole key file, encoded once more in base64.
  Json settings(const std::string& endpoint_path = "/{{target}}-{{arch}}/latest.json") const {
    return Json{{"endpoints", Json::array({base_ + endpoint_path})},
                {"pubkey", detail::base64_encode(minisign::public_key_file(key_.public_key()))}};
  }

  // Publishes `artefact` as version `version`, signed with `signer` over `signed_bytes`.
  void publish(const std::string& version, const std::string& artefact, const minisign::KeyPair& signer,
               const std::string& signed_bytes) {
    write_file(dir_ / "www" / "files" / ("app-" + version + ".bin"), artefact);
    auto sig = minisign::sign(signer, signed_bytes, "file:app-" + version + ".bin");
    ASSERT_TRUE(sig);
    Json doc = {{"version", version},
                {"notes", "What changed in " + version},
                {"pub_date", "2026-01-02T03:04:05Z"},
                {"platforms",
                 {{"linux-x86_64", {{"url", base_ + "/files/app-" + version + ".bin"},
                                    {"signature", detail::base64_encode(*sig)}}}}}};
    // The feed has one latest.json, so each publish replaces the release offered before, while
    // older artefacts stay on disk under their own versions.
    write_file(dir_ / "www" / "linux-x86_64" / "latest.json", doc.dump());
  }

  Updater make(UpdaterOptions options) const {
    // The running version is fixed at 0.3.0, which decides what counts as newer in these tests.
    auto u = Updater::create(settings(), *SemVer::parse("0.3.0"), std::move(options));
    EXPECT_TRUE(u) << u.error().full();
    return std::move(*u);
  }

  fs::path dir_;
  pid_t pid_ = -1;
  std::string base_;
  minisign::KeyPair key_;
  UpdaterOptions options_;
};

TEST_F(HttpsFeed, VerifiedUpdateIsDownloadedAndInstalled) {
  const std::string artefact = "new program \x01\x02 bytes";
  publish("0.4.0", artefact, key_, artefact);
  Updater updater = make(options_);
  auto found = updater.check();
  ASSERT_TRUE(found) << found.error().full();
  // Two levels are checked: the outer result says that the check worked, the inner optional that
  // it found a newer release.
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->version, "0.4.0");
  EXPECT_EQ((*found)->body, "What changed in 0.4.0");
  EXPECT_EQ((*found)->date, "2026-01-02T03:04:05Z");

  std::size_t seen = 0;
  auto bytes = updater.download(**found, [&](std::size_t chunk, std::size_t) { seen += chunk; });
  ASSERT_TRUE(bytes) << bytes.error().full();
  EXPECT_EQ(*bytes, artefact);
  // The callback receives the size of each chunk, so the sum equals the artefact's size only if no
  // byte is missed or reported twice.
  EXPECT_EQ(seen, artefact.size());
  ASSERT_TRUE(updater.install(*bytes));
  EXPECT_EQ(read_file(*options_.install_path), artefact);
  // Neither the old file nor the published one was made executable, so install has to set the bit
  // itself. The mask ignores the other permissions.
  EXPECT_EQ(fs::status(*options_.install_path).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
}

TEST_F(HttpsFeed, UpdateWhoseSignatureDoesNotVerifyIsRefused) {
  auto stranger = minisign::generate_key_pair();
  ASSERT_TRUE(stranger);
  // In the first case the right key signed "good program" while the feed serves "evil program". In
  // the second the bytes match but the key is another one. The separate messages prove that each
  // case fails for its own reason.
  struct Case {
    const char* name;
    std::string artefact, signed_bytes;
    bool stranger_signs;
    const char* error;
  } cases[] = {
      {"tampered artefact", "evil program", "good program", false,
       "update signature: signature verification failed"},
      {"signed by another key", "program", "program", true,
       "update signature: signature was made with another key (key id mismatch)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    publish("0.4.0", c.artefact, c.stranger_signs ? *stranger : key_, c.signed_bytes);
    Updater updater = make(options_);
    auto found = updater.check();
    // The check still succeeds, because the signature is only examined once download has the
    // bytes.
    ASSERT_TRUE(found && found->has_value());
    auto bytes = updater.download(**found, {});
    ASSERT_FALSE(bytes);
    EXPECT_EQ(bytes.error().full(), c.error);
    EXPECT_EQ(read_file(*options_.install_path), "old program");
  }
}

TEST_F(HttpsFeed, NothingNewerMeansNoUpdate) {
  // One equal version, one older, and a pre-release, which sorts before its own release:
  // 0.3.0-rc.1 is lower than 0.3.0.
  for (const char* version : {"0.3.0", "0.2.9", "0.3.0-rc.1"}) {
    publish(version, "x", key_, "x");
    auto found = make(options_).check();
    // Finding nothing newer is a success with an empty optional, not an error.
    ASSERT_TRUE(found) << found.error().full();
    EXPECT_FALSE(found->has_value()) << version;
  }
}

TEST_F(HttpsFeed, UntrustedCertificateAndMissingFeedFailTheCheck) {
  publish("0.4.0", "x", key_, "x");
  UpdaterOptions untrusted = options_;
  // Without the CA file nothing vouches for the self-made certificate, so the connection fails
  // although the feed holds a newer release.
  untrusted.ca_file.reset();
  auto a = make(untrusted).check();
  ASSERT_FALSE(a);
  EXPECT_TRUE(a.error().full().starts_with("Could not fetch a valid release JSON from the remote")) << a.error().full();

  UpdaterOptions other_platform = options_;
  other_platform.arch = "aarch64";  // the feed has no linux-aarch64/latest.json
  auto b = make(other_platform).check();
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().full(), "Could not fetch a valid release JSON from the remote: HTTP status 404");
}

TEST_F(HttpsFeed, EndpointOverrideReplacesTheConfiguredFeed) {
  publish("0.4.0", "x", key_, "x");
  UpdaterOptions overridden = options_;
  // Placeholders are filled in an override just as in the configured address.
  overridden.endpoint = base_ + "/{{target}}-{{arch}}/latest.json";
  // The configured feed points nowhere; only the override can answer.
  auto u = Updater::create(settings("/nothing/here.json"), *SemVer::parse("0.3.0"), overridden);
  ASSERT_TRUE(u) << u.error().full();
  auto found = u->check();
  ASSERT_TRUE(found) << found.error().full();
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->version, "0.4.0");

  // An unreadable CA file does not stop create; the error appears when check tries to connect. It
  // is not ignored in favour of other certificates.
  UpdaterOptions missing_ca = overridden;
  missing_ca.ca_file = dir_ / "no-such-ca.pem";
  auto failed = make(missing_ca).check();
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().full().starts_with("Could not fetch a valid release JSON from the remote: "))
      << failed.error().full();
}

TEST(Updater, EndpointOverrideMustUseHttps) {
  auto kp = minisign::generate_key_pair();
  ASSERT_TRUE(kp);
  std::string pubkey = detail::base64_encode(minisign::public_key_file(kp->public_key()));
  UpdaterOptions o;
  o.endpoint = "http://127.0.0.1:1/latest.json";
  // The configured address is valid HTTPS, so the refusal can only come from the override. It
  // happens in create, before any request is made.
  auto u = Updater::create(Json{{"endpoints", {"https://x/l.json"}}, {"pubkey", pubkey}}, *SemVer::parse("0.3.0"), o);
  ASSERT_FALSE(u);
  EXPECT_EQ(u.error().full(), "update address must use HTTPS: http://127.0.0.1:1/latest.json");
}

TEST(Updater, ConfigurationAndDocumentRules) {
  auto kp = minisign::generate_key_pair();
  ASSERT_TRUE(kp);
  std::string pubkey = detail::base64_encode(minisign::public_key_file(kp->public_key()));
  SemVer current = *SemVer::parse("0.3.0");
  auto plain_http = Updater::create(Json{{"endpoints", {"http://example.com/latest.json"}}, {"pubkey", pubkey}},
                                    current, {});
  ASSERT_FALSE(plain_http);
  EXPECT_EQ(plain_http.error().full(), "updater: endpoint must use HTTPS: http://example.com/latest.json");
  // A key that cannot be read fails create, so there is no Updater without a usable public key.
  EXPECT_FALSE(Updater::create(Json{{"endpoints", {"https://x/l.json"}}, {"pubkey", "placeholder=="}}, current, {}));

  UpdaterOptions o;
  o.target = "linux";
  o.arch = "aarch64";
  // Each placeholder is replaced wherever it stands, in the path as well as in the query.
  EXPECT_EQ(fill_endpoint("https://h/{{target}}-{{arch}}/latest.json?v={{current_version}}", o, current),
            "https://h/linux-aarch64/latest.json?v=0.3.0");

  // The artefact's address is checked separately from the feed's. This document also uses the flat
  // form, with the address and signature at the top level and no "platforms".
  Json insecure_artefact = {{"version", "1.0.0"}, {"url", "http://h/app"}, {"signature", "s"}};
  auto r = parse_release(insecure_artefact, o, current);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().full(), "update address must use HTTPS: http://h/app");
  Json flat = {{"version", "v1.0.0"}, {"url", "https://h/app"}, {"signature", "s"}};
  auto f = parse_release(flat, o, current);
  ASSERT_TRUE(f && f->has_value());
  // The leading "v" is dropped, so "v1.0.0" is reported as "1.0.0".
  EXPECT_EQ((*f)->version, "1.0.0");
  Json no_platform = {{"version", "1.0.0"}, {"platforms", {{"linux-x86_64", {{"url", "https://h"}, {"signature", "s"}}}}}};
  auto n = parse_release(no_platform, o, current);
  // Version 1.0.0 is newer than 0.3.0, so the lack of a linux-aarch64 entry is an error and not
  // reported as "no update".
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().full(), "the release has no artefact for platform linux-aarch64");
}

}  // namespace
}  // namespace webshell
