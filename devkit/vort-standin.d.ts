// The stand-in for the Kelvara VORT window's page API: `vortStandin`, and
// through it the same `window.vort` that vort.d.ts declares (the very file
// the application's reference ships), so that a dashboard checked against
// these types is checked against the window's.
//
// Name the package in the dashboard's tsconfig.json ("types":
// ["@kelvara/vort-devkit"]) for the globals, or import it in a test:
// `import vortStandin from '@kelvara/vort-devkit'` (esModuleInterop) or
// `import vortStandin = require('@kelvara/vort-devkit')`.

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
  }

  interface VortStandin {
    /** The application version whose texts and limits this stand-in has. */
    readonly version: string;
    /** The Claude Code version that made the recordings and whose status the scenarios show. */
    readonly toolVersion: string;
    readonly scenarios: readonly VortStandinScenario[];
    recordings(): string[];
    /** Installs `window.vort`; false, and nothing done, when it already exists (inside the window). */
    install(options: VortStandinOptions): boolean;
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
