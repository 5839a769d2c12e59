// The table of commands the pages may run.
#include "lib/app.h"
#include "lib/texts.h"

namespace kivo {

// Fills the dispatcher with the commands a page can call by name. Each entry gives a kind, a check
// for each argument it takes, and a body. Sync and async bodies return their Answer, while
// deferred ones leave that slot empty and take a Reply to call when the work is finished. The
// bodies capture `this`: `dispatcher_` is declared last in App, so the table is destroyed before
// the members its bodies call.
void App::register_commands() {
  dispatcher_.add("app_state", {CommandKind::sync, {}, [this](const Json&) { return app_state(); }});
  dispatcher_.add("island_ready", {CommandKind::sync, {}, [this](const Json&) { return island_ready(); }});
  dispatcher_.add("island_rest", {CommandKind::sync, {{"seq", accepts_island_seq}}, [this](const Json& args) -> Answer {
                                    pages_.island_rested(args.at("seq").get<uint64_t>());
                                    return Json(nullptr);
                                  }});
  dispatcher_.add("island_area",
                  {CommandKind::sync, {{"area", accepts_drawn_area}}, [this](const Json& args) -> Answer {
                     // The result is dereferenced unchecked, so `accepts_drawn_area` has to refuse
                     // whatever `read_drawn_area` cannot read.
                     platform_.shell.set_drawn_area("island", *read_drawn_area(args.at("area")));
                     return Json(nullptr);
                   }});
  dispatcher_.add("save_settings",
                  {CommandKind::deferred, {{"next", accepts_settings}}, {}, [this](const Json& args, Reply reply) {
                     // The reply is handed over with the work: from here on, `save_settings` has
                     // to answer the page.
                     settings_commands_.save_settings(args.at("next"), std::move(reply));
                   }});
  dispatcher_.add("copy_text", {CommandKind::sync, {{"text", accepts_text}}, [this](const Json& args) {
                                  // The reference points into `args` and no copy is made, so the
                                  // text is good only for the length of this call.
                                  return copy_text(args.at("text").get_ref<const std::string&>());
                                }});
  dispatcher_.add("open_shortcut_settings",
                  {CommandKind::sync, {}, [this](const Json&) -> Answer {
                     // The return type is spelled out because the two returns differ: a null Json
                     // for success, an unexpected Failure otherwise.
                     if (platform_.hotkeys.open_desktop_settings()) return Json(nullptr);
                     return std::unexpected(
                         Failure{kShortcutSettingsFailedText, "the desktop's shortcut settings could not be opened"});
                   }});
  dispatcher_.add("request_accessibility",
                  {CommandKind::sync, {}, [this](const Json&) { return request_accessibility(); }});
  dispatcher_.add("open_privacy", {CommandKind::sync, {{"kind", accepts_text}}, [this](const Json& args) {
                                     return open_privacy(args.at("kind").get_ref<const std::string&>());
                                   }});
  dispatcher_.add("open_kivo", {CommandKind::sync, {}, [this](const Json&) { return open_kivo(); }});
  dispatcher_.add("sign_in",
                  {CommandKind::async, {{"email", accepts_text}, {"password", accepts_text}}, [this](const Json& args) {
                     return account_.sign_in(args.at("email").get_ref<const std::string&>(),
                                             args.at("password").get_ref<const std::string&>());
                   }});
  dispatcher_.add("sign_out", {CommandKind::async, {}, [this](const Json&) { return account_.sign_out(); }});
  dispatcher_.add("history", {CommandKind::async, {{"q", accepts_text}}, [this](const Json& args) {
                                return account_.history(args.at("q").get_ref<const std::string&>());
                              }});
  dispatcher_.add("kept", {CommandKind::async, {}, [this](const Json&) { return kept(); }});
  dispatcher_.add("retry_kept",
                  {CommandKind::deferred, {{"id", accepts_text}}, {}, [this](const Json& args, Reply reply) {
                     const std::string& id = args.at("id").get_ref<const std::string&>();
                     // A malformed id is answered here, before it reaches the controller, with the
                     // same user text that `process_retry` gives for an id it can no longer read.
                     if (!valid_kept_id(id))
                       return reply(std::unexpected(Failure{kNoLongerKeptText, "no such kept dictation"}));
                     // The id is copied into the by-value parameter, since the retry runs later on
                     // the dictation worker, when `args` may be gone. The reply comes at once if a
                     // recording or another dictation is under way, otherwise after the exchange
                     // with the server.
                     dictation_.retry_kept(id, std::move(reply));
                   }});
  dispatcher_.add("delete_kept", {CommandKind::async, {{"id", accepts_text}}, [this](const Json& args) {
                                    return delete_kept(args.at("id").get_ref<const std::string&>());
                                  }});
  dispatcher_.add("check_update", {CommandKind::async, {}, [this](const Json&) { return updates_.check_update(); }});
  dispatcher_.add("install_update",
                  {CommandKind::async, {}, [this](const Json&) { return updates_.install_update(); }});
}

}  // namespace kivo
