// What the build puts around the stand-in's parts (devkit/assemble.cmake),
// for the type checker: the constants of the application, the recordings,
// and the window's page API as a function.
declare const VORT: {
  appVersion: string;
  toolVersion: string;
  commands: { name: string; answered: 'at-once' | 'probe' | 'own-thread' }[];
  status: Record<string, string>;
  texts: Record<string, string> & { expected: Record<string, string> };
  limits: {
    maxPromptBytes: number; maxSystemBytes: number; maxAttachments: number; maxAttachmentBytes: number;
    minTokenBytes: number; maxTokenBytes: number; resumeBytes: number; models: string[]; modelIdPrefix: string;
    minModelIdBytes: number; maxModelIdBytes: number; efforts: string[]; maxCallDepth: number; maxProbes: number;
    progressIntervalMs: number; textIntervalMs: number; stderrTailLines: number;
  };
};
declare const RECORDINGS: Record<string, string>;
declare function installPageApi(): void;
declare var module: { exports: unknown } | undefined;
interface Window {
  vort?: unknown;
}
interface DocumentEventMap {
  'vort:call': CustomEvent<unknown>;
}
