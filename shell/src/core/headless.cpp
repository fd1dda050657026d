/*
 * Runs commands without a window. call_async builds an Invoke tagged with window "main" and hands
 * it to the handler. call blocks on a promise until the responder answers, and call_message
 * decodes bridge text first. Events go synchronously to the registered listeners whose name
 * matches, and spawned tasks go to the pool.
 */
#include "vellmar_shell/headless.hpp"

#include <cstdio>
#include <cstdlib>
#include <future>

#include "vellmar_shell/shell_protocol.hpp"

namespace vellmar_shell {

HeadlessApp::HeadlessApp(Context context, CommandHandler handler, std::size_t workers)
    : context_(std::move(context)), handler_(std::move(handler)), pool_(workers) {}

HeadlessApp::~HeadlessApp() = default;

Result<void> HeadlessApp::emit(std::string_view event, std::string payload_json) {
  // Listeners run while this lock is held, so they must not call listen, unlisten or emit on this
  // app.
  std::lock_guard lock(listeners_mutex_);
  const EmittedEvent emitted{std::string(event), std::move(payload_json)};
  for (const auto& entry : listeners_) {
    if (entry.event == event) entry.listener(emitted);
  }
  return {};
}

void HeadlessApp::spawn(std::function<void()> task) { pool_.post(std::move(task)); }

void HeadlessApp::restart() {
  // _Exit ends the process without destructors or atexit handlers, so nothing queued in the pool
  // runs.
  std::fputs("restart requested\n", stderr);
  std::_Exit(0);
}

void HeadlessApp::call_async(std::string_view command, InvokePayload payload, std::function<void(Answer)> done) {
  Invoke call{std::string(command), std::move(payload), "main",
              Responder([done = std::move(done)](bool ok, std::string text) { done(Answer{ok, std::move(text)}); })};
  // Shell-prefixed commands are refused here before the handler ever sees them.
  if (call.command.starts_with(protocol::kShellCommandPrefix)) {
    call.responder.reject(command_not_found(call.command));
    return;
  }
  // A handler returning false means it did not take the command, so the caller still gets an
  // answer.
  if (!handler_(*this, call)) call.responder.reject(command_not_found(call.command));
}

Answer HeadlessApp::call(std::string_view command, InvokePayload payload) {
  std::promise<Answer> answer;
  auto future = answer.get_future();
  // get() waits until the responder's sink runs, possibly on a pool thread if the handler answers
  // later. Capturing answer by reference holds only because this frame waits.
  call_async(command, std::move(payload), [&answer](Answer a) { answer.set_value(std::move(a)); });
  return future.get();
}

Answer HeadlessApp::call_message(std::string_view message) {
  auto decoded = decode_bridge_message(message);
  if (!decoded) return Answer{false, std::string(kUnreadableMessage)};
  return call(decoded->command, std::move(decoded->payload));
}

int HeadlessApp::listen(std::string event, Listener listener) {
  std::lock_guard lock(listeners_mutex_);
  // Ids come from a counter and are never reused, so unlisten with an old id removes nothing new.
  const int id = next_listener_++;
  listeners_.push_back(Entry{id, std::move(event), std::move(listener)});
  return id;
}

void HeadlessApp::unlisten(int id) {
  std::lock_guard lock(listeners_mutex_);
  std::erase_if(listeners_, [id](const Entry& e) { return e.id == id; });
}

}  // namespace vellmar_shell
