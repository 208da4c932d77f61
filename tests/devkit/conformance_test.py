"""The page stand-in (devkit/) against the application itself: every call of
a table goes to the application's own intake pieces (vort-devkit-oracle,
linked from the very libraries) and to the built stand-in under Node, and
both must answer it alike, byte for byte: refused at once or taken, the
channel's open and end, the rejection's text; the table's runs also on a
computer with each fault that the stand-in's runFails names and the oracle
can make. Every shipped recording goes
through the application's stream translation and the stand-in's, and both
must send the same messages. What the stand-in then simulates (a status,
an installation's lines, a sign-in) is not the application's to judge."""

import json
import os
import re
import shutil
import subprocess
import tempfile
import unittest

ORACLE = os.environ.get("VORT_DEVKIT_ORACLE", "")
STANDIN = os.environ.get("VORT_DEVKIT_STANDIN", "")
NODE = os.environ.get("VORT_NODE", "node")
RECORDINGS = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                          "devkit", "recordings")
RUNNER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "run_standin.js")
BOUNDARIES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "boundaries.jsonl")
README = os.path.join(os.path.dirname(RECORDINGS), "README.md")

TOKEN = "vort_tok-2f9c.ABCDEFGHIJ_0123456789"
CHANNEL = {"__channel": 3}


def call(command, args=None, id_=7, raw_args=None):
    """The call text [id, command, args] as JSON.stringify writes it; a lone
    surrogate in a string becomes an escape, as it does there."""
    args_text = raw_args if raw_args is not None else json.dumps({} if args is None else args, separators=(",", ":"))
    return "[" + json.dumps(id_) + "," + json.dumps(command) + "," + args_text + "]"


def run_args(**changes):
    args = {"prompt": "Ahoj", "token": TOKEN, "onEvent": CHANNEL}
    args.update(changes)
    return {k: v for k, v in args.items() if v is not KeyError}


def b64(size):
    import base64
    return base64.b64encode(b"x" * size).decode()


def deep(levels):
    return "[" * levels + "]" * levels


