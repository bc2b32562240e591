#include "desktop/core/headless_host.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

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
    writer_->write("{\"event\":" + json::encode_json(std::string(event)) +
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

// `id` is the JSON text of the request's id, echoed as it was written.
std::string reply_line(std::string_view id, const IpcReply& reply) {
  std::string line = "{\"id\":" + std::string(id) + ",\"ok\":" + (reply.ok ? "true" : "false");
  line += reply.ok ? ",\"result\":" : ",\"error\":";
  line += reply.body;
  line += "}";
  return line;
}

}  // namespace

void run_headless(std::istream& in, std::ostream& out, CommandTable table, SharedAppState state,
                  Runtime& runtime, AuthServices services) {
  auto writer = std::make_shared<LineWriter>(out);
  auto pending = std::make_shared<Pending>();
  Dispatcher dispatcher(std::move(table),
                        CommandContext{std::move(state), std::make_shared<LineEventSink>(writer),
                                       &runtime, std::move(services)});
  std::string line;
  while (std::getline(in, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos)
      continue;
    IpcArgs request(line);
    std::optional<std::string> command;
    if (std::optional<std::string_view> cmd = request.find("cmd")) {
      if (auto text = json::decode_json<std::string>(*cmd))
        command = std::move(*text);
    }
    std::optional<RepeatedKey> repeated = first_repeated_key(line);
    std::optional<std::string> repeated_arg;
    if (repeated && command)
      repeated_arg = repeated_arg_text(*repeated, *command);
    if (!command || (repeated && !repeated_arg)) {
      writer->write(reply_line(
          "null", IpcReply::rejected_text(
                      "invalid request: expected {\"id\":…,\"cmd\":\"…\",\"args\":{…}}")));
      continue;
    }
    std::string id(request.find("id").value_or("null"));
    if (repeated_arg) {
      writer->write(reply_line(id, IpcReply::rejected_text(*repeated_arg)));
      continue;
    }
    std::string args(request.find("args").value_or("{}"));
    pending->add();
    dispatcher.dispatch(IpcCall{std::move(*command), std::move(args),
                                ReplyHandle([writer, pending, id](IpcReply reply) {
                                  writer->write(reply_line(id, reply));
                                  pending->done();
                                })});
  }
  pending->wait_idle();
}

}  // namespace quarvane::desktop
