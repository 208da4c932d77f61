// The stand-in for the Kelvara VORT window's page API: `vortStandin`, and
// through it the same `window.vort` that vort.d.ts declares (the very file
// the application's reference ships), so that a dashboard checked against
// these types is checked against the window's.
//
// Name the package in the dashboard's tsconfig.json ("types":
// ["@kelvara/vort-devkit"]) for the globals, or import it in a test:
// `import vortStandin from '@kelvara/vort-devkit'` in an ES module (module
// NodeNext or Bundler, or esModuleInterop), `const vortStandin =
// require('@kelvara/vort-devkit')` or `import vortStandin =
// require('@kelvara/vort-devkit')` in CommonJS.

/// <reference path="./vort.d.ts" />

declare global {
  /** The status each scenario starts with; an installation or a sign-in moves it on. */
  type VortStandinScenario = "not-installed" | "signed-out" | "signed-in" | "signed-in-api-key";

  /** The recordings the package ships (recordings/*.jsonl), and any added with addRecording(). */
  type VortStandinRecordingName =
    | "text-answer"
    | "studio-answer"
    | "mcp-tool-call"
    | "model-error"
    | "cancelled"
    | "not-signed-in"
    | (string & {});

  /** One entry of a recording after its header: a delay, then one line or the exit. */
  type VortStandinRecordingStep =
    | { ms: number; out: string; open_line?: boolean }
    | { ms: number; err: string }
    | { ms: number; exit: number | null };

  /** A recording: its header first, then its steps; or the same as JSON lines. */
  type VortStandinRecording =
    | string
    | readonly [{ vort_recording: 1; name?: string; description?: string; [member: string]: unknown },
                ...VortStandinRecordingStep[]];

  /** A run's arguments as the stand-in decoded them, for choosing its recording. */
  interface VortStandinRunRequest {
    prompt: string;
    token: string;
    resume: string | null;
    files: { name: string; data: string }[] | null;
    system: string | null;
    web: boolean | null;
    model: string | null;
    effort: string | null;
  }

  /**
   * A run rejection that comes from the computer rather than from the run's arguments, each met
   * at the application's own step and answered with its own text:
   * - "not-installed": "Claude v počítači není. Nejdřív ho nainstaluj." (claude has gone since the status said installed)
   * - "app-folder": "Nenašel jsem složku aplikace."
   * - "run-folder": "Nepodařilo se připravit složku pro Claude."
   * - "attachments-folder": "Přílohy se nepodařilo uložit." (runs with attachments only)
   * - "attachment-file": "Přílohu se nepodařilo uložit." (runs with attachments only; after that attachment's own checks)
   * - "studio-file": "Zadání Studia se nepodařilo připravit." (Studio runs only; uses up a run id)
   * - "start": "Claude se nepodařilo spustit." (uses up a run id)
   *
   * A run the fault does not reach (one without attachments for "attachment-file", a standard
   * run for "studio-file") runs as usual; the checks of the arguments come first, as in the window.
   */
  type VortStandinRunFailure =
    | "not-installed"
    | "app-folder"
    | "run-folder"
    | "attachments-folder"
    | "attachment-file"
    | "studio-file"
    | "start";

  /** Members of the status record that replace the scenario's; any mix of the two kinds of record. */
  type VortStandinStatus = {
    [K in keyof VortStatus]?: VortStatusInstalled[K] | VortStatusNotInstalled[K];
  };

  /** One call the page made, and what the page has been answered so far. */
  interface VortStandinCall {
    command: string;
    /** The arguments as they travelled: JSON values, a channel as `{ __channel: N }`. */
    args: unknown;
    outcome: "pending" | "resolved" | "rejected";
    /** The result, once resolved. */
    value?: unknown;
    /** The rejection's text, once rejected. */
    error?: string;
  }

  interface VortStandinOptions {
    scenario: VortStandinScenario;
    /** Keep the order of everything, drop the waits (for tests). Default false: recordings keep their delays. */
    instant?: boolean;
    /**
     * What a run replays: a recording's name, a recording, or a function of the request and the
     * current scenario. Default: "not-signed-in" when signed out, else "studio-answer" for a
     * Studio run and "text-answer" for a standard one.
     */
    run?: VortStandinRecordingName | VortStandinRecording |
      ((request: VortStandinRunRequest, scenario: VortStandinScenario) =>
        VortStandinRecordingName | VortStandinRecording | null | undefined);
    /** How long claude_status takes (two questions to the tool). Default 300. */
    statusDelayMs?: number;
    /** claude_install: its lines, their pace, and how it fails (default: it succeeds, and the scenario becomes "signed-out"). */
    install?: { lines?: readonly string[]; lineDelayMs?: number; fails?: "start" | "interrupted" | "failed" | null };
    /** The customer finishes a sign-in (in the window or the terminal) this long after it started; default never (see finishSignIn). */
    signInCompletesAfterMs?: number | null;
    /** claude_login cannot start the tool's sign-in. */
    signInFails?: boolean;
    /** claude_login_terminal cannot open a terminal. */
    terminalFails?: boolean;
    /**
     * What claude_status answers in place of the scenario's members, whatever the scenario has
     * become (e.g. `{ subscription: "max" }`, `{ version: "" }`, `{ loggedIn: false, authMethod: "claude.ai" }`).
     * Only the answer changes: the scenario still decides what the commands do. A key the record
     * does not have throws.
     */
    status?: VortStandinStatus | null;
    /** Every run that reaches the step fails there, with the application's text (see VortStandinRunFailure). */
    runFails?: VortStandinRunFailure | null;
  }

  interface VortStandin {
    /** The application version whose texts and limits this stand-in has. */
    readonly version: string;
    /** The Claude Code version that made the recordings and whose status the scenarios show. */
    readonly toolVersion: string;
    readonly scenarios: readonly VortStandinScenario[];
    recordings(): string[];
    /**
     * Installs `window.vort`; false, and nothing done, when it already exists: inside the window,
     * or when the stand-in is installed already (then it warns once, naming reset). Throws where
     * there is no window (plain Node: use a browser, or jsdom).
     */
    install(options: VortStandinOptions): boolean;
    /**
     * Starts the installed stand-in over, for the next test on the same page (the same
     * `window.vort`): the work in progress ends (runs and sign-ins send nothing more, an
     * installation under way is rejected as interrupted, status calls under way are answered
     * anew), the call log is emptied, run ids begin at 1 again, and `options` apply as in install
     * (without them, the last ones given). Throws when the stand-in is not installed.
     */
    reset(options?: VortStandinOptions): void;
    /**
     * Every call the page made since install() or reset(), in call order, with its outcome as
     * far as the page has been answered (copies: they do not change afterwards). A call that
     * the page API rejects itself (arguments JSON cannot carry) never reaches the stand-in.
     */
    calls(): VortStandinCall[];
    addRecording(name: string, recording: VortStandinRecording): void;
    /** The customer has finished signing in (in the window or the terminal): an in-window sign-in gets its done marker, and the status says signed in. */
    finishSignIn(): void;
    /** The current scenario, or null before install(). */
    scenario(): VortStandinScenario | null;
  }

  var vortStandin: VortStandin;
}

declare const vortStandin: VortStandin;
export = vortStandin;
