/*
 * Finds, fetches and installs a newer release. create validates the settings, check asks the
 * endpoints in turn and lets parse_release compare versions, download fetches the artefact and
 * checks its signature, and install swaps it in for the executable. Both network steps share
 * https_get, which caps the size through its callbacks. install checks no signature itself, so it
 * must be given bytes that download returned.
 */
#include "webshell/updater.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <mutex>

#include <curl/curl.h>

namespace webshell {

namespace {

constexpr const char* kNoRelease = "Could not fetch a valid release JSON from the remote";

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  // Moving past the inserted text keeps a replacement that contains the pattern from being
  // replaced again without end. from must not be empty, since an empty text is found at any
  // position.
  for (std::size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size())
    s.replace(pos, from.size(), to);
}

bool is_https(std::string_view url) {
  return url.size() > 8 && (url.substr(0, 8) == "https://" || url.substr(0, 8) == "HTTPS://");
}

struct Fetch {
  std::string body;
  std::size_t limit = 0;
  std::size_t total = 0;
  const DownloadProgress* progress = nullptr;
  // Tells a stop at the size limit apart from other transfer errors.
  bool too_large = false;
};

size_t on_data(char* ptr, size_t size, size_t nmemb, void* user) {
  auto* f = static_cast<Fetch*>(user);
  size_t n = size * nmemb;
  // A body of exactly limit bytes still passes. Returning 0 for a larger one makes curl abort the
  // transfer, so at most limit bytes are held in memory.
  if (f->body.size() + n > f->limit) {
    f->too_large = true;
    return 0;
  }
  f->body.append(ptr, n);
  // The callback receives the size of this piece, not a running sum, and a total of 0 while no
  // length is known.
  if (f->progress && *f->progress) (*f->progress)(n, f->total);
  return n;
}

size_t on_header(char* ptr, size_t size, size_t nmemb, void* user) {
  auto* f = static_cast<Fetch*>(user);
  std::string_view line(ptr, size * nmemb);
  constexpr std::string_view kLength = "content-length:";
  if (line.size() > kLength.size()) {
    std::string head(line.substr(0, kLength.size()));
    for (auto& c : head) c = char(std::tolower((unsigned char)c));
    // The header line has no closing null, so it is copied before strtoull, which skips the space
    // and stops at the line end: "Content-Length: 1234" gives 1234. The value just feeds the
    // progress callback; the limit counts real bytes.
    if (head == kLength) f->total = std::strtoull(std::string(line.substr(kLength.size())).c_str(), nullptr, 10);
  }
  return size * nmemb;
}

crv::Result<std::string> https_get(const std::string& url, const UpdaterOptions& options, std::size_t limit,
                                   const DownloadProgress* progress) {
  if (!is_https(url)) return crv::fail("update address must use HTTPS: " + url);
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return crv::fail("HTTP client unavailable");
  Fetch f;
  f.limit = limit;
  f.progress = progress;
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  // Redirects have their own protocol setting; it keeps a server from sending the download on to
  // plain HTTP.
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  // Keeps curl from using signals for timeouts, which does not go well with several threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, options.connect_timeout_s);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  // Gives up after 60 seconds below 1 byte per second. There is no limit on the whole transfer, so
  // a slow but steady download can finish.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, "corvane-os-updater");
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_data);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &f);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &f);
  if (options.ca_file) curl_easy_setopt(c, CURLOPT_CAINFO, options.ca_file->c_str());
  CURLcode rc = curl_easy_perform(c);
  // Comes before the rc check, because curl would report this case as a general write error.
  if (f.too_large) return crv::fail("response larger than " + std::to_string(limit) + " bytes");
  if (rc != CURLE_OK) return crv::fail(curl_easy_strerror(rc));
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  // curl counts a 404 as a successful transfer, so the status needs its own check.
  if (status < 200 || status > 299) return crv::fail("HTTP status " + std::to_string(status));
  return std::move(f.body);
}

