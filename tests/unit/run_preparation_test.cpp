/*
 * Checks what happens before a run starts: judging the request, naming and saving its attachments
 * and building the prompt text. The first half calls the checks and text functions directly, with
 * tables of small changes to one valid request. The Preparation fixture then calls prepare_run
 * against a stub tool and a data folder in a temporary folder, where the order is request checks,
 * tool lookup, run folder, attachments. Failures are told apart by their message, so the tests
 * also fix which check speaks first.
 */
#include "claude/run_preparation.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>

#include "base/base64.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace kelvara_vort::base;
using namespace kelvara_vort::claude;
using vort_test::TempDir;

// These are compared in full with the failure text, so a change of wording on either side fails
// the tests.
constexpr const char* kPromptMessage = "Zadání je prázdné nebo moc dlouhé.";
constexpr const char* kTokenMessage = "Přihlášení k VORTu vypršelo. Obnov stránku a zkus to znovu.";
constexpr const char* kResumeMessage = "Navázat na předchozí práci nejde.";
constexpr const char* kSystemMessage = "Zadání Studia je moc dlouhé.";
constexpr const char* kModelMessage = "Tenhle model Claude neznám.";
constexpr const char* kEffortMessage = "Neznámá síla přemýšlení.";

// The starting point of the tables: it passes all checks as it is, so a row changes only what it
// is about. The token has 20 bytes, the shortest length accepted.
RunRequest valid_request() {
  RunRequest r;
  r.prompt = "Udělej mi web.";
  r.token = "abcdefghij0123456789";
  return r;
}

// Turns the result round: nothing when the request is accepted, the message when it is refused, so
// it compares directly with Case::message.
std::optional<std::string> check(const RunRequest& r) {
  auto checked = check_run_request(r);
  return checked ? std::nullopt : std::optional<std::string>(checked.failure().text);
}

struct Case {
  const char* what;
  std::function<void(RunRequest&)> change;
  std::optional<std::string> message;  // nothing: accepted
};

void run_cases(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row changes a fresh request; changes do not add up from row to row.
    RunRequest r = valid_request();
    c.change(r);
    EXPECT_EQ(check(r), c.message);
  }
}

