// corvane-os with the smoke test's page in place of the interface: the same
// program, plus one command through which the page reports what it saw. The
// report goes to standard output as one line "SMOKE-REPORT <json>".
#include <cstdio>
#include <string>

#include "corvane_os_smoke_page_assets.hpp"
#include "desktop/window_app.hpp"

int main() {
  crv::desktop::WindowAppOptions options;
  options.extra_commands = [](std::string_view command, const webshell::Json& args) {
    if (command != "smoke_report") return webshell::DispatchOutcome::not_handled();
    std::string line = "SMOKE-REPORT " + args.value("report", webshell::Json(nullptr)).dump() + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    return webshell::DispatchOutcome::answer(nullptr);
  };
  return crv::desktop::run_window_app(corvane_os_smoke_page_assets(), std::move(options));
}
