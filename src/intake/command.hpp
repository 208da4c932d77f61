// The seven commands a page may call: their names, matched byte for byte,
// and where each is answered. The name is parsed once, when a call arrives;
// from there on a command is a Command, and every switch over it lists all
// seven (warnings are errors, so a command without a handler does not build).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kelvara_vort::intake {

enum class Command : std::uint8_t { Status, Install, Login, LoginTerminal, LoginCancel, Run, Cancel };

// Where a command's body runs and answers.
enum class Answered : std::uint8_t {
  OnCallersThread,  // quick; answered before the call is handed back
  OnOwnThread,      // may block for long (children, files, a terminal); a thread per call
  AsProbe,          // a thread per call too, with a ceiling on how many run at once
};

struct CommandInfo {
  Command command;
  std::string_view name;
  Answered answered;
};

// Indexed by Command.
inline constexpr std::array<CommandInfo, 7> kCommands = {{
    {Command::Status, "claude_status", Answered::AsProbe},
    {Command::Install, "claude_install", Answered::OnOwnThread},
    {Command::Login, "claude_login", Answered::OnOwnThread},
    {Command::LoginTerminal, "claude_login_terminal", Answered::OnOwnThread},
    {Command::LoginCancel, "claude_login_cancel", Answered::OnCallersThread},
    {Command::Run, "claude_run", Answered::OnOwnThread},
    {Command::Cancel, "claude_cancel", Answered::OnCallersThread},
}};

constexpr const CommandInfo& info(Command command) { return kCommands[static_cast<std::size_t>(command)]; }

constexpr bool table_in_enum_order() {
  for (std::size_t i = 0; i < kCommands.size(); ++i) {
    if (static_cast<std::size_t>(kCommands[i].command) != i) return false;
  }
  return true;
}
static_assert(table_in_enum_order());

// The command named exactly `name`; nothing for any other text (letter case
// and surrounding spaces count).
constexpr std::optional<Command> parse_command(std::string_view name) {
  for (const auto& entry : kCommands) {
    if (entry.name == name) return entry.command;
  }
  return std::nullopt;
}

}  // namespace kelvara_vort::intake