def cases():
    texts = [
        # not a call, not a command, refused names
        "[]", "{}", "[1]", "[1,2,3]", '[1,"claude_status"]', '[1,"claude_status",{},4]', "nonsense",
        '["\\ud800","claude_status",{}]', '[1.5,"claude_status",{}]', '[{"b":1,"a":2},"claude_nothing",{}]',
        call("claude_nothing"), call("Claude_status"), call(" claude_status"), call("claude_status\u0000"),
        '[7,"claude_status\\ud83d",{}]', '[7,"\\udc00",{}]', '[7,"claude_\\ud83d\\ude00",{}]', call("n" * 5000),
        # unreadable arguments
        call("claude_run", raw_args='{"prompt":"Ahoj \\ud83d","token":"x","onEvent":{"__channel":1}}'),
        call("claude_run", raw_args='{"token":"x","\\udc00":1,"prompt":"\\ud800"}'),
        call("claude_status", raw_args='"\\ud83d"'),
        call("claude_status", raw_args='"ab\\udc00cd"'),
        call("claude_status", raw_args='["\\ud83d"]'),
        call("claude_status", raw_args="[1e999]"),
        call("claude_status", raw_args='{"x":1e999}'),
        call("claude_status", raw_args='{"x":' + deep(511) + "}"),
        call("claude_status", raw_args='{"x":' + deep(510) + "}"),
        call("claude_status", raw_args=deep(512)),
        call("claude_status", raw_args=deep(511)),
        call("claude_run", raw_args='{"prompt":"a","files":' + deep(1000) + ',"z":"\\ud800"}'),
        # a byte-order mark: before the text only, read whole or in part
        "\ufeff" + call("claude_cancel", {"runId": 1}),
        "\ufeff" + call("claude_run", raw_args='{"prompt":"\\ud800"}'),
        "\ufeff \ufeff" + call("claude_cancel", {"runId": 1}), " \ufeff" + call("claude_cancel", {"runId": 1}),
        # decoding, command by command
        call("claude_status", [1, 2]), call("claude_status", "text"),
        call("claude_install"), call("claude_install", {"onLine": None}), call("claude_install", {"onLine": 3}),
        call("claude_install", {"onLine": {"__channel": -1}}), call("claude_install", {"onLine": {"__channel": 1, "x": 1}}),
        call("claude_install", raw_args='{"onLine":{"__channel":1.0}}'),
        call("claude_install", raw_args='{"onLine":{"__channel":4294967296}}'),
        call("claude_login", {"onLine": []}), call("claude_login", []),
        call("claude_cancel"), call("claude_cancel", {"runId": None}), call("claude_cancel", {"runId": "7"}),
        call("claude_cancel", {"runId": -1}), call("claude_cancel", {"runId": 4294967295}),
        call("claude_cancel", {"runId": 4294967296}), call("claude_cancel", raw_args='{"runId":1.0}'),
        call("claude_cancel", raw_args='{"runId":1e2}'), call("claude_cancel", raw_args='{"runId":-0}'),
        call("claude_cancel", raw_args='{"runId":18446744073709551616}'),
        call("claude_cancel", raw_args='{"runId":1,"runId":2}'),
        call("claude_login_cancel", {"anything": 1}), call("claude_login_terminal"),
    ]
    # claude_run: each argument missing, null or of the wrong kind, in order
    for key, wrong in (("prompt", 1), ("token", False), ("resume", 1), ("files", {}), ("system", []),
                       ("web", "yes"), ("model", 3), ("effort", {}), ("onEvent", "x")):
        texts += [call("claude_run", run_args(**{key: KeyError})), call("claude_run", run_args(**{key: None})),
                  call("claude_run", run_args(**{key: wrong}))]
    texts += [call("claude_run", run_args(prompt=1, token=2))]
    # files
    for files in ([], [["a.txt", ""]], [{"name": "a", "data": "", "extra": 1}], [["a"]], [["a", "", ""]],
                  [{"name": "a"}], [{"name": 1, "data": ""}], [None], ["a"], [["a", 1]]):
        texts.append(call("claude_run", run_args(files=files)))
    texts += [call("claude_run", raw_args='{"prompt":"a","token":"' + TOKEN +
                   '","files":[{"name":"a","name":"b","data":""}],"onEvent":{"__channel":1}}'),
              call("claude_run", raw_args='{"prompt":"a","token":"' + TOKEN +
                   '","files":[{"name":"a","data":"","x":1,"x":2}],"onEvent":{"__channel":1}}')]
    # the request's checks, in order
    texts += [call("claude_run", run_args(prompt=p)) for p in
              ("", " ", "\t\n\u3000\u0085\u00a0\u2028", "\u200b", "x" * 2_000_000, "x" * 2_000_001,
               "ř" * 1_000_000, "ř" * 1_000_000 + "x", " a ")]
    texts += [call("claude_run", run_args(token=t)) for t in
              ("a" * 19, "a" * 20, "a" * 8192, "a" * 8193, "a" * 19 + "+", "a" * 20 + "=", "ř" * 10, "")]
    texts += [call("claude_run", run_args(token="", system="")),
              call("claude_run", run_args(token=1, system="")),
              call("claude_run", run_args(system="x" * 400_000, token="")),
              call("claude_run", run_args(system="ř" * 200_001, token="")),
              call("claude_run", run_args(system="x", web=True, token="bad"))]
    texts += [call("claude_run", run_args(resume=r)) for r in
              ("0123abcd-0000-4000-8000-00000000beef", "0123ABCD-0000-4000-8000-00000000BEEF", "-" * 36,
               "0" * 35, "0" * 37, "g" * 36, "")]
    texts += [call("claude_run", run_args(model=m)) for m in
              ("sonnet", "haiku", "fable", "opus", "Opus", "claude-", "claude", "claude-x", "claude-sonnet-4-5",
               "claude-" + "a" * 53, "claude-" + "a" * 54, "Claude-opus", "claude-Opus", "claude-a_b", "")]
    texts += [call("claude_run", run_args(effort=e)) for e in ("low", "medium", "high", "xhigh", "max", "Max", "")]
    texts += [call("claude_run", run_args(prompt="", token="x", model="bad")),
              call("claude_run", run_args(model="bad", effort="bad"))]
    # attachments: Base64, the first ten, the total
    texts += [call("claude_run", run_args(files=[["a", d]])) for d in
              ("QQ==", "QR==", "QUI=", "QUJ=", "QUJD", "QQ", "QQ=", "Q===", "QQ==QQ==", " QQ==", "QQ==\n",
               "data:;base64,QQ==", "AB-_")]
    texts += [call("claude_run", run_args(files=[["a", "QQ=="]] * 10 + [["b", "!"]])),
              call("claude_run", run_args(files=[["a", "QQ=="]] * 9 + [["b", "!"]])),
              call("claude_run", run_args(files=[["a", b64(12 * 1024 * 1024)]])),
              call("claude_run", run_args(files=[["a", b64(12 * 1024 * 1024 - 3)], ["b", "QUJD"]])),
              call("claude_run", run_args(files=[["a", b64(12 * 1024 * 1024 - 2)], ["b", "QUJD"]])),
              call("claude_run", run_args(files=[["a", b64(12 * 1024 * 1024 + 1)], ["b", "!"]])),
              call("claude_run", run_args(files=[["a", "!"], ["b", b64(12 * 1024 * 1024 + 1)]]))]
    return texts


