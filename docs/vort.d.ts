// The page API that Kelvara VORT gives the dashboard: `window.vort`.
// It exists only in the top-level document of the window, and only pages on
// the agency's site (https, the agency host or its www form) in the main
// window may call; every other caller gets "Command <name> not allowed by ACL".

/** A one-way stream of messages from the application to the page, for one call. */
declare class VortChannel<T = unknown> {
  constructor();
  /** Called with each message, in the order the application sent them. */
  onmessage: ((message: T) => void) | null;
  /** How the channel travels inside a call's arguments: {"__channel": id}. */
  toJSON(): { __channel: number };
}

/** An attachment: its file name and its content in Base64 (also accepted as [name, data]). */
interface VortRunFile {
  name: string;
  data: string;
}

interface VortStatus {
  installed: boolean;
  version: string | null;
  loggedIn: boolean;
  subscription: string | null;
  authMethod: string | null;
  features: string[];
  appVersion: string;
}

/** Messages of a run's onEvent channel: each is a string holding JSON text. */
type VortRunMessage = string;
/** Parsed forms of the application's own run messages (other lines are the tool's stream-json). */
type VortRunEvent =
  | { type: "vort_progress"; chars: number }
  | { type: "vort_text"; text: string }
  | { type: "vort_exit"; code: number | null; stderr: string };

interface VortRunArgs {
  prompt: string;
  token: string;
  resume?: string | null;
  files?: Array<VortRunFile | [string, string]> | null;
  /** A Studio brief: the run uses it instead of the agency's MCP server. */
  system?: string | null;
  web?: boolean | null;
  model?: string | null;
  effort?: string | null;
  onEvent: VortChannel<VortRunMessage>;
}

interface VortCommands {
  claude_status: [args: Record<string, never> | undefined, result: VortStatus];
  /** onLine receives each output line of the install script. */
  claude_install: [args: { onLine: VortChannel<string> }, result: null];
  /** onLine receives each output line of `claude auth login`, then "__vort_login_done__". */
  claude_login: [args: { onLine: VortChannel<string> }, result: null];
  claude_login_terminal: [args: Record<string, never> | undefined, result: null];
  claude_login_cancel: [args: Record<string, never> | undefined, result: null];
  /** Resolves with the run id once the tool has started. */
  claude_run: [args: VortRunArgs, result: number];
  claude_cancel: [args: { runId: number }, result: null];
}

interface Vort {
  /**
   * Calls a command. The promise resolves with the result value, or rejects
   * with the rejection value itself: a string (a Czech sentence to show as it
   * is, or the bridge's text for bad arguments and refused calls), never an Error.
   */
  invoke<K extends keyof VortCommands>(command: K, args?: VortCommands[K][0]): Promise<VortCommands[K][1]>;
  Channel: typeof VortChannel;
}

interface Window {
  readonly vort?: Vort;
}