std::string text_field(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

// The placeholders are filled in turn: with target linux and arch x86_64, "{{target}}-{{arch}}"
// becomes "linux-x86_64". Unknown placeholders stay as they are.
std::string fill_endpoint(std::string_view endpoint, const UpdaterOptions& options, const SemVer& current) {
  std::string url(endpoint);
  replace_all(url, "{{target}}", options.target);
  replace_all(url, "{{arch}}", options.arch);
  replace_all(url, "{{current_version}}", current.to_string());
  return url;
}

crv::Result<std::optional<UpdateInfo>> parse_release(const Json& doc, const UpdaterOptions& options,
                                                     const SemVer& current) {
  if (!doc.is_object()) return crv::fail("release document is not an object");
  auto version = SemVer::parse(text_field(doc, "version"));
  if (!version) return crv::wrap("release document", version.error());
  // Success with an empty optional means there is nothing newer. An equal or older version ends
  // here, before the artefact fields are looked at, so their absence is no error then.
  if (compare(*version, current) <= 0) return std::optional<UpdateInfo>();

  const Json* platform = &doc;
  // With a "platforms" member the artefact must be listed there under a key such as
  // "linux-x86_64". Without one, url and signature are read from the top level of the document.
  if (auto platforms = doc.find("platforms"); platforms != doc.end()) {
    std::string key = options.target + "-" + options.arch;
    auto it = platforms->is_object() ? platforms->find(key) : platforms->end();
    if (it == platforms->end() || !it->is_object())
      return crv::fail("the release has no artefact for platform " + key);
    platform = &*it;
  }
  UpdateInfo info;
  info.current_version = current;
  // Stores the normalised form, so "v1.4.0" in the document becomes "1.4.0".
  info.version = version->to_string();
  info.date = text_field(doc, "pub_date");
  info.body = text_field(doc, "notes");
  info.url = text_field(*platform, "url");
  info.signature = text_field(*platform, "signature");
  info.raw = doc;
  if (info.url.empty() || info.signature.empty())
    return crv::fail("release document lacks the artefact's url or signature");
  if (!is_https(info.url)) return crv::fail("update address must use HTTPS: " + info.url);
  return std::optional<UpdateInfo>(std::move(info));
}

crv::Result<Updater> Updater::create(const Json& settings, SemVer current, UpdaterOptions options) {
  static std::once_flag curl_once;
  // curl's global setup should happen once, before the first handle is made; call_once also covers
  // two threads creating updaters together.
  std::call_once(curl_once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  Updater u;
  u.current_ = std::move(current);
  u.options_ = std::move(options);
  auto endpoints = settings.find("endpoints");
  if (endpoints == settings.end() || !endpoints->is_array() || endpoints->empty())
    return crv::fail("updater: no endpoints configured");
  for (const auto& e : *endpoints) {
    if (!e.is_string()) return crv::fail("updater: endpoints must be texts");
    if (!is_https(e.get<std::string>()))
      return crv::fail("updater: endpoint must use HTTPS: " + e.get<std::string>());
    u.endpoints_.push_back(e.get<std::string>());
  }
  if (u.options_.endpoint) {
    if (!is_https(*u.options_.endpoint)) return crv::fail("update address must use HTTPS: " + *u.options_.endpoint);
    // The override replaces the whole list, but the configured endpoints have been validated by
    // then, so a bad one still fails.
    u.endpoints_ = {*u.options_.endpoint};
  }
  auto pubkey = settings.find("pubkey");
  if (pubkey == settings.end() || !pubkey->is_string()) return crv::fail("updater: no public key configured");
  auto key = minisign::decode_public_key_setting(pubkey->get<std::string>());
  if (!key) return crv::wrap("updater", key.error());
  u.key_ = *key;
  return u;
}

// The first endpoint that returns valid JSON decides the result, even if parse_release then fails
// or finds nothing newer. Later endpoints are tried just after a failed fetch or unreadable JSON,
// and if all fail the error names the last reason.
crv::Result<std::optional<UpdateInfo>> Updater::check() const {
  std::string last_error = kNoRelease;
  for (const auto& endpoint : endpoints_) {
    std::string url = fill_endpoint(endpoint, options_, current_);
    // Caps the release document at 1 << 20, or 1048576, bytes.
    auto body = https_get(url, options_, 1 << 20, nullptr);
    if (!body) {
      last_error = std::string(kNoRelease) + ": " + body.error().full();
      continue;
    }
    // The false argument turns parse exceptions off; bad input comes back as a discarded value
    // instead.
    Json doc = Json::parse(*body, nullptr, false);
    if (doc.is_discarded()) {
      last_error = std::string(kNoRelease) + ": not JSON";
      continue;
    }
    return parse_release(doc, options_, current_);
  }
  return crv::fail(last_error);
}

crv::Result<std::string> Updater::download(const UpdateInfo& update, const DownloadProgress& progress) const {
  auto bytes = https_get(update.url, options_, options_.max_download_bytes, &progress);
  if (!bytes) return crv::wrap("download " + update.url, bytes.error());
  // The signature covers the complete body, so the bytes are handed out after this check and not
  // piece by piece. The progress callback has already seen the sizes by then.
  if (auto ok = minisign::verify(key_, *bytes, update.signature); !ok) return crv::wrap("update signature", ok.error());
  return bytes;
}

crv::Status Updater::install(const std::string& verified_bytes) const {
  std::filesystem::path target;
  if (options_.install_path) {
    target = *options_.install_path;
  } else {
    std::error_code ec;
    target = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return crv::fail("install: current executable: " + ec.message());
  }
  std::filesystem::path tmp = target;
  // Appends to the name, so /opt/app gives /opt/app.update-tmp. Staying in the same directory
  // keeps the later rename within one file system, where it replaces the target in one step.
  tmp += ".update-tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
  if (fd < 0) return crv::fail("install: " + tmp.string() + ": " + std::strerror(errno));
  std::size_t done = 0;
  while (done < verified_bytes.size()) {
    // write may take fewer bytes than offered, so done tracks the position and the loop goes on
    // from there.
    ssize_t n = ::write(fd, verified_bytes.data() + done, verified_bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Saved first, because close and unlink can overwrite errno.
      int err = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      return crv::fail("install: write " + tmp.string() + ": " + std::strerror(err));
    }
    done += size_t(n);
  }
  // The data is flushed before the rename, so that a crash does not leave the new name on
  // incomplete contents. fchmod is needed because the umask trims the mode given to open, and a
  // leftover temporary file keeps its old one.
  if (::fsync(fd) != 0 || ::fchmod(fd, 0755) != 0 || ::close(fd) != 0) {
    ::unlink(tmp.c_str());
    return crv::fail("install: " + tmp.string() + ": " + std::strerror(errno));
  }
  // A running program keeps the old file open under its own inode, so the new version takes effect
  // at the next start.
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return crv::fail("install: rename to " + target.string() + ": " + std::strerror(err));
  }
  return {};
}

}  // namespace webshell
