/*
 * Keeps the install record in install_state.json and answers the onboarding commands from it. The
 * commands that use the record find its location first, then go through
 * read_or_create_install_state, which loads the file or replaces it. Completed onboarding is tied
 * to stored auth data: a record that claims completion without such data is set back when it is
 * read. Nothing is cached between calls, so the file is the only shared state.
 */
#include "desktop/onboarding.hpp"

#include <cstdio>

#include "desktop/process.hpp"
#include "desktop/storage.hpp"

namespace crv::desktop {

namespace fs = std::filesystem;
using namespace std::chrono;

Json InstallState::to_json() const {
  Json j = Json::object();
  j["schema_version"] = schema_version;
  j["onboarding_complete"] = onboarding_complete;
  j["install_id"] = install_id;
  j["completed_at"] = completed_at ? Json(*completed_at) : Json(nullptr);
  return j;
}

// The indexes into f follow the order of kFields, so the two must change together. The first field
// that fails to convert decides the error.
Result<InstallState> InstallState::from_json(const Json& v) {
  static constexpr FieldSpec kFields[] = {
      {"schema_version", true}, {"onboarding_complete", true}, {"install_id", true}, {"completed_at", false}};
  auto f = record_fields(v, "struct InstallState", kFields);
  if (!f) return tl::unexpected(f.error());
  InstallState s;
  auto ver = read_u32((*f)[0]);
  if (!ver) return tl::unexpected(ver.error());
  auto done = read_bool((*f)[1]);
  if (!done) return tl::unexpected(done.error());
  auto id = read_string((*f)[2]);
  if (!id) return tl::unexpected(id.error());
  auto at = read_opt_string((*f)[3]);
  if (!at) return tl::unexpected(at.error());
  s.schema_version = *ver;
  s.onboarding_complete = *done;
  s.install_id = std::move(*id);
  s.completed_at = std::move(*at);
  return s;
}

// Formats UTC time in whole seconds, such as 1970-01-01T00:00:00Z for the epoch. Times before the
// epoch give an empty string, which also keeps the divisions below free of negative values.
std::string format_system_time(system_clock::time_point t) {
  if (t < system_clock::time_point{}) return "";
  long long secs = duration_cast<seconds>(t.time_since_epoch()).count();
  long long days = secs / 86400;
  long long rest = secs % 86400;
  // Civil date from days since 1970-01-01 (proleptic Gregorian).
  long long z = days + 719468;
  // Years are counted from March here, which puts the leap day last, and 146097 is the number of
  // days in 400 years. For day 0, z is 719468, era 4, doe 135080, yoe 369 and doy 306. That gives
  // mp 10 and d 1, hence month 1 of 1969, and the step for January and February makes it 1970.
  long long era = z / 146097;
  long long doe = z - era * 146097;
  long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long long y = yoe + era * 400;
  long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  long long mp = (5 * doy + 2) / 153;
  long long d = doy - (153 * mp + 2) / 5 + 1;
  long long m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ", y, m, d, rest / 3600, (rest % 3600) / 60,
                rest % 60);
  return buf;
}

// The id is the time in nanoseconds as 16 hex digits, so one second after the epoch gives
// install-000000003b9aca00. Times at or before the epoch give all zeros.
std::string make_install_id(system_clock::time_point t) {
  unsigned long long ns = 0;
  if (t > system_clock::time_point{})
    ns = static_cast<unsigned long long>(duration_cast<nanoseconds>(t.time_since_epoch()).count());
  char buf[48];
  std::snprintf(buf, sizeof buf, "install-%016llx", ns);
  return buf;
}

