// The table of commands the pages may run.
#include "lib/app.h"

namespace kivo {

void App::register_commands() {
  dispatcher_.add("app_state", {CommandKind::sync, {}, [this](const Json&) { return app_state(); }});
  dispatcher_.add("island_ready", {CommandKind::sync, {}, [this](const Json&) { return island_ready(); }});
}

}  // namespace kivo
