/*
 * Checks how a dispatcher takes a command by name, tests its arguments, and hands one answer to
 * the reply callback. The fixture registers a sync, a deferred and an async command, and its
 * bodies record what reached them. Async jobs go to a plain vector instead of threads, so a test
 * decides when they run and can look at the state before and after. The last test swaps that
 * vector for a real task pool to show which thread the body runs on.
 */
#include "lib/dispatcher.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "lib/task_pool.h"
#include "lib/texts.h"

namespace kivo {
namespace {

// A dispatcher with a few commands of each shape; async jobs wait in a queue until run.
class DispatcherTest : public ::testing::Test {
 protected:
  std::vector<std::function<void()>> spawned;
  Dispatcher dispatcher{[this](std::function<void()> job) { spawned.push_back(std::move(job)); }};
  // Counts the bodies that ran. It tells a refused command from one whose body ran and failed, as
  // both answer with an error.
  int runs = 0;
  Json seen_args;
  bool hold_replies = false;  // deferred bodies keep their replies in `held`
  std::vector<Reply> held;

  void SetUp() override {
    dispatcher.add("copy_text", {CommandKind::sync, {{"text", accepts_text}}, [this](const Json& args) -> Answer {
                                   ++runs;
                                   seen_args = args;
                                   return Json(true);
                                 }});
    // A deferred command leaves the slot of the returning body empty and gives a second body that
    // receives the reply. That body may call the reply at once or move it away for later.
    dispatcher.add("save_settings",
                   {CommandKind::deferred, {{"next", accepts_settings}}, {}, [this](const Json&, Reply reply) {
                      ++runs;
                      if (hold_replies) held.push_back(std::move(reply));
                      else reply(Json(nullptr));
                    }});
    dispatcher.add(
        "sign_in",
        {CommandKind::async, {{"email", accepts_text}, {"password", accepts_text}}, [this](const Json&) -> Answer {
           ++runs;
           return std::unexpected(Failure{"Identifiants invalides.", "answered 401"});
         }});
  }

  // Only for commands that answer before dispatch returns: the callback refers to the local
  // vector, which is gone afterwards. Tests of late answers therefore keep their own vector and
  // call dispatch directly.
  std::vector<Answer> call(std::string_view name, const Json& args) {
    std::vector<Answer> answers;
    dispatcher.dispatch(name, args, [&](Answer a) { answers.push_back(std::move(a)); });
    return answers;
  }
};

TEST_F(DispatcherTest, NamesMatchExactly) {
  for (const char* name : {"Copy_text", "COPY_TEXT", "copy_text ", " copy_text", "copy-text", "copy", ""}) {
    const auto answers = call(name, Json{{"text", "x"}});
    ASSERT_EQ(answers.size(), 1u) << name;
    ASSERT_FALSE(answers[0].has_value()) << name;
    EXPECT_EQ(answers[0].error().user, unknown_command_text(name));
  }
  EXPECT_EQ(runs, 0);
  // The loop compares with the same function that makes the text, so the wording itself is pinned
  // here once.
  EXPECT_EQ(unknown_command_text("Copy_text"), "Commande inconnue : « Copy_text ».");
}

// Each case names the key the refusal must mention. Keys match by case, a null does not stand for
// a text, and settings given as the string "{}" are not parsed. With two required keys, the one
// that is missing is named, not the first declared.
TEST_F(DispatcherTest, BadArgumentsAreRefusedBeforeTheBodyRuns) {
  struct {
    const char* command;
    Json args;
    const char* key;
  } cases[] = {
      {"copy_text", Json::object(), "text"},
      {"copy_text", Json{{"text", 5}}, "text"},
      {"copy_text", Json{{"text", nullptr}}, "text"},
      {"copy_text", Json{{"Text", "x"}}, "text"},
      {"copy_text", Json(nullptr), "text"},
      {"copy_text", Json::array({"x"}), "text"},
      {"save_settings", Json{{"next", Json{{"sounds", "yes"}}}}, "next"},
      {"save_settings", Json{{"next", Json{{"shortcut", nullptr}}}}, "next"},
      {"save_settings", Json{{"next", "{}"}}, "next"},
      {"sign_in", Json{{"email", "a@b.fr"}}, "password"},
      {"sign_in", Json{{"password", "x"}}, "email"},
  };
  for (const auto& c : cases) {
    const auto answers = call(c.command, c.args);
    ASSERT_EQ(answers.size(), 1u);
    ASSERT_FALSE(answers[0].has_value()) << c.args;
    EXPECT_EQ(answers[0].error().user, invalid_argument_text(c.key, c.command)) << c.args;
  }
  EXPECT_EQ(runs, 0);
  EXPECT_TRUE(spawned.empty()) << "an async command with bad arguments starts no task";
  EXPECT_EQ(invalid_argument_text("text", "copy_text"),
            "Argument « text » absent ou invalide pour la commande « copy_text ».");
}

TEST_F(DispatcherTest, ExtraKeysAreIgnored) {
  // The empty text is deliberate: present but empty is still a valid argument.
  const auto answers = call("copy_text", Json{{"text", ""}, {"window", "island"}, {"n", 3}});
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0], Answer(Json(true)));
  EXPECT_EQ(seen_args.at("text"), "");

