// Each command's described signature against how the command really decodes:
// the web interface's types are checked against the description, so a
// description that drifted from the decoding would let a wrong page pass.
// For every argument of every command, a call that gives the arguments before
// it and then leaves it out (a required one) or gives it a value of the wrong
// kind must be refused naming that argument; no call here gets past its
// arguments, so no command body runs.
#include <future>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "desktop/app/startup.h"
#include "desktop/core/ipc_dispatcher.h"
#include "json/json.h"

namespace quarvane::desktop {
namespace {

const json::JsonValue* inner(const json::JsonValue& shape, std::string_view key) {
  return shape.find(key);
}

// A value the shape takes.
json::JsonValue sample(const json::JsonValue& shape) {
  if (const std::string* scalar = shape.as_string()) {
    if (*scalar == "integer" || *scalar == "number")
      return 1;
    if (*scalar == "string")
      return "x";
    if (*scalar == "boolean")
      return true;
    return nullptr;
  }
  if (inner(shape, "nullable"))
    return nullptr;
  if (inner(shape, "list"))
    return json::JsonValue(json::JsonValue::Array{});
  if (inner(shape, "map"))
    return json::JsonValue(json::JsonValue::Object{});
  json::JsonValue::Object record;
  for (const json::JsonValue& field : *inner(shape, "fields")->as_array()) {
    if (*field.find("mark")->as_string() == "required")
      record.emplace(*field.find("key")->as_string(), sample(*field.find("type")));
  }
  return json::JsonValue(std::move(record));
}

// A value the shape refuses; nothing for a shape that takes any value.
std::optional<json::JsonValue> wrong(const json::JsonValue& shape) {
  if (const std::string* scalar = shape.as_string()) {
    if (*scalar == "string")
      return 1;
    if (*scalar == "any" || *scalar == "null")
      return std::nullopt;
    return "x";
  }
  if (const json::JsonValue* of = inner(shape, "nullable"))
    return wrong(*of);
  return "x";
}

class CommandSignatureTest : public ::testing::Test {
 protected:
  CommandSignatureTest()
      : runtime_(2, 2),
        table_(build_command_table()),
        described_(*json::parse_json(table_.describe())),
        dispatcher_(build_command_table(),
                    CommandContext{make_shared_state(AppState::from_config(AppConfig::defaults())),
                                   nullptr, &runtime_}) {}

  IpcReply call(std::string name, const json::JsonValue& args) {
    std::promise<IpcReply> promise;
    auto future = promise.get_future();
    dispatcher_.dispatch(IpcCall{
        std::move(name), json::to_json(args),
        ReplyHandle([p = std::move(promise)](IpcReply r) mutable { p.set_value(std::move(r)); })});
    return future.get();
  }

  Runtime runtime_;
  CommandTable table_;
  json::JsonValue described_;
  Dispatcher dispatcher_;
};

TEST_F(CommandSignatureTest, DescribesEveryCommandOnce) {
  const json::JsonValue::Array& commands = *described_.find("commands")->as_array();
  ASSERT_EQ(commands.size(), table_.size());
  const json::JsonValue* login = nullptr;
  for (const json::JsonValue& command : commands) {
    if (*command.find("name")->as_string() == "login")
      login = &command;
  }
  ASSERT_NE(login, nullptr);
  EXPECT_EQ(json::to_json(*login->find("args")),
            R"([{"key":"serverUrl","type":"string"},{"key":"username","type":"string"},)"
            R"({"key":"password","type":"string"}])");
  EXPECT_EQ(*login->find("result")->find("record")->as_string(), "SessionUser");
}

TEST_F(CommandSignatureTest, EveryDescribedArgumentIsTheOneTheCommandDecodes) {
  int checked = 0;
  for (const json::JsonValue& command : *described_.find("commands")->as_array()) {
    const std::string& name = *command.find("name")->as_string();
    const json::JsonValue::Array& args = *command.find("args")->as_array();
    json::JsonValue::Object before;
    for (const json::JsonValue& arg : args) {
      const std::string& key = *arg.find("key")->as_string();
      const json::JsonValue& shape = *arg.find("type");
      const std::string refusal = "invalid args `" + key + "` for command `" + name + "`";
      const bool required = inner(shape, "nullable") == nullptr;
      if (required) {
        IpcReply left_out = call(name, json::JsonValue(before));
        EXPECT_FALSE(left_out.ok) << name << " without " << key;
        EXPECT_NE(
            left_out.body.find(refusal + ": command " + name + " missing required key " + key),
            std::string::npos)
            << name << " without " << key << ": " << left_out.body;
        ++checked;
      }
      if (std::optional<json::JsonValue> bad = wrong(shape)) {
        json::JsonValue::Object given = before;
        given.insert_or_assign(key, *bad);
        IpcReply refused = call(name, json::JsonValue(std::move(given)));
        EXPECT_FALSE(refused.ok) << name << " with a wrong " << key;
        EXPECT_NE(refused.body.find(refusal), std::string::npos)
            << name << " with a wrong " << key << ": " << refused.body;
        ++checked;
      }
      if (!required)
        continue;
      before.insert_or_assign(key, sample(shape));
    }
  }
  EXPECT_GT(checked, 300);
}

}  // namespace
}  // namespace quarvane::desktop
