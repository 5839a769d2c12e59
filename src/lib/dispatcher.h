#pragma once
// Routes a page's command to its body: exact, case-sensitive names; each declared argument is
// checked before the body runs; keys nobody declared are ignored. Sync bodies run on the calling
// (main) thread, async ones on the task pool; deferred ones on the calling thread too, answering
// through the reply they are handed, maybe from a later turn of the main loop (a desktop that
// asks the user first). Every call is answered exactly once, except one
// whose body withholds its answer because the process is about to restart: its reply is kept,
// unanswered, for the rest of the process's life, so the page sees no answer at all rather
// than a dropped call's error.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/json.h"
#include "platform/shell.h"

namespace kivo {

enum class CommandKind { sync, async, deferred };

struct ArgSpec {
  std::string key;
  bool (*accepts)(const Json& value);
  bool operator==(const ArgSpec&) const = default;
};

struct Command {
  CommandKind kind = CommandKind::sync;
  std::vector<ArgSpec> args;
  // Gets the page's argument object, with every declared key present and well typed; nothing
  // to withhold the answer.
  std::function<std::optional<Answer>(const Json& args)> body;
  // For `deferred` commands, in place of `body`: gets the same arguments and the reply, which it
  // calls exactly once.
  std::function<void(const Json& args, Reply reply)> deferred_body = {};
};

// What the pages may rely on of a command: its name, how it runs, the arguments it checks.
struct CommandShape {
  std::string name;
  CommandKind kind;
  std::vector<ArgSpec> args;
  bool operator==(const CommandShape&) const = default;
};

bool accepts_text(const Json& value);
bool accepts_settings(const Json& value);

class Dispatcher {
 public:
  using Spawn = std::function<void(std::function<void()>)>;
  explicit Dispatcher(Spawn spawn_async);

  void add(std::string name, Command command);
  void dispatch(std::string_view name, const Json& args, const Reply& reply) const;
  // Every command added, ordered by name.
  std::vector<CommandShape> shapes() const;

 private:
  struct Withheld {
    std::mutex mutex;
    std::vector<Reply> replies;
  };
  static void answer(std::optional<Answer> answer, const Reply& reply, Withheld& withheld);

  Spawn spawn_async_;
  std::unordered_map<std::string, Command> commands_;
  // Shared with the tasks, which may outlive the dispatcher while the pool winds down.
  std::shared_ptr<Withheld> withheld_ = std::make_shared<Withheld>();
};

}  // namespace kivo
