#include "desktop/core/headless_host.h"

#include <condition_variable>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace quarvane::desktop {

namespace {

constexpr std::size_t kKeptBytes = 1 << 20;

// Serialises whole lines from the runtime's threads onto one stream. Lines
// that come while one thread writes wait in memory and go in its next
// write: a tool printing hundreds of thousands of lines costs a write per
// burst, not a write and a flush per line, and lines keep the order in
// which they came.
class LineWriter {
 public:
  explicit LineWriter(std::ostream& out) : out_(out) {}
  // One line made of `parts`. A thread that finds no one writing writes
  // them as they are (a large reply is not copied into a line of its own
  // first), then what came meanwhile.
  void write_parts(std::initializer_list<std::string_view> parts) {
    std::unique_lock lock(mu_);
    if (writing_) {
      for (std::string_view part : parts)
        waiting_.append(part);
      waiting_ += '\n';
      return;
    }
    writing_ = true;
    lock.unlock();
    for (std::string_view part : parts)
      out_.write(part.data(), static_cast<std::streamsize>(part.size()));
    out_.put('\n');
    out_.flush();
    lock.lock();
    while (!waiting_.empty()) {
      std::swap(waiting_, written_);
      lock.unlock();
      out_.write(written_.data(), static_cast<std::streamsize>(written_.size()));
      out_.flush();
      written_.clear();
      lock.lock();
    }
    // A burst's buffers are not kept for the quiet that follows.
    if (written_.capacity() > kKeptBytes)
      written_ = std::string();
    if (waiting_.capacity() > kKeptBytes)
      waiting_ = std::string();
    writing_ = false;
    drained_.notify_all();
  }

  // Returns once every line given so far is on the stream.
  void drain() {
    std::unique_lock lock(mu_);
    drained_.wait(lock, [&] { return !writing_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable drained_;
  std::ostream& out_;
  std::string waiting_;
  // Only the writing thread touches it.
  std::string written_;
  bool writing_ = false;
};

class LineEventSink final : public EventSink {
 public:
  explicit LineEventSink(std::shared_ptr<LineWriter> writer) : writer_(std::move(writer)) {}
  // The name is quoted as it is: the names the emitters accept need no
  // escape.
  EmitResult emit(std::string_view event, std::string payload_json) override {
    if (!is_valid_event_name(event))
      return std::unexpected("invalid event name");
    writer_->write_parts({"{\"event\":\"", event, "\",\"payload\":", payload_json, "}"});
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

// Writes the reply line; `id` is the JSON text of the request's id, echoed
// as it was written.
void write_reply(LineWriter& writer, std::string_view id, const IpcReply& reply) {
  writer.write_parts(
      {"{\"id\":", id,
       reply.ok ? ",\"ok\":true,\"result\":" : ",\"ok\":false,\"error\":", reply.body, "}"});
}

}  // namespace

void run_headless(std::istream& in, std::ostream& out, CommandTable table, SharedAppState state,
                  Runtime& runtime, AuthServices services) {
  // Reading flushes the stream the input is tied to (standard input is tied
  // to standard output), and that flush would touch the output outside the
  // writer's lock while replies are written from the runtime's threads: a
  // line written twice, or two run together. Only the writer flushes.
  std::ostream* const tied = in.tie(nullptr);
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
      write_reply(*writer, "null",
                  IpcReply::rejected_text(
                      "invalid request: expected {\"id\":…,\"cmd\":\"…\",\"args\":{…}}"));
      continue;
    }
    std::string id(request.find("id").value_or("null"));
    if (repeated_arg) {
      write_reply(*writer, id, IpcReply::rejected_text(*repeated_arg));
      continue;
    }
    std::string args(request.find("args").value_or("{}"));
    pending->add();
    dispatcher.dispatch(IpcCall{std::move(*command), std::move(args),
                                ReplyHandle([writer, pending, id](IpcReply reply) {
                                  write_reply(*writer, id, reply);
                                  pending->done();
                                })});
  }
  pending->wait_idle();
  writer->drain();
  in.tie(tied);
}

}  // namespace quarvane::desktop
