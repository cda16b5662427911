/*
 * Works out where the app keeps its data and resources, either from the Linux environment or from
 * paths handed in. Both directories are held as callables, so a missing home or executable path
 * becomes an error only when somebody asks for that directory.
 */
#include "desktop/app_dirs.hpp"

namespace crv::desktop {

namespace fs = std::filesystem;

AppDirs AppDirs::linux_defaults(const Environment& env) {
  AppDirs d;
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec && !exe.empty()) d.executable = exe;
  auto xdg = env.get("XDG_DATA_HOME");
  auto home = env.get("HOME");
  d.app_local_data = [xdg, home]() -> Result<fs::path> {
    // Only an absolute XDG_DATA_HOME counts, as the base-directory rules say.
    if (xdg && !xdg->empty() && fs::path(*xdg).is_absolute()) return fs::path(*xdg) / kBundleIdentifier;
    if (home && !home->empty()) return fs::path(*home) / ".local" / "share" / kBundleIdentifier;
    return fail("unknown path: no home directory");
  };
  auto exe_copy = d.executable;
  // The folder sits beside the binary: /opt/x/app gives /opt/x/resources. A read_symlink failure
  // above left the path empty, which is reported here.
  d.resource_dir = [exe_copy]() -> Result<fs::path> {
    if (!exe_copy || !exe_copy->has_parent_path()) return fail("unknown path: no executable directory");
    return exe_copy->parent_path() / "resources";
  };
  return d;
}

AppDirs AppDirs::fixed(fs::path ald, fs::path resources, std::optional<fs::path> executable) {
  AppDirs d;
  d.app_local_data = [ald]() -> Result<fs::path> { return ald; };
  d.resource_dir = [resources]() -> Result<fs::path> { return resources; };
  d.executable = std::move(executable);
  return d;
}

}  // namespace crv::desktop
