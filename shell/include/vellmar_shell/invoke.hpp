#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>
#include <nlohmann/json.hpp>

// One call from the page to the shell: a command name, its arguments and the way to answer it.
namespace vellmar_shell {

// The arguments of a call: a JSON value (normally an object), or raw bytes.
using InvokePayload = std::variant<nlohmann::json, std::vector<std::uint8_t>>;

// Answers a call exactly once: later answers, and answers after the page went away, are dropped.
// Copies answer the same call. Safe to use from any thread.
class Responder {
 public:
  // Receives (true, JSON text of the result) or (false, error text).
  using Sink = std::function<void(bool ok, std::string text)>;

  Responder() = default;
  explicit Responder(Sink sink);

  void resolve_json(std::string json_text) const;
  // Strings that are not UTF-8 (paths from the file system) are written in the reversible form.
  void resolve(const nlohmann::json& value) const;
  void reject(std::string text) const;
  bool answered() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

struct Invoke {
  std::string command;
  InvokePayload payload;
  std::string window_label;
  Responder responder;
};

// The shell's texts for calls it cannot pass on.
std::string command_not_found(std::string_view command);
std::string command_not_allowed(std::string_view command, std::string_view window_label);

// Decodes the page's message {"cmd": name, "args": value} or {"cmd": name, "bytes": [..]}.
// None when the message is not of that shape. A lone surrogate escape U+DC80..U+DCFF in any
// string is the byte it stands for (the reversible form of paths, vellmar_platform::json_paths).
struct BridgeMessage {
  std::string command;
  InvokePayload payload;
};
std::optional<BridgeMessage> decode_bridge_message(std::string_view text);
// The answer to a message that does not decode.
inline constexpr std::string_view kUnreadableMessage = "the bridge message could not be read";

// The reply envelope the page's bridge reads: {"ok":true,"value":...} or {"ok":false,"error":"..."};
// bytes of an error text that are not UTF-8 are shown as U+FFFD.
std::string reply_envelope(bool ok, std::string_view text);

}  // namespace vellmar_shell