def normalise_standin(verdict, text):
    """The stand-in's verdict in the oracle's terms."""
    if "now" in verdict:
        return verdict
    entries = []
    command = re.match(r'\ufeff?\[[^,]*,"([a-z_]*)"', text)
    command = command and command.group(1)
    for entry in verdict["taken"]:
        if isinstance(entry, dict) and "open" in entry:
            entries.append("open")
        elif isinstance(entry, dict) and "end" in entry:
            entries.append("end")
        elif isinstance(entry, dict) and "id" in entry:
            if command == "claude_run" and entry["ok"] and isinstance(entry["value"], int):
                entries.append("started")
            elif command != "claude_run" and not (not entry["ok"] and str(entry["value"]).startswith("Command ")):
                return {"taken": "decoded"}
            else:
                entries.append(entry)
    return {"taken": entries}


class Conformance(unittest.TestCase):
    def setUp(self):
        if not (ORACLE and STANDIN):
            self.skipTest("run through CTest: the oracle and the built stand-in are missing")

    def verdicts(self, command, texts):
        lines = "".join(json.dumps(t) + "\n" for t in texts)
        done = subprocess.run(command, input=lines, capture_output=True, text=True, timeout=300)
        self.assertEqual(done.returncode, 0, done.stderr[-3000:])
        return [json.loads(line) for line in done.stdout.splitlines()]

    def test_CallsAreAnsweredAsTheApplicationAnswersThem(self):
        texts = cases()
        for scenario in ("signed-in", "not-installed"):
            expected = self.verdicts([ORACLE, "calls", scenario], texts)
            got = self.verdicts([NODE, RUNNER, STANDIN, "calls", scenario], texts)
            self.assertEqual(len(got), len(texts))
            for text, want, have in zip(texts, expected, got):
                with self.subTest(scenario=scenario, call=text[:200]):
                    self.assertEqual(normalise_standin(have, text), want)

    def test_RunsMeetTheComputersFaultsWhereTheApplicationMeetsThem(self):
        # The stand-in's runFails against the application's preparation of a
        # run on a computer with that fault (the oracle makes it), for the
        # claude_run calls of the table: the same checks come first, the
        # fault's text where the application's step fails, and runs the
        # fault does not reach start.
        # The table's runs of a few megabytes check sizes, which come before
        # any fault; one of them keeps that order in view.
        too_large = call("claude_run", run_args(files=[["a", b64(12 * 1024 * 1024 + 1)], ["b", "QUJD"]]))
        texts = [t for t in cases() if '"claude_run"' in t and len(t) < 100_000] + [too_large]
        faults = ("app-folder", "run-folder", "attachments-folder", "attachment-file")
        lines = "".join(json.dumps(t) + "\n" for t in texts)
        # All at once: each mostly waits.
        started = {(side, f): subprocess.Popen(command + ["calls", "signed-in", f], stdin=subprocess.PIPE,
                                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                   for side, command in (("oracle", [ORACLE]), ("standin", [NODE, RUNNER, STANDIN])) for f in faults}
        for process in started.values():
            process.stdin.write(lines)
            process.stdin.close()
        done = {}
        for key, process in started.items():
            out = process.stdout.read()
            err = process.stderr.read()
            self.assertEqual(process.wait(timeout=300), 0, err[-3000:])
            done[key] = [json.loads(line) for line in out.splitlines()]
        for fault in faults:
            expected, have = done["oracle", fault], done["standin", fault]
            self.assertEqual((len(expected), len(have)), (len(texts), len(texts)))
            for text, want, verdict in zip(texts, expected, have):
                with self.subTest(fault=fault, call=text[:200]):
                    self.assertEqual(normalise_standin(verdict, text), want)

    def test_RecordingsAreTranslatedAsTheApplicationTranslatesThem(self):
        names = sorted(name[:-6] for name in os.listdir(RECORDINGS) if name.endswith(".jsonl") and name != "sign-in.jsonl")
        self.assertGreaterEqual(len(names), 5)
        # And one made for the rules' edges: lines at the intervals' ends,
        # lines that only look like deltas, escapes, a long error tail.
        files = {name: os.path.join(RECORDINGS, name + ".jsonl") for name in names}
        files[BOUNDARIES] = BOUNDARIES
        # And the README's example of the format, written by hand.
        with open(README, encoding="utf-8") as f:
            example = f.read().split("## The recording format", 1)[1].split("```")[1].strip("\n")
        scratch = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, scratch)
        example_path = os.path.join(scratch, "readme-example.jsonl")
        with open(example_path, "w", encoding="utf-8") as f:
            f.write(example + "\n")
        files[example_path] = example_path
        for name, path in files.items():
            with self.subTest(recording=name):
                expected = subprocess.run([ORACLE, "translate", path],
                                          capture_output=True, text=True, check=True).stdout.splitlines()
                got = subprocess.run([NODE, RUNNER, STANDIN, "translate", name],
                                     capture_output=True, text=True, timeout=120)
                self.assertEqual(got.returncode, 0, got.stderr)
                self.assertEqual(got.stdout.splitlines(), expected)


if __name__ == "__main__":
    unittest.main()
