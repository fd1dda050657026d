/*
 * Carries a page call's answer and decodes and encodes bridge messages. Copies of a Responder
 * share one State, so whichever copy answers first calls the sink and later answers do nothing.
 * decode_bridge_message reads the "cmd" string plus either a "bytes" array or "args", defaulting
 * to an empty object. reply_envelope wraps the answer as {"ok":...,"value" or "error":...}.
 */
#include "vellmar_shell/invoke.hpp"

#include <atomic>
#include <fmt/format.h>

#include "vellmar_platform/json_paths.hpp"
#include "vellmar_platform/json_text.hpp"
#include "vellmar_platform/text.hpp"

namespace vellmar_shell {

// The flag is atomic so answers racing from different threads still give exactly one sink call.
struct Responder::State {
  Sink sink;
  std::atomic<bool> answered{false};
};

Responder::Responder(Sink sink) : state_(std::make_shared<State>()) { state_->sink = std::move(sink); }

void Responder::resolve(const nlohmann::json& value) const {
  if (state_) resolve_json(vellmar_platform::json_paths::dump(value));
}

void Responder::resolve_json(std::string json_text) const {
  // exchange returns the previous value, so only the first caller sees false and reaches the sink.
  if (state_ && !state_->answered.exchange(true)) state_->sink(true, std::move(json_text));
}

void Responder::reject(std::string text) const {
  if (state_ && !state_->answered.exchange(true)) state_->sink(false, std::move(text));
}

// A Responder with no state counts as unanswered.
bool Responder::answered() const { return state_ && state_->answered.load(); }

std::string command_not_found(std::string_view command) { return fmt::format("Command {} not found", command); }

std::string command_not_allowed(std::string_view command, std::string_view window_label) {
  return fmt::format("Command {} is not allowed in the window \"{}\"", command, window_label);
}

std::optional<BridgeMessage> decode_bridge_message(std::string_view text) {
  // Paths whose bytes are not UTF-8 arrive as lone surrogate escapes and leave as those bytes.
  nlohmann::json message = vellmar_platform::json_paths::parse(text);
  if (!message.is_object()) return std::nullopt;
  auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string()) return std::nullopt;
  BridgeMessage out;
  out.command = cmd->get<std::string>();
  // "bytes" takes precedence over "args" when both are present. Any non-array "bytes" rejects the
  // whole message.
  if (auto bytes = message.find("bytes"); bytes != message.end()) {
    if (!bytes->is_array()) return std::nullopt;
    std::vector<std::uint8_t> raw;
    raw.reserve(bytes->size());
    for (const auto& b : *bytes) {
      // Each element must be an unsigned integer up to 255: 255 passes, while 256, -1 and 1.5
      // reject the message.
      if (!b.is_number_unsigned() || b.get<std::uint64_t>() > 255) return std::nullopt;
      raw.push_back(static_cast<std::uint8_t>(b.get<std::uint64_t>()));
    }
    out.payload = std::move(raw);
  } else if (auto args = message.find("args"); args != message.end()) {
    out.payload = std::move(*args);
  } else {
    out.payload = nlohmann::json::object();
  }
  return out;
}

std::string reply_envelope(bool ok, std::string_view text) {
  std::string out;
  // The extra room covers the fixed prefix and closing brace.
  out.reserve(text.size() + 24);
  if (ok) {
    out += R"({"ok":true,"value":)";
    // On success the text goes in unchanged, so it must already be valid JSON.
    out += text;
  } else {
    out += R"({"ok":false,"error":)";
    // An error text may quote a path byte for byte; the page is shown it as UTF-8.
    if (vellmar_platform::is_valid_utf8(text)) {
      vellmar_platform::json_text::append_json_string(out, text);
    } else {
      vellmar_platform::json_text::append_json_string(out, vellmar_platform::lossy_utf8(text));
    }
  }
  out += '}';
  return out;
}

}  // namespace vellmar_shell
