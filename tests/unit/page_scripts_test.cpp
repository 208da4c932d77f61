// The page scripts themselves, as the program compiles them in, run by node
// against a stand-in document. The page API with the relay's side of the
// events played by the test: what a page relies on and cannot see in the
// window alone, that every invoke settles with a string or a result, and that
// a channel is held exactly while the application may still send on it (a
// forgotten one is garbage collected). The relay with a stand-in for WebKit's
// message handler: what it posts, and that a call whose post fails still
// settles.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "page/page_scripts.hpp"
#include "support/temp_dir.hpp"

namespace kelvara_vort::page {
namespace {

// A minimal browser: window, document as an EventTarget, CustomEvent. The
// calls the page API sends are collected in `calls`; `deliver(batch)` plays
// the relay handing over a batch of entries.
constexpr const char* kPrelude = R"JS(
globalThis.window = globalThis;
globalThis.document = new EventTarget();
globalThis.CustomEvent = class extends Event {
  constructor(type, init) { super(type); this.detail = init && init.detail; }
};
const calls = [];
document.addEventListener('vort:call', (event) => calls.push(JSON.parse(event.detail)));
const deliver = (batch) =>
  document.dispatchEvent(new CustomEvent('vort:deliver', { detail: JSON.stringify(batch) }));
const tick = () => new Promise((resolve) => setTimeout(resolve, 0));
const collected = async (ref) => {
  for (let i = 0; i < 20 && ref.deref() !== undefined; i++) { await tick(); gc(); }
  return ref.deref() === undefined;
};
const check = (what, ok) => { if (!ok) { console.log('FAILED: ' + what); process.exitCode = 1; } };
)JS";

// Follows channels through both orders of events: answer first and end later, then end first and
// answer later. The API may let go of a channel once both have happened, or when the call is
// refused. Channels are made inside immediately called functions so that no variable of the test
// keeps them alive, and a WeakRef then shows whether the API still does. Each tick() before gc()
// is needed because a WeakRef's target is kept alive until the current job ends. The unsendable
// arguments are a cycle and a BigInt, both of which JSON.stringify throws on.
constexpr const char* kChecks = R"JS(
(async () => {
  // invoke never throws and always settles with a string when it cannot send.
  const cyclic = {}; cyclic.self = cyclic;
  for (const args of [cyclic, { n: 1n }]) {
    let outcome;
    try { await vort.invoke('claude_run', args); } catch (e) { outcome = e; }
    check('unsendable arguments reject with a string', typeof outcome === 'string' &&
          outcome.startsWith('Command claude_run: invalid arguments: '));
  }
  check('nothing was sent for them', calls.length === 0);

  // A channel carried by a call, taken by the application: messages arrive
  // after the answer, until its end; then it is forgotten.
  const seen = [];
  let ref;
  let answered;
  (() => {
    const channel = new vort.Channel();
    channel.onmessage = (m) => seen.push(m);
    ref = new WeakRef(channel);
    answered = vort.invoke('claude_run', { prompt: 'p', onEvent: channel });
  })();
  const [id, command, args] = calls.pop();
  check('the call names its channel', command === 'claude_run' && args.onEvent.__channel > 0);
  const number = args.onEvent.__channel;
  deliver([{ open: number }, [number, 'a'], { id, ok: true, value: 1 }, [number, 'b']]);
  check('the answer', (await answered) === 1);
  await tick(); gc();
  check('held after the answer while open', ref.deref() !== undefined);
  deliver([[number, 'c'], { end: number }, [number, 'after the end']]);
  check('messages in order up to the end', JSON.stringify(seen) === '["a","b","c"]');
  check('forgotten after its end', await collected(ref));

  // The end may come before the answer (the application let go first).
  (() => {
    const channel = new vort.Channel();
    channel.onmessage = () => {};
    ref = new WeakRef(channel);
    answered = vort.invoke('claude_install', { onLine: channel });
  })();
  {
    const [id2, , args2] = calls.pop();
    const n = args2.onLine.__channel;
    deliver([{ open: n }, [n, 'line'], { end: n }]);
    await tick(); gc();
    check('held until the answer', ref.deref() !== undefined);
    deliver([{ id: id2, ok: true, value: null }]);
    await answered;
    check('forgotten after end and answer', await collected(ref));
  }

  // Refused without being taken, or never carried at all: not held.
  (() => {
    const channel = new vort.Channel();
    channel.onmessage = () => {};
    ref = new WeakRef(channel);
    answered = vort.invoke('claude_run', { onEvent: channel }).catch((e) => e);
  })();
  {
    const [id3] = calls.pop();
    document.dispatchEvent(new CustomEvent('vort:answer',
        { detail: JSON.stringify({ id: id3, ok: false, value: 'refused' }) }));
    check('refusal', (await answered) === 'refused');
    check('a refused call lets go of its channel', await collected(ref));
  }
  (() => { const channel = new vort.Channel(); channel.onmessage = () => {}; ref = new WeakRef(channel); })();
  check('a channel never carried is not held', await collected(ref));

  // A page that keeps its channel keeps it, and may use it again.
  const kept = new vort.Channel();
  const again = [];
  kept.onmessage = (m) => again.push(m);
  for (let round = 0; round < 2; round++) {
    const done = vort.invoke('claude_login', { onLine: kept });
    const [idk, , argsk] = calls.pop();
    const n = argsk.onLine.__channel;
    deliver([{ open: n }, { id: idk, ok: true, value: null }, [n, 'x' + round], { end: n }]);
    await done;
  }
  check('a kept channel works again', JSON.stringify(again) === '["x0","x1"]');
  console.log('done');
})();
)JS";