// Each row breaks one check and every check after it: the earliest wins.
TEST(RunRequestChecks, FirstFailingCheckGivesTheMessage) {
  auto break_after_model = [](RunRequest& r) { r.effort = "Medium"; };
  // Breaks the model and, through the other helper, the effort. The prompt and token rows leave
  // `system` unset on purpose: once it is set the token is not checked, as the resume row shows
  // with its empty token.
  auto break_after_system = [&](RunRequest& r) {
    r.model = "gpt";
    break_after_model(r);
  };
  run_cases({
      {"prompt", [&](RunRequest& r) { r.prompt = " \n\t"; r.token = "x"; r.resume = "g"; break_after_system(r); },
       kPromptMessage},
      {"token", [&](RunRequest& r) { r.token = "short"; r.resume = "g"; break_after_system(r); }, kTokenMessage},
      {"resume (Studio: token ignored)",
       [&](RunRequest& r) { r.token = ""; r.resume = "g"; r.system = std::string(400'001, 's'); break_after_system(r); },
       kResumeMessage},
      {"system", [&](RunRequest& r) { r.system = std::string(400'001, 's'); break_after_system(r); }, kSystemMessage},
      {"model", [&](RunRequest& r) { break_after_system(r); }, kModelMessage},
      {"effort", [&](RunRequest& r) { break_after_model(r); }, kEffortMessage},
      {"nothing", [](RunRequest&) {}, std::nullopt},
  });
}

// Emptiness is judged without the surrounding white space, Unicode spaces included, but length is
// judged with it: 1,999,999 letters and two spaces are 2,000,001 bytes and refused.
TEST(RunRequestChecks, Prompt) {
  run_cases({
      {"spaces and line breaks", [](RunRequest& r) { r.prompt = "  \r\n \n"; }, kPromptMessage},
      {"empty", [](RunRequest& r) { r.prompt = ""; }, kPromptMessage},
      {"Unicode spaces only (NBSP, ideographic, line separator)",
       [](RunRequest& r) { r.prompt = "\u00a0\u3000\u2028"; }, kPromptMessage},
      {"text between spaces", [](RunRequest& r) { r.prompt = "\u3000 a \n"; }, std::nullopt},
      {"exactly 2,000,000 bytes", [](RunRequest& r) { r.prompt = std::string(2'000'000, 'a'); }, std::nullopt},
      {"one byte more", [](RunRequest& r) { r.prompt = std::string(2'000'001, 'a'); }, kPromptMessage},
      {"over the limit only through trailing space",
       [](RunRequest& r) { r.prompt = std::string(1'999'999, 'a') + "  "; }, kPromptMessage},
  });
}

// The limits are 20 and 8,192 bytes, both included. A `system` that is set, even to an empty text,
// switches the check off.
TEST(RunRequestChecks, Token) {
  run_cases({
      {"Studio run with an empty token", [](RunRequest& r) { r.token = ""; r.system = ""; }, std::nullopt},
      {"19 bytes", [](RunRequest& r) { r.token = std::string(19, 'a'); }, kTokenMessage},
      {"20 bytes", [](RunRequest& r) { r.token = std::string(20, 'a'); }, std::nullopt},
      {"8192 bytes", [](RunRequest& r) { r.token = std::string(8192, 'a'); }, std::nullopt},
      {"8193 bytes", [](RunRequest& r) { r.token = std::string(8193, 'a'); }, kTokenMessage},
      {"every allowed kind", [](RunRequest& r) { r.token = "AZaz09-._AZaz09-._xx"; }, std::nullopt},
      {"a plus", [](RunRequest& r) { r.token = "abcdefghij0123456789+"; }, kTokenMessage},
      {"an equals sign", [](RunRequest& r) { r.token = "abcdefghij0123456789="; }, kTokenMessage},
      {"a space", [](RunRequest& r) { r.token = "abcdefghij 0123456789"; }, kTokenMessage},
      {"a letter with a diacritic", [](RunRequest& r) { r.token = "abcdefghij0123456789á"; }, kTokenMessage},
  });
}

// Only the length of 36 and the characters count, not where the hyphens stand, so 36 hyphens pass.
// An empty value is refused, while an unset one is fine.
TEST(RunRequestChecks, Resume) {
  run_cases({
      {"usual layout, lower case", [](RunRequest& r) { r.resume = "0f8fad5b-d9cb-469f-a165-70867728950e"; }, std::nullopt},
      {"usual layout, upper case", [](RunRequest& r) { r.resume = "0F8FAD5B-D9CB-469F-A165-70867728950E"; }, std::nullopt},
      {"36 hyphens", [](RunRequest& r) { r.resume = std::string(36, '-'); }, std::nullopt},
      {"35 characters", [](RunRequest& r) { r.resume = std::string(35, 'a'); }, kResumeMessage},
      {"37 characters", [](RunRequest& r) { r.resume = std::string(37, 'a'); }, kResumeMessage},
      {"a g", [](RunRequest& r) { r.resume = "0f8fad5b-d9cb-469f-a165-70867728950g"; }, kResumeMessage},
      {"empty", [](RunRequest& r) { r.resume = ""; }, kResumeMessage},
  });
}

TEST(RunRequestChecks, StudioBrief) {
  run_cases({
      {"empty", [](RunRequest& r) { r.system = ""; }, std::nullopt},
      {"400,000 bytes", [](RunRequest& r) { r.system = std::string(400'000, 's'); }, std::nullopt},
      {"400,001 bytes", [](RunRequest& r) { r.system = std::string(400'001, 's'); }, kSystemMessage},
  });
}

// A model is one of four exact short names or starts with "claude-" and has at most 60 bytes in
// all: the prefix is 7 bytes, so 53 more fit and 54 do not. Case and trailing blanks matter.
TEST(RunRequestChecks, ModelAndEffort) {
  // The inner lambda copies `value`, because it is called long after this call and its parameter
  // are gone.
  auto model = [](std::string value) { return [value](RunRequest& r) { r.model = value; }; };
  auto effort = [](std::string value) { return [value](RunRequest& r) { r.effort = value; }; };
  run_cases({
      {"sonnet", model("sonnet"), std::nullopt},
      {"haiku", model("haiku"), std::nullopt},
      {"fable", model("fable"), std::nullopt},
      {"opus", model("opus"), std::nullopt},
      {"claude-sonnet-4-5", model("claude-sonnet-4-5"), std::nullopt},
      {"claude- alone", model("claude-"), std::nullopt},
      {"60 bytes", model("claude-" + std::string(53, 'x')), std::nullopt},
      {"61 bytes", model("claude-" + std::string(54, 'x')), kModelMessage},
      {"Claude-opus", model("Claude-opus"), kModelMessage},
      {"claude_opus", model("claude_opus"), kModelMessage},
      {"claude-Opus", model("claude-Opus"), kModelMessage},
      {"sonnet and a blank", model("sonnet "), kModelMessage},
      {"claude", model("claude"), kModelMessage},
      {"empty model", model(""), kModelMessage},
      {"low", effort("low"), std::nullopt},
      {"medium", effort("medium"), std::nullopt},
      {"high", effort("high"), std::nullopt},
      {"xhigh", effort("xhigh"), std::nullopt},
      {"max", effort("max"), std::nullopt},
      {"Medium", effort("Medium"), kEffortMessage},
      {"empty effort", effort(""), kEffortMessage},
  });
}

// Characters outside the allowed set become one "-" each, dots at both ends go, the rest is cut to
// 80 and an empty result becomes "priloha". So "../../etc/passwd" turns into "..-..-etc-passwd",
// loses its two leading dots and gets its position in front: "3--..-etc-passwd", with no slash
// left to lead out of the folder.
TEST(AttachmentFileName, FollowsTheRule) {
  struct NameCase {
    std::size_t position;
    std::string name;
    std::string expected;
  };
  const std::vector<NameCase> cases = {
      {1, "Nabídka 2024.pdf", "1-Nab-dka-2024.pdf"},
      {2, "...", "2-priloha"},
      {3, "../../etc/passwd", "3--..-etc-passwd"},
      {1, std::string(200, 'a'), "1-" + std::string(80, 'a')},
      {1, ".hidden.", "1-hidden"},
      {10, "", "10-priloha"},
      {1, "report_v1.2-FINAL.pdf", "1-report_v1.2-FINAL.pdf"},
      {1, "\U0001F600.png", "1--.png"},          // one emoji, one "-"
      {1, "ěščř", "1-----"},                     // "1-" then one "-" per letter
      {1, "a b\\c:d*e", "1-a-b-c-d-e"},
      {1, "..a..", "1-a"},
      // Dots go before the cut, so a cut can end in a dot.
      {1, std::string(79, 'a') + ".pdf", "1-" + std::string(79, 'a') + "."},
      {1, std::string(85, '.') + "b", "1-b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(attachment_file_name(c.position, c.name), c.expected) << c.name;
  }
}

TEST(PromptText, ListsSavedAttachments) {
  // Without attachments the prompt comes back byte for byte, outer spaces included.
  EXPECT_EQ(prompt_text(" Ahoj\n", {}), " Ahoj\n");
  EXPECT_EQ(prompt_text("Ahoj", {"prilohy/1-a.pdf", "prilohy/2-a.pdf"}),
            "Ahoj\n\nPřílohy od zákazníka (prohlédni si je nástrojem Read): prilohy/1-a.pdf, prilohy/2-a.pdf");
}

// prepare_run with the file system: a tool in a fake home and a data folder
// in a temporary folder.
class Preparation : public ::testing::Test {
 protected:
  // Only paths are set here. Nothing is created, so a test without install_tool() runs as if the
  // tool were missing, and one can check that the data folder did not appear.
  void SetUp() override {
    env_.home = dir_ / "home";
    env_.shell = "/bin/false";  // no login-shell fallback
    data_ = dir_ / "data";
  }
  void install_tool() { put(tool_path(), "#!/bin/sh\n", 0755); }
  static void put(const std::string& path, const std::string& content, int mode = 0644) {
    vort_test::make_dirs(std::filesystem::path(path).parent_path().string());
    vort_test::write_file(path, content, mode);
  }
  std::string tool_path() const { return dir_ / "home/.local/bin/claude"; }
  std::string run_folder() const { return data_ + "/claude"; }
  std::string attachments() const { return run_folder() + "/prilohy"; }
  // Copies `data_` at the time of the call. Each prepare() builds a new handle, so a test can
  // point `data_` elsewhere between two runs.
  AppHandle app() const {
    return AppHandle{[folder = data_]() -> std::optional<std::string> { return folder; }, "https://agency.example/api/mcp"};
  }

  Result<PreparedRun> prepare(RunRequest r) { return prepare_run(std::move(r), app(), env_); }
  std::string rejection(RunRequest r) {
    auto result = prepare(std::move(r));
    // The marker matches no message, so a run accepted by mistake shows up plainly in the failed
    // comparison.
    return result ? "<accepted>" : std::string(result.failure().text);
  }
  PreparedRun accepted(RunRequest r) {
    auto result = prepare(std::move(r));
    if (!result) {
      // ASSERT macros work only in functions returning void. This records the failure and hands
      // back an empty run, and the caller's own checks go on.
      ADD_FAILURE() << "rejected: " << std::string_view(result.failure().text);
      return {};
    }
    return std::move(*result);
  }
  static RunRequest with_files(std::vector<RunFile> files) {
    RunRequest r = valid_request();
    r.files = std::move(files);
    return r;
  }
  // A data folder whose path is `length` bytes long, made of nested folders.
  std::string data_folder_of_length(std::size_t length) {
    // The temporary folder's path must be shorter than `length`. Names stay at 200 bytes or less,
    // under the usual limit of 255 for one name, which is why the length is spread over many
    // folders.
    std::string path = dir_.path();
    while (path.size() < length) {
      // One byte is set aside for the slash. From a path of 20 bytes to 4,078: twenty rounds add
      // 201 bytes each and reach 4,040, then `left` is 37 and the last round adds 38.
      const std::size_t left = length - path.size() - 1;
      path += "/" + std::string(std::min<std::size_t>(left, 200), 'd');
    }
    vort_test::make_dirs(path);
    EXPECT_EQ(path.size(), length);
    return path;
  }

  TempDir dir_;
  LocatorEnv env_;
  std::string data_;
};

// No tool is installed here, so getting the model message proves that the request was judged
// first.
TEST_F(Preparation, RequestChecksComeBeforeTheToolIsLookedUp) {
  RunRequest r = valid_request();
  r.model = "gpt";
  EXPECT_EQ(rejection(r), kModelMessage);
  EXPECT_EQ(rejection(valid_request()), "Claude v počítači není. Nejdřív ho nainstaluj.");
  EXPECT_FALSE(vort_test::exists(data_)) << "nothing is created before the tool is found";
}

// Each block gets one stage further than the one before: no folder known, run folder not
// creatable, attachments folder not creatable, attachment file not writable.
TEST_F(Preparation, FolderFailures) {
  install_tool();
  data_.clear();
  auto no_folder = prepare_run(valid_request(), AppHandle{[] { return std::optional<std::string>(); }, ""}, env_);
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.failure().text, "Nenašel jsem složku aplikace.");

  data_ = dir_ / "data-file";
  // A plain file stands where the data folder should be, so no folder can be made below it.
  vort_test::write_file(data_, "not a folder");
  EXPECT_EQ(rejection(valid_request()), "Nepodařilo se připravit složku pro Claude.");

  // The run folder fits within PATH_MAX, its "prilohy" does not.
  data_ = data_folder_of_length(4095 - 7 - 4);
  // The data folder has 4,084 bytes. "/claude" makes 4,091, within the 4,095 that PATH_MAX leaves
  // beside the closing zero byte; "/prilohy" makes 4,099, which is too long.
  EXPECT_EQ(rejection(with_files({{"a", ""}})), "Přílohy se nepodařilo uložit.");
  EXPECT_TRUE(vort_test::exists(run_folder()));

  // "prilohy" fits, the attachment's file inside it does not.
  data_ = data_folder_of_length(4078);
  // Here 4,078 grows to 4,085 and then 4,093, which still fits; "/1-a.pdf" makes 4,101. The
  // content is valid base64, so only the writing can fail.
  EXPECT_EQ(rejection(with_files({{"a.pdf", "Zm9v"}})), "Přílohu se nepodařilo uložit.");
}

TEST_F(Preparation, WithoutAttachmentsTheAttachmentsFolderIsLeftAlone) {
  install_tool();
  put(attachments() + "/1-old.pdf", "old");
  // An unset list and an empty one must act alike: neither empties the folder.
  for (auto files : {std::optional<std::vector<RunFile>>(), std::optional<std::vector<RunFile>>(std::vector<RunFile>{})}) {
    RunRequest r = valid_request();
    r.prompt = "  Ahoj  ";
    r.files = files;
    PreparedRun run = accepted(r);
    EXPECT_EQ(run.tool, tool_path());
    EXPECT_EQ(run.run_folder, run_folder());
    EXPECT_TRUE(run.attachments.empty());
    // The prompt check ignores outer spaces, but the text handed on keeps them.
    EXPECT_EQ(run.prompt_text, "  Ahoj  ");
    EXPECT_EQ(run.request.token, "abcdefghij0123456789");
    EXPECT_EQ(vort_test::read_file(attachments() + "/1-old.pdf"), "old");
  }
}

TEST_F(Preparation, SavesAttachmentsAndListsThemInThePrompt) {
  install_tool();
  put(attachments() + "/9-old.pdf", "old");
  // Both files have the same name; the position in front keeps them apart. Empty content is valid
  // and gives an empty file.
  std::vector<RunFile> files = {{"a.pdf", base64_encode("first")}, {"a.pdf", ""}};
  PreparedRun run = accepted(with_files(files));
  EXPECT_EQ(run.attachments, (std::vector<std::string>{"prilohy/1-a.pdf", "prilohy/2-a.pdf"}));
  EXPECT_EQ(vort_test::read_file(attachments() + "/1-a.pdf"), "first");
  EXPECT_EQ(vort_test::read_file(attachments() + "/2-a.pdf"), "");
  EXPECT_FALSE(vort_test::exists(attachments() + "/9-old.pdf")) << "the folder is emptied first";
  EXPECT_EQ(run.prompt_text,
            "Udělej mi web.\n\nPřílohy od zákazníka (prohlédni si je nástrojem Read): prilohy/1-a.pdf, prilohy/2-a.pdf");
}

TEST_F(Preparation, OnlyTheFirstTenAttachmentsAreUsed) {
  install_tool();
  std::vector<RunFile> files;
  for (int i = 1; i <= 10; ++i) files.push_back({"f" + std::to_string(i), base64_encode(std::to_string(i))});
  // If this entry were decoded the run would be refused, so acceptance shows that the list is cut
  // to ten before decoding.
  files.push_back({"eleventh", "not base64 and never decoded"});
  PreparedRun run = accepted(with_files(files));
  ASSERT_EQ(run.attachments.size(), 10u);
  EXPECT_EQ(run.attachments.back(), "prilohy/10-f10");
  EXPECT_EQ(vort_test::read_file(attachments() + "/10-f10"), "10");
  EXPECT_FALSE(vort_test::exists(attachments() + "/11-eleventh"));
}

TEST_F(Preparation, AttachmentFailuresKeepWhatWasSavedBefore) {
  install_tool();
  // The sizes are before encoding. Two files of 6 MiB take 16 MiB as base64 and are still
  // accepted, so the limit of 12 MiB counts decoded bytes.
  const std::string six_mib = base64_encode(std::string(6 * 1024 * 1024, 'x'));
  const std::string seven_mib = base64_encode(std::string(7 * 1024 * 1024, 'x'));

  EXPECT_EQ(accepted(with_files({{"a", six_mib}, {"b", six_mib}})).attachments.size(), 2u)
      << "exactly 12 MiB together is allowed";

  EXPECT_EQ(rejection(with_files({{"a", seven_mib}, {"b", seven_mib}})), "Přílohy jsou dohromady moc velké.");
  EXPECT_TRUE(vort_test::exists(attachments() + "/1-a"));
  // The accepted run above had saved a "2-b". Its absence shows that the folder was emptied again
  // and that the file which broke the limit was not written, while "1-a" before it was.
  EXPECT_FALSE(vort_test::exists(attachments() + "/2-b"));

  // Undecodable data is reported as such even when it would also be too big.
  EXPECT_EQ(rejection(with_files({{"a", seven_mib}, {"b", seven_mib + "\n"}})), "Přílohu se nepodařilo načíst.");

  // "Yw" lacks its "==" padding and is refused; the two files before it stay saved.
  EXPECT_EQ(rejection(with_files({{"a", "YQ=="}, {"b", "Yg=="}, {"c", "Yw"}})), "Přílohu se nepodařilo načíst.");
  EXPECT_EQ(vort_test::read_file(attachments() + "/1-a"), "a");
  EXPECT_EQ(vort_test::read_file(attachments() + "/2-b"), "b");
  // Only bare base64 is taken; the prefix of a data URL is not stripped.
  EXPECT_EQ(rejection(with_files({{"a", "data:text/plain;base64,YQ=="}})), "Přílohu se nepodařilo načíst.");
}

// Runs prepared on several workers at once share the attachments folder:
// each must still save all of its own files rather than fail because another
// run emptied the folder between two of its writes.
TEST_F(Preparation, OverlappingRunsWithAttachmentsAllSave) {
  install_tool();
  std::atomic<int> rejected{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w) {
    workers.emplace_back([&, w] {
      // Four workers prepare 40 runs of four files each, 160 runs in all, so that one run's
      // emptying of the folder gets many chances to fall between another's writes.
      for (int k = 0; k < 40; ++k) {
        std::vector<RunFile> files;
        for (int f = 0; f < 4; ++f) files.push_back({"w" + std::to_string(w) + ".txt", base64_encode(std::string(2000, 'x'))});
        auto result = prepare_run(with_files(files), app(), env_);
        // The workers only count, and the check comes once after all have been joined. It covers
        // acceptance, not what is left in the folder, since a later run may empty it.
        if (!result) ++rejected;
      }
    });
  }
  for (auto& worker : workers) worker.join();
  EXPECT_EQ(rejected, 0);
}

}  // namespace