// True if the store file holds any character besides spaces and line breaks, or if the fragments
// directory directly contains a name ending in .parquet. Files or directories that are missing or
// cannot be read count as empty.
bool auth_storage_is_populated(const fs::path& ald) {
  fs::path store = ald / "storage" / "auth" / "zentha.jsonl";
  std::error_code ec;
  if (fs::is_regular_file(store, ec)) {
    if (auto text = read_file(store)) {
      for (char c : *text)
        if (c != ' ' && c != '\n' && c != '\r') return true;
    }
  }
  fs::directory_iterator it(ald / "storage" / "fragments" / "auth", ec), end;
  if (ec) return false;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().native();
    // The last dot decides, so "a.parquet.tmp" does not count.
    auto dot = name.rfind('.');
    // A name that is only ".parquet" has no extension.
    if (dot != std::string::npos && dot != 0 && name.substr(dot + 1) == "parquet") return true;
  }
  return false;
}

namespace {

Status write_state(const fs::path& file, const InstallState& s) {
  std::string text;
  try {
    text = to_pretty(s.to_json());
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  auto w = write_file(file, text);
  if (!w) return fail("write install_state.json: " + w.error().full());
  return {};
}

}  // namespace

// Always returns a usable state: failed writes are ignored here, and the caller still gets the
// values held in memory.
InstallState read_or_create_install_state(const fs::path& file, const fs::path& ald) {
  if (auto text = read_file(file)) {
    if (auto parsed = parse_json(*text); parsed && !parsed->first_duplicate) {
      if (auto s = InstallState::from_json(parsed->value); s && s->schema_version == 1) {
        // The correction goes one way only. Auth data that turns up later does not mark an
        // existing record as complete.
        if (s->onboarding_complete && !auth_storage_is_populated(ald)) {
          s->onboarding_complete = false;
          s->completed_at.reset();
          (void)write_state(file, *s);
        }
        return *s;
      }
    }
  }
  // Reached when the file is missing, unreadable, malformed, has repeated keys or is of another
  // schema version. The new record overwrites it and carries a new install id.
  InstallState s;
  bool populated = auth_storage_is_populated(ald);
  auto now = system_clock::now();
  s.install_id = make_install_id(now);
  s.onboarding_complete = populated;
  if (populated) s.completed_at = format_system_time(now);
  (void)write_state(file, s);
  return s;
}

namespace {

Result<std::pair<fs::path, fs::path>> state_location(const AppDirs& dirs) {
  auto ald = dirs.app_local_data();
  if (!ald) return fail("app_local_data_dir failed: " + ald.error().full());
  fs::path file = *ald / "install_state.json";
  std::error_code ec;
  // An error here is not reported directly; it shows up when the state file is written.
  fs::create_directories(file.parent_path(), ec);
  return std::pair{file, *ald};
}

// Unlike the read path, this reports a failed write, since the change would otherwise be lost.
// Completion set while auth storage is empty lasts only until the next read, which clears it
// again.
Result<Json> set_onboarding(const AppDirs& dirs, bool complete) {
  auto loc = state_location(dirs);
  if (!loc) return tl::unexpected(loc.error());
  InstallState s = read_or_create_install_state(loc->first, loc->second);
  s.onboarding_complete = complete;
  if (complete) s.completed_at = format_system_time(system_clock::now());
  else s.completed_at.reset();
  auto w = write_state(loc->first, s);
  if (!w) return tl::unexpected(w.error());
  return Json(nullptr);
}

}  // namespace

Result<Json> cmd_get_install_state(const AppDirs& dirs) {
  auto loc = state_location(dirs);
  if (!loc) return tl::unexpected(loc.error());
  // Even this query may write, as it creates or corrects the file on the way.
  return read_or_create_install_state(loc->first, loc->second).to_json();
}

Result<Json> cmd_is_auth_storage_populated(const AppDirs& dirs) {
  auto ald = dirs.app_local_data();
  if (!ald) return fail("app_local_data_dir failed: " + ald.error().full());
  return Json(auth_storage_is_populated(*ald));
}

Result<Json> cmd_complete_onboarding(const AppDirs& dirs) { return set_onboarding(dirs, true); }
Result<Json> cmd_reset_onboarding(const AppDirs& dirs) { return set_onboarding(dirs, false); }

}  // namespace crv::desktop
