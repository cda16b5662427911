// corvane-os: the desktop program's entry. It takes no arguments.
#include "corvane_embedded_assets.hpp"
#include "desktop/window_app.hpp"

int main() { return crv::desktop::run_window_app(corvane_embedded_assets()); }
