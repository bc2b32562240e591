#include "desktop/core/headless_host.h"

#include <condition_variable>
#include <mutex>
#include <string>

namespace quarvane::desktop {

namespace {

// Serialises whole lines from the runtime's threads onto one stream.
class LineWriter {
 public:
  explicit LineWriter(std::ostream& out) : out_(out) {}
  void write(const std::string& line) {
    std::lock_guard lock(mu_);
    out_ << line << '\n';
    out_.flush();
  }

 private:
  std::mutex mu_;
  std::ostream& out_;
};

class LineEventSink final : public EventSink {
 public:
  explicit LineEventSink(std::shared_ptr<LineWriter> writer) : writer_(std::move(writer)) {}
  EmitResult emit(std::string_view event, std::string payload_json) override {
    writer_->write("{\"event\":" + IpcJson(std::string(event)).dump() +
                   ",\"payload\":" + payload_json + "}");
    return {};
  }

 private:
  std::shared_ptr<LineWriter> writer_;
};

// Counts calls not yet answered, so the end of input can wait for them.
class Pending {
 public:
  void add() {
    std::lock_guard lock(mu_);
    ++count_;
  }
  void done() {
    std::lock_guard lock(mu_);
    if (--count_ == 0)
      cv_.notify_all();
  }
  void wait_idle() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return count_ == 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int count_ = 0;
};

std::string reply_line(const IpcJson& id, const IpcReply& reply) {
  std::string line = "{\"id\":" + id.dump() + ",\"ok\":" + (reply.ok ? "true" : "false");
  line += reply.ok ? ",\"result\":" : ",\"error\":";
  line += reply.body;
  line += "}";
  return line;
}

}  // namespace

void run_headless(std::istream& in, std::ostream& out, CommandTable table, SharedAppState state,
                  Runtime& runtime) {
  auto writer = std::make_shared<LineWriter>(out);
  auto pending = std::make_shared<Pending>();
  Dispatcher dispatcher(
      std::move(table),
      CommandContext{std::move(state), std::make_shared<LineEventSink>(writer), &runtime});
  std::string line;
  while (std::getline(in, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos)
      continue;
    ParsedIpcText parsed = parse_ipc_text(line);
    IpcJson& request = parsed.value;
    std::optional<std::string> repeated_arg;
    if (parsed.repeated && request.is_object() && request.contains("cmd") &&
        request["cmd"].is_string()) {
      repeated_arg = repeated_arg_text(*parsed.repeated, request["cmd"].get<std::string>());
    }
    if (request.is_discarded() || !request.is_object() || !request.contains("cmd") ||
        !request["cmd"].is_string() || (parsed.repeated && !repeated_arg)) {
      writer->write(reply_line(
          nullptr, IpcReply::rejected_text(
                       "invalid request: expected {\"id\":…,\"cmd\":\"…\",\"args\":{…}}")));
      continue;
    }
    IpcJson id = request.value("id", IpcJson(nullptr));
    if (repeated_arg) {
      writer->write(reply_line(id, IpcReply::rejected_text(*repeated_arg)));
      continue;
    }
    IpcJson args = request.contains("args") ? request["args"] : IpcJson::object();
    pending->add();
    dispatcher.dispatch(IpcCall{request["cmd"].get<std::string>(), std::move(args),
                                ReplyHandle([writer, pending, id](IpcReply reply) {
                                  writer->write(reply_line(id, reply));
                                  pending->done();
                                })});
  }
  pending->wait_idle();
}

}  // namespace quarvane::desktop
