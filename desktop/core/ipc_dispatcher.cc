/*
 * Takes a call by its command name, runs the matching body and makes sure that the caller gets one
 * answer. The table holds two kinds of commands: in-place bodies run inside dispatch on the
 * calling thread, task bodies are spawned on the runtime as coroutines. Exceptions derived from
 * std::exception become error replies in both cases. ReplyHandle backs this up by answering for
 * itself when it is destroyed or overwritten before a reply was sent.
 */
#include "desktop/core/ipc_dispatcher.h"

#include <algorithm>

#include <cstdio>
#include <cstdlib>
#include <exception>

#include <fmt/format.h>

#include "common/log.h"
#include "desktop/core/log_targets.h"

namespace quarvane::desktop {

namespace {

// Runs one task command to its end and answers once, whatever happens.
asio::awaitable<void> run_task(std::shared_ptr<const CommandTable::Entry> entry, CommandContext ctx,
                               IpcCall call) {
  // The parameters are taken by value because the coroutine outlives the dispatch that started it;
  // the shared entry keeps the body and the name alive until the end.
  IpcReply reply;
  try {
    reply = co_await entry->task(std::move(ctx), IpcArgs(std::move(call.args)), entry->name);
  } catch (const std::exception& e) {
    log::error(kIpcLogTarget, "command failed unexpectedly",
               {{"command", entry->name}, {"error", e.what()}});
    reply = IpcReply::from_error(CommandError::internal_error(e.what()));
  }
  call.reply.send(std::move(reply));
}

}  // namespace

IpcReply IpcReply::from_error(CommandError error) {
  return {false, valid_utf8_text(json::to_json(command_error_to_json(std::move(error))))};
}
IpcReply IpcReply::rejected_text(std::string_view text) {
  return {false, command_result_json(std::string(text))};
}

// A handle that still owes an answer gives it before it takes over the other's sink, or the
// earlier caller would wait forever. Assigning a handle to itself changes nothing.
ReplyHandle& ReplyHandle::operator=(ReplyHandle&& other) noexcept {
  if (this != &other) {
    if (sink_)
      send(IpcReply::rejected_text("command dropped its reply"));
    sink_ = std::exchange(other.sink_, nullptr);
  }
  return *this;
}

ReplyHandle::~ReplyHandle() {
  if (sink_)
    send(IpcReply::rejected_text("command dropped its reply"));
}

void ReplyHandle::send(IpcReply reply) {
  if (!sink_)
    return;
  // The sink is taken out before it is called, so a second send, even one made from within the
  // sink, finds nothing and returns.
  auto sink = std::exchange(sink_, nullptr);
  sink(std::move(reply));
}

void CommandTable::insert(std::shared_ptr<const Entry> entry) {
  std::string name = entry->name;
  // A second command of the same name ends the program at registration instead of silently hiding
  // one of the two.
  if (!entries_.emplace(std::move(name), std::move(entry)).second) {
    std::fprintf(stderr, "command registered twice\n");
    std::abort();
  }
}

void CommandTable::add_task(std::string name, TaskBody body, CommandSignature signature) {
  // Just one of the two bodies is set in an entry; invoke_handler tells the kinds apart by whether
  // in_place is set.
  insert(std::make_shared<const Entry>(
      Entry{std::move(name), std::move(body), nullptr, std::move(signature)}));
}

void CommandTable::add_in_place(std::string name, InPlaceBody body, CommandSignature signature) {
  insert(std::make_shared<const Entry>(
      Entry{std::move(name), nullptr, std::move(body), std::move(signature)}));
}

std::string CommandTable::describe() const {
  json::JsonValue::Array commands;
  // Going through the sorted names keeps the description in the same order whatever order the
  // entries have in the table.
  for (const std::string& name : names()) {
    const CommandSignature& signature = entries_.find(name)->second->signature;
    json::JsonValue::Array args;
    for (const CommandSignature::Arg& arg : signature.args)
      args.push_back(json::JsonValue::ordered({{"key", arg.key}, {"type", arg.shape}}));
    commands.push_back(json::JsonValue::ordered({{"name", name},
                                                 {"args", json::JsonValue(std::move(args))},
                                                 {"result", signature.result}}));
  }
  return json::to_json(
      json::JsonValue::ordered({{"commands", json::JsonValue(std::move(commands))}}));
}

bool CommandTable::contains(std::string_view name) const {
  return entries_.find(name) != entries_.end();
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  out.reserve(entries_.size());
  for (const auto& [name, entry] : entries_)
    out.push_back(name);
  std::ranges::sort(out);
  return out;
}

Dispatcher::Dispatcher(CommandTable table, CommandContext context)
    : table_(std::move(table)), context_(std::move(context)) {
  // Commands may use the event sink without a null check, as a missing one is replaced here. A
  // missing clock is taken to mean that no services were given, and the whole set is replaced.
  if (!context_.events)
    context_.events = std::make_shared<NullEventSink>();
  if (!context_.services.clock)
    context_.services = system_auth_services();
}

bool Dispatcher::invoke_handler(IpcCall& call) {
  auto it = table_.entries_.find(std::string_view(call.command));
  // The call is left untouched when the name is unknown, because dispatch still needs its command
  // text and its reply handle for the refusal.
  if (it == table_.entries_.end())
    return false;
  const auto& entry = it->second;
  if (entry->in_place) {
    IpcCall taken = std::move(call);
    IpcReply reply;
    try {
      reply = entry->in_place(context_, IpcArgs(std::move(taken.args)), entry->name);
    } catch (const std::exception& e) {
      reply = IpcReply::from_error(CommandError::internal_error(e.what()));
    }
    taken.reply.send(std::move(reply));
    return true;
  }
  // Each task gets its own copy of the context, while an in-place body works with the
  // dispatcher's. True means that the call was taken over, not that it has finished.
  context_.runtime->spawn(run_task(entry, context_, std::move(call)));
  return true;
}

void Dispatcher::dispatch(IpcCall call) {
  if (invoke_handler(call))
    return;
  call.reply.send(IpcReply::rejected_text(fmt::format("Command {} not found", call.command)));
}

}  // namespace quarvane::desktop