  EXPECT_EQ(call("save_settings", Json{{"next", Json{{"sounds", false}, {"whatever", Json::array()}}}}).size(), 1u);
  EXPECT_EQ(runs, 2);
}

TEST_F(DispatcherTest, AsyncCommandsAnswerFromTheirTask) {
  std::vector<Answer> answers;
  dispatcher.dispatch("sign_in", Json{{"email", "a@b.fr"}, {"password", "x"}},
                      [&](Answer a) { answers.push_back(std::move(a)); });
  EXPECT_TRUE(answers.empty()) << "nothing runs until the task does";
  EXPECT_EQ(runs, 0);
  ASSERT_EQ(spawned.size(), 1u);
  // Plays the part of the task's thread. The answer must come during this call, neither at
  // dispatch nor later.
  spawned[0]();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0], Answer(std::unexpected(Failure{"Identifiants invalides.", "answered 401"})));
}

TEST_F(DispatcherTest, DeferredCommandsAnswerWhenTheirBodyDoes) {
  hold_replies = true;
  std::vector<Answer> answers;
  dispatcher.dispatch("save_settings", Json{{"next", Json::object()}},
                      [&](Answer a) { answers.push_back(std::move(a)); });
  EXPECT_EQ(runs, 1) << "the body runs on the calling thread";
  EXPECT_TRUE(spawned.empty());
  EXPECT_TRUE(answers.empty()) << "nothing is answered until the body says";
  ASSERT_EQ(held.size(), 1u);
  held[0](Json(nullptr));
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0], Answer(Json(nullptr)));
}

TEST(DispatcherOnPool, AsyncBodyRunsOffTheCallingThread) {
  TaskPool pool(2);
  Dispatcher dispatcher([&](std::function<void()> job) { pool.submit(std::move(job)); });
  std::thread::id body_thread;
  dispatcher.add("history", {CommandKind::async, {{"q", accepts_text}}, [&](const Json&) -> Answer {
                               body_thread = std::this_thread::get_id();
                               return Json::array();
                             }});
  // A promise can be set only once, so it also stands for the rule of one answer. Getting the
  // result from its future orders the pool thread's write of body_thread before the read below.
  std::promise<Answer> done;
  dispatcher.dispatch("history", Json{{"q", ""}}, [&](Answer a) { done.set_value(std::move(a)); });
  auto future = done.get_future();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(future.get(), Answer(Json::array()));
  EXPECT_NE(body_thread, std::this_thread::get_id());
}

}  // namespace
}  // namespace kivo
