/*
 * Keeps a table of commands by name and runs the one a page calls. dispatch refuses an unknown
 * name or a bad argument through the reply before any body runs, then picks the path by the
 * command's kind. Bodies that return a value end in answer, which sends it or stores the reply in
 * the withheld list shared with the pool's tasks.
 */
#include "lib/dispatcher.h"

#include <algorithm>

#include "lib/settings.h"
#include "lib/texts.h"

namespace kivo {

bool accepts_text(const Json& value) { return value.is_string(); }
bool accepts_settings(const Json& value) { return settings_from_json(value).has_value(); }

Dispatcher::Dispatcher(Spawn spawn_async) : spawn_async_(std::move(spawn_async)) {}

void Dispatcher::add(std::string name, Command command) {
  commands_.insert_or_assign(std::move(name), std::move(command));
}

std::vector<CommandShape> Dispatcher::shapes() const {
  std::vector<CommandShape> out;
  for (const auto& [name, command] : commands_) out.push_back({name, command.kind, command.args});
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return out;
}

void Dispatcher::dispatch(std::string_view name, const Json& args, const Reply& reply) const {
  const auto it = commands_.find(std::string(name));
  if (it == commands_.end()) {
    reply(std::unexpected(Failure::user_only(unknown_command_text(name))));
    return;
  }
  const Command& command = it->second;
  for (const ArgSpec& spec : command.args) {
    const bool ok = args.is_object() && args.contains(spec.key) && spec.accepts(args.at(spec.key));
    if (!ok) {
      reply(std::unexpected(Failure::user_only(invalid_argument_text(spec.key, name))));
      return;
    }
  }
  // Only a command that declares no arguments gets here with something other than an object; its
  // body then sees an empty one.
  const Json own_args = args.is_object() ? args : Json::object();
  if (command.kind == CommandKind::deferred) {
    command.deferred_body(own_args, reply);
    return;
  }
  if (command.kind == CommandKind::sync) {
    answer(command.body(own_args), reply, *withheld_);
    return;
  }
  // The task owns copies of all it uses, so it needs neither this dispatcher nor the caller's
  // references once it runs.
  spawn_async_(
      [withheld = withheld_, body = command.body, own_args, reply] { answer(body(own_args), reply, *withheld); });
}

void Dispatcher::answer(std::optional<Answer> answer, const Reply& reply, Withheld& withheld) {
  if (answer) {
    reply(std::move(*answer));
    return;
  }
  std::lock_guard lock(withheld.mutex);
  withheld.replies.push_back(reply);
}

}  // namespace kivo
