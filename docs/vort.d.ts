// The page API that Kelvara VORT gives the dashboard: `window.vort`.
// The reference, with every limit and every rejection text: page-api.md.
//
// It exists only in the top-level document of the window, and only pages on
// the agency's site (https, the agency host or its www form) in the main
// window may call; every other caller gets "Command <name> not allowed by ACL".
//
// A global script (no imports, no exports): list it among the files of the
// dashboard's tsconfig.json. Checked with `tsc --strict` (TypeScript 4.8 and
// newer) in the project's tests.

/**
 * A one-way stream of messages from the application to the page, for one call.
 * The page API holds it only from the call that carries it until its last
 * message; after that it is the page's own object, collected when the page
 * keeps no reference.
 *
 * Every message on every channel is a string, so `new vort.Channel()` is a
 * channel of strings; a narrower string type (`VortLoginMessage`) may be given.
 */
declare class VortChannel<T extends string = string> {
  constructor();
  /** Called with each message, in the order the application sent them. Set it before the call. */
  onmessage: ((message: T) => void) | null;
  /** How the channel travels inside a call's arguments: {"__channel": id}. */
  toJSON(): { __channel: number };
}

// --- values -----------------------------------------------------------------

/** The four short model names, or a full model id: "claude-", then lower-case letters, digits and "-" (7 to 60 bytes in all). */
type VortModel = "sonnet" | "haiku" | "fable" | "opus" | `claude-${string}`;

/** How hard the model thinks. */
type VortEffort = "low" | "medium" | "high" | "xhigh" | "max";

/** What this build offers beyond the basic commands: Studio runs (`system`), and `claude_login_terminal`. */
type VortFeature = "studio" | "login_terminal";

/** A run's number: an integer from 0 to 4294967295; the first run after the application starts is 1. */
type VortRunId = number;

/** An attachment: its file name and its content in standard Base64 with padding (no line breaks, no "data:" prefix). */
type VortRunFile = { name: string; data: string } | readonly [name: string, data: string];

/** Commands without arguments accept none, or an empty object. */
type VortNoArgs = Record<string, never>;

// --- claude_status ------------------------------------------------------------

interface VortStatusCommon {
  /** In this order: "studio", "login_terminal". */
  features: VortFeature[];
  /** The application's own version, "1.3.0". */
  appVersion: string;
}

/** `claude` was not found, or its `--version` did not exit with 0: everything else is unknown. */
interface VortStatusNotInstalled extends VortStatusCommon {
  installed: false;
  version: null;
  loggedIn: false;
  subscription: null;
  authMethod: null;
}

interface VortStatusInstalled extends VortStatusCommon {
  installed: true;
  /** What `claude --version` printed, trimmed (may be ""). */
  version: string;
  /** From `claude auth status --json`; false when the tool could not tell. */
  loggedIn: boolean;
  /** The tool's subscription type (e.g. "pro", "max"), or null. */
  subscription: string | null;
  /** The tool's sign-in method (e.g. "claude.ai"), or null. */
  authMethod: string | null;
}

/** The answer of `claude_status`; test `installed` to narrow it. */
type VortStatus = VortStatusNotInstalled | VortStatusInstalled;

// --- line channels: claude_install, claude_login --------------------------------

/** A message of `claude_install`'s channel: one output line of the install script, without its line end. */
type VortInstallMessage = string;

/** The last message of every in-window sign-in, whatever its outcome. Ask `claude_status` afterwards. */
type VortLoginDoneMarker = "__vort_login_done__";

/** A message of `claude_login`'s channel: an output line of `claude auth login`, or finally the done marker. */
type VortLoginMessage = string | VortLoginDoneMarker;

// --- claude_run ----------------------------------------------------------------

/** A message of a run's channel: always a string, JSON text of a run event or a line of the tool's own output. */
type VortRunMessage = string;

/** At most every 500 ms while the model streams a tool call's input: bytes of such lines so far in this run. */
interface VortProgressEvent {
  type: "vort_progress";
  chars: number;
}

/** Model text that arrived since the previous text event (never empty); about seven per second at most. */
interface VortTextEvent {
  type: "vort_text";
  text: string;
}

/** Exactly once, the run's last message. */
interface VortExitEvent {
  type: "vort_exit";
  /** The tool's exit status (0 to 255), or null when it was stopped (`claude_cancel`, the application quitting) or ended by a signal. */
  code: number | null;
  /** The tool's last 15 standard-error lines, joined with "\n"; "" when there were none. */
  stderr: string;
}

/** The application's own run events, exactly as they arrive (parsed). */
type VortOwnRunEvent = VortProgressEvent | VortTextEvent | VortExitEvent;

