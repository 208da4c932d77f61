#include "claude/run_preparation.hpp"

#include <filesystem>
#include <mutex>
#include <system_error>

#include "base/base64.hpp"
#include "base/files.hpp"
#include "base/utf8.hpp"

namespace kelvara_vort::claude {

namespace {

constexpr std::string_view kAttachmentsSentence =
    "\n\nPřílohy od zákazníka (prohlédni si je nástrojem Read): ";

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool is_name_char(char c) { return is_ascii_alnum(c) || c == '-' || c == '.' || c == '_'; }

template <class Pred>
bool all_of(std::string_view text, Pred pred) {
  for (char c : text) {
    if (!pred(c)) return false;
  }
  return true;
}

bool valid_token(std::string_view token) {
  return token.size() >= kMinTokenBytes && token.size() <= kMaxTokenBytes && all_of(token, is_name_char);
}

bool valid_resume(std::string_view resume) {
  return resume.size() == kResumeBytes && all_of(resume, [](char c) { return c == '-' || is_hex_digit(c); });
}

bool valid_model(std::string_view model) {
  for (std::string_view name : kModelNames) {
    if (model == name) return true;
  }
  return model.size() >= kMinModelIdBytes && model.size() <= kMaxModelIdBytes && model.starts_with(kModelIdPrefix) &&
         all_of(model, [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

bool valid_effort(std::string_view effort) {
  for (std::string_view level : kEffortLevels) {
    if (effort == level) return true;
  }
  return false;
}

}  // namespace

base::Result<> check_run_request(const RunRequest& r) {
  if (r.prompt.size() > kMaxPromptBytes || base::trim_unicode_space(r.prompt).empty()) {
    return base::Failure{kPromptInvalid};
  }
  if (!r.system && !valid_token(r.token)) return base::Failure{kTokenInvalid};
  if (r.resume && !valid_resume(*r.resume)) return base::Failure{kResumeInvalid};
  if (r.system && r.system->size() > kMaxSystemBytes) return base::Failure{kSystemTooLong};
  if (r.model && !valid_model(*r.model)) return base::Failure{kModelUnknown};
  if (r.effort && !valid_effort(*r.effort)) return base::Failure{kEffortUnknown};
  return {};
}

std::string attachment_file_name(std::size_t position, std::string_view name) {
  std::string safe;
  safe.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    const auto byte = static_cast<unsigned char>(name[i]);
    if (byte < 0x80) {
      safe.push_back(is_name_char(name[i]) ? name[i] : '-');
      ++i;
      continue;
    }
    // One "-" per character: skip the continuation bytes of a multi-byte
    // sequence (a stray continuation byte counts as a character of its own).
    safe.push_back('-');
    ++i;
    if (byte >= 0xC0) {
      while (i < name.size() && (static_cast<unsigned char>(name[i]) & 0xC0) == 0x80) ++i;
    }
  }
  std::string_view trimmed(safe);
  while (!trimmed.empty() && trimmed.front() == '.') trimmed.remove_prefix(1);
  while (!trimmed.empty() && trimmed.back() == '.') trimmed.remove_suffix(1);
  trimmed = trimmed.substr(0, 80);
  if (trimmed.empty()) trimmed = "priloha";
  std::string file_name = std::to_string(position);
  file_name.push_back('-');
  file_name += trimmed;
  return file_name;
}

std::string prompt_text(std::string prompt, const std::vector<std::string>& saved) {
  if (saved.empty()) return prompt;
  prompt += kAttachmentsSentence;
  for (std::size_t i = 0; i < saved.size(); ++i) {
    if (i) prompt += ", ";
    prompt += saved[i];
  }
  return prompt;
}

base::Result<PreparedRun> prepare_run(RunRequest request, const AppHandle& app, const LocatorEnv& env) {
  if (auto checked = check_run_request(request); !checked) return checked.failure();

  PreparedRun run;
  auto tool = locate_claude(env);
  if (!tool) return base::Failure{kToolMissing};
  run.tool = std::move(*tool);

  auto data_folder = app.data_folder ? app.data_folder() : std::nullopt;
  if (!data_folder) return base::Failure{kNoDataFolder};
  run.run_folder = base::join_path(*data_folder, kRunFolderName);
  std::error_code ec;
  std::filesystem::create_directories(run.run_folder, ec);
  if (ec) return base::Failure{kRunFolderFailed, ec.value()};

  if (request.files && !request.files->empty()) {
    // Every run shares one attachments folder, and runs are prepared on
    // several workers at once. Without this lock a second run's emptying of
    // the folder lands between the first run's writes, and the first run
    // fails with "not saved" for no fault of the customer's. With it each
    // run empties and fills the folder whole; a later run still replaces the
    // files of an earlier one that is working, as it always has.
    static std::mutex attachments_folder;
    const std::lock_guard<std::mutex> one_run_at_a_time(attachments_folder);
    const std::string folder = base::join_path(run.run_folder, kAttachmentsFolderName);
    // Whatever the latest run with attachments left here goes; a folder that
    // is not there or cannot be removed is no reason to stop.
    std::filesystem::remove_all(folder, ec);
    ec.clear();
    std::filesystem::create_directories(folder, ec);
    if (ec) return base::Failure{kAttachmentsFolderFailed, ec.value()};

    std::size_t total = 0;
    const std::size_t used = std::min(request.files->size(), kMaxAttachments);
    for (std::size_t i = 0; i < used; ++i) {
      RunFile& file = (*request.files)[i];
      // Size first, from the text alone: an oversized attachment is refused
      // without ever holding its decoded bytes.
      auto size = base::base64_decoded_size(file.data);
      if (!size) return base::Failure{kAttachmentUnreadable};
      total += *size;
      if (total > kMaxAttachmentBytes) return base::Failure{kAttachmentsTooLarge};
      auto bytes = base::base64_decode(file.data);
      if (!bytes) return base::Failure{kAttachmentUnreadable};
      std::string().swap(file.data);  // the Base64 text is not needed any more
      const std::string name = attachment_file_name(i + 1, file.name);
      if (auto saved = base::write_whole_file(base::join_path(folder, name), *bytes); !saved) {
        return base::Failure{kAttachmentNotSaved, saved.failure().error};
      }
      run.attachments.push_back(base::join_path(kAttachmentsFolderName, name));
    }
  }
  request.files.reset();

  run.prompt_text = prompt_text(std::move(request.prompt), run.attachments);
  request.prompt.clear();
  run.request = std::move(request);
  return run;
}

}  // namespace kelvara_vort::claude