// A minimal browser for the relay: its world's window.webkit, whose handler
// records each post and replies as `reply` says.
constexpr const char* kRelayPrelude = R"JS(
globalThis.window = globalThis;
globalThis.location = { href: 'https://vort.kelvara.cz/dashboard' };
globalThis.document = new EventTarget();
globalThis.CustomEvent = class extends Event {
  constructor(type, init) { super(type); this.detail = init && init.detail; }
};
const posts = [];
let reply = () => Promise.resolve(null);
window.webkit = { messageHandlers: { vort: { postMessage: (message) => { posts.push(message); return reply(); } } } };
const answers = [], delivered = [];
document.addEventListener('vort:answer', (event) => answers.push(JSON.parse(event.detail)));
document.addEventListener('vort:deliver', (event) => delivered.push(event.detail));
const call = (detail) => document.dispatchEvent(new CustomEvent('vort:call', { detail }));
const tick = () => new Promise((resolve) => setTimeout(resolve, 0));
const check = (what, ok) => { if (!ok) { console.log('FAILED: ' + what); process.exitCode = 1; } };
const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);
)JS";

// The steps build on each other. The first call is held until __vortWindow(4) and then goes out as
// [4, URL, token, text]; the token cannot be known beforehand, so it is read from that post and
// used at the end to address __vortDeliver. reply is replaced before each call because the handler
// consults it at the moment of posting. When a post fails, the answer is built from the call's own
// text, and the escaped quote in the command shows that the text must be parsed: cutting at the
// next quote would lose the rest of the name.
constexpr const char* kRelayChecks = R"JS(
(async () => {
  check('a new document says hello first', same(posts, ['hello']));
  call('[1,"claude_status",{}]');
  check('calls wait for the window number', posts.length === 1);
  __vortWindow(4);
  __vortWindow(5);  // told again: ignored
  const token = posts[1] && posts[1][2];
  check('then go out with the window, the URL and the document token',
        same(posts[1], [4, location.href, token, '[1,"claude_status",{}]']) && typeof token === 'string');
  call(7);
  check('only text is a call', posts.length === 2);
  await tick();
  check('a null reply is no answer', answers.length === 0);

  reply = () => Promise.resolve('{"id":2,"ok":false,"value":"Command claude_x not allowed by ACL"}');
  call('[2,"claude_x",{}]');
  await tick();
  check('a reply with text is the answer', same(answers, [{ id: 2, ok: false, value: 'Command claude_x not allowed by ACL' }]));

  reply = () => Promise.reject(new Error('the page is going away'));
  call('[3,"claude_\\"run",{}]');
  call('not a call');
  await tick(); await tick();
  check('a post that fails settles its call', same(answers[1],
        { id: 3, ok: false, value: 'Command claude_"run: the call did not reach the application' }));
  check('and nothing else', answers.length === 2);

  __vortDeliver('another document', '[[1,"x"]]');
  __vortDeliver(token, '[[1,"y"]]');
  check('deliveries for this document only', same(delivered, ['[[1,"y"]]']));
  console.log('done');
})();
)JS";

// Writes the script to a temporary folder, runs node on it and returns everything it printed. A
// nonzero exit fails the calling test, with the output as the message, but the output is still
// returned for comparison.
std::string run_node(const std::string& script, const char* flags = "") {
  // Stays in scope until the function returns, by which time node has finished with the file.
  vort_test::TempDir dir;
  vort_test::write_file(dir / "page.js", script);
  // Standard error is merged into the output, so the stack trace of an uncaught exception appears
  // in the failure message, and a stray warning breaks the exact comparison in the tests. The path
  // is single-quoted for the shell and must not contain a single quote itself.
  std::string command = std::string("node ") + flags + " '" + (dir / "page.js") + "' 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  EXPECT_NE(pipe, nullptr);
  // The check above records a failure without leaving the function, and gtest's ASSERT macros
  // cannot be used where a value is returned, so the null pipe is dealt with here.
  if (!pipe) return "";
  std::string output;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  // pclose waits for node, so it comes after the pipe has been read to its end. Zero means a
  // normal exit with code 0; a failed check sets the exit code to 1, and an uncaught exception
  // makes it nonzero too.
  EXPECT_EQ(::pclose(pipe), 0) << output;
  return output;
}

TEST(PageApiScript, SettlesEveryCallAndHoldsChannelsOnlyWhileTheApplicationMaySend) {
  // The shell reports nonzero when node is not on the PATH; the test is then skipped, so a machine
  // without node does not show a failure.
  if (std::system("command -v node >/dev/null 2>&1") != 0) GTEST_SKIP() << "node is not installed";
  // --expose-gc provides the global gc() that the checks call; without it they would stop with a
  // ReferenceError. Comparing with exactly "done" also catches a promise that never settles: node
  // would then run out of work and exit with code 0, but without reaching that last line.
  EXPECT_EQ(run_node(std::string(kPrelude) + std::string(page_api_script()) + kChecks, "--expose-gc"), "done\n");
}

TEST(RelayScript, CarriesCallsWithTheirDocumentAndSettlesThoseItCannotPost) {
  if (std::system("command -v node >/dev/null 2>&1") != 0) GTEST_SKIP() << "node is not installed";
  EXPECT_EQ(run_node(std::string(kRelayPrelude) + std::string(relay_script()) + kRelayChecks), "done\n");
}

}  // namespace
}  // namespace kelvara_vort::page