/**
 * A line of the tool's own stream-JSON output, forwarded unchanged. The
 * application does not send this object: the page's parser makes it, so that
 * one `switch (event.type)` covers every message. The tool's own lines never
 * have a type that begins with "vort_".
 */
interface VortToolLine {
  type: "tool_line";
  /** The line exactly as the tool wrote it (may be empty, or not JSON). */
  line: string;
  /** The line parsed, or undefined when it is not JSON. Its shape is the tool's own. */
  json: VortToolJson | undefined;
}

/**
 * What the page may expect of the tool's JSON lines, loosely: most are
 * objects with a `type`; the "system" line with `subtype` "init" and the final
 * "result" line carry the conversation's `session_id`, the value that a later
 * run passes as `resume`.
 */
type VortToolJson =
  | { type?: unknown; subtype?: unknown; session_id?: unknown; [member: string]: unknown }
  | string | number | boolean | null | unknown[];

/** Every message of a run's channel, parsed. */
type VortRunEvent = VortOwnRunEvent | VortToolLine;

/**
 * The type of the run-message parser: the page API has none of its own.
 * The devkit ships one, `parseRunMessage` of @kelvara/vort-devkit/run-message,
 * whose code page-api.md ("A run's events", Parsing) gives.
 */
type VortParseRunMessage = (message: VortRunMessage) => VortRunEvent;

/** The arguments of `claude_run`. Optional members may be left out or null; both mean the same. */
interface VortRunArgs {
  /** The customer's task: not only white space; at most 2,000,000 bytes of UTF-8. */
  prompt: string;
  /**
   * The customer's access token for the agency's service: 20 to 8,192
   * characters, each an ASCII letter, digit, "-", "." or "_". Required also in
   * a Studio run, where it is not checked or used ("" is fine).
   */
  token: string;
  /** Continue an earlier conversation: its `session_id`, 36 characters of hexadecimal digits (either case) and "-". */
  resume?: string | null;
  /** Only the first 10 are used (the rest are dropped without a message); at most 12 MiB decoded in all. */
  files?: readonly VortRunFile[] | null;
  /** A Studio brief (at most 400,000 bytes; "" counts): the tool's whole system prompt, no MCP server, no token. */
  system?: string | null;
  /** Studio runs only: allow WebSearch and WebFetch (a standard run always has them). */
  web?: boolean | null;
  model?: VortModel | null;
  effort?: VortEffort | null;
  /** Every message of the run, ending with exactly one vort_exit. */
  onEvent: VortChannel<VortRunMessage>;
}

// --- the API -------------------------------------------------------------------

/** The seven command names. */
type VortCommand =
  | "claude_status"
  | "claude_install"
  | "claude_login"
  | "claude_login_terminal"
  | "claude_login_cancel"
  | "claude_run"
  | "claude_cancel";

interface Vort {
  /**
   * Calls a command. Never throws, and the promise always settles: it
   * resolves with the result value, or rejects with the rejection value
   * itself: a string (a Czech sentence to show as it is, or the application's
   * English text for bad or unreadable arguments and refused calls), never an
   * Error. It settles only after every channel message that the application
   * sent before the answer.
   */
  invoke(command: "claude_status", args?: VortNoArgs): Promise<VortStatus>;
  /** Resolves with null once the script has ended and `claude` is found; every output line has been sent by then. */
  invoke(command: "claude_install", args: { onLine: VortChannel<VortInstallMessage> }): Promise<null>;
  /** Resolves with null as soon as the sign-in has started; the channel ends with the done marker. */
  invoke(command: "claude_login", args: { onLine: VortChannel<VortLoginMessage> }): Promise<null>;
  /** Resolves with null once a terminal has been asked to run the sign-in; the application does not follow it. */
  invoke(command: "claude_login_terminal", args?: VortNoArgs): Promise<null>;
  /** Stops an in-window sign-in, if there is one; never rejects. */
  invoke(command: "claude_login_cancel", args?: VortNoArgs): Promise<null>;
  /** Resolves with the run id once the tool has started. */
  invoke(command: "claude_run", args: VortRunArgs): Promise<VortRunId>;
  /** Stops the run, if it still runs; never rejects once `runId` is a valid id. Its vort_exit (code null) confirms it. */
  invoke(command: "claude_cancel", args: { runId: VortRunId }): Promise<null>;
  Channel: typeof VortChannel;
}

/** Undefined outside the Kelvara VORT window (an ordinary browser). */
declare var vort: Vort | undefined;

interface Window {
  readonly vort?: Vort;
}
