// The first half of claude_run: checking the request, finding the tool,
// preparing the shared run folder, saving the attachments and making the
// prompt text the tool will read. Nothing is started here and nothing is sent
// on the run's channel; a failure's text is one Czech sentence for the page.
//
// The checks that need only the request are pure functions, tested with
// tables; prepare_run() adds the locator and the file system.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "claude/locator.hpp"
#include "claude/run_request.hpp"

namespace kelvara_vort::claude {

// Limits of one request.
inline constexpr std::size_t kMaxPromptBytes = 2'000'000;
inline constexpr std::size_t kMaxSystemBytes = 400'000;
inline constexpr std::size_t kMaxAttachments = 10;
inline constexpr std::size_t kMaxAttachmentBytes = 12 * 1024 * 1024;
// A standard run's token: this many bytes, each an ASCII letter or digit,
// "-", "." or "_".
inline constexpr std::size_t kMinTokenBytes = 20;
inline constexpr std::size_t kMaxTokenBytes = 8192;
// A session id to resume: exactly this many hexadecimal digits and "-".
inline constexpr std::size_t kResumeBytes = 36;

// The rejections of claude_run's first half, in the order the steps check
// them; the page shows them as they are.
inline constexpr std::string_view kPromptInvalid = "Zadání je prázdné nebo moc dlouhé.";
inline constexpr std::string_view kTokenInvalid = "Přihlášení k VORTu vypršelo. Obnov stránku a zkus to znovu.";
inline constexpr std::string_view kResumeInvalid = "Navázat na předchozí práci nejde.";
inline constexpr std::string_view kSystemTooLong = "Zadání Studia je moc dlouhé.";
inline constexpr std::string_view kModelUnknown = "Tenhle model Claude neznám.";
inline constexpr std::string_view kEffortUnknown = "Neznámá síla přemýšlení.";
inline constexpr std::string_view kToolMissing = "Claude v počítači není. Nejdřív ho nainstaluj.";
inline constexpr std::string_view kNoDataFolder = "Nenašel jsem složku aplikace.";
inline constexpr std::string_view kRunFolderFailed = "Nepodařilo se připravit složku pro Claude.";
inline constexpr std::string_view kAttachmentsFolderFailed = "Přílohy se nepodařilo uložit.";
inline constexpr std::string_view kAttachmentUnreadable = "Přílohu se nepodařilo načíst.";
inline constexpr std::string_view kAttachmentsTooLarge = "Přílohy jsou dohromady moc velké.";
inline constexpr std::string_view kAttachmentNotSaved = "Přílohu se nepodařilo uložit.";

// The values `model` and `effort` accept. A model may also be a full model id:
// kModelIdPrefix and then lower-case ASCII letters, digits and "-", 7 to 60
// bytes in all.
inline constexpr std::array<std::string_view, 4> kModelNames = {"sonnet", "haiku", "fable", "opus"};
inline constexpr std::string_view kModelIdPrefix = "claude-";
inline constexpr std::size_t kMinModelIdBytes = 7;
inline constexpr std::size_t kMaxModelIdBytes = 60;
inline constexpr std::array<std::string_view, 5> kEffortLevels = {"low", "medium", "high", "xhigh", "max"};

// Folder names inside the application data folder.
inline constexpr std::string_view kRunFolderName = "claude";
inline constexpr std::string_view kAttachmentsFolderName = "prilohy";

// The checks of prompt, token (standard runs only), resume, system, model and
// effort, in that order; the first that fails gives the failure's text.
[[nodiscard]] base::Result<> check_run_request(const RunRequest& request);

// The name under which the attachment at `position` (from 1) is saved:
// position, "-", then `name` with every character outside [A-Za-z0-9._-]
// made one "-", dots trimmed from both ends, cut to 80 characters, and
// "priloha" if nothing is left. Never contains "/" nor begins with ".", and
// the position prefix keeps the names of one run distinct.
std::string attachment_file_name(std::size_t position, std::string_view name);

// `prompt` followed, when `saved` is not empty, by two line feeds, the
// sentence that points the tool at the attachments and the saved paths.
std::string prompt_text(std::string prompt, const std::vector<std::string>& saved);

struct PreparedRun {
  std::string tool;                      // the claude executable
  std::string run_folder;                // working directory of every run
  std::vector<std::string> attachments;  // "prilohy/<file name>", request order
  std::string prompt_text;
  // The rest of the request, unchanged. `prompt` has been moved into
  // `prompt_text` and the attachments' data released once saved.
  RunRequest request;
};

// Every step, in order; the first that fails gives the failure's text. Files
// written before a failing step stay on disk. Blocks on the locator and the
// file system. Holds at most one attachment's decoded bytes at a time.
// Safe to call from several threads: the attachment step of one call never
// interleaves with another's.
[[nodiscard]] base::Result<PreparedRun> prepare_run(RunRequest request, const AppHandle& app, const LocatorEnv& env);

}  // namespace kelvara_vort::claude
