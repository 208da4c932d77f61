// What the two scripts of the page transport find in their worlds, for the
// type checker: WebKit's message handler (in the relay's private world
// only), the events the two worlds speak through, and the functions the
// application calls in the relay's world.
interface Window {
  webkit: { messageHandlers: { vort: { postMessage(message: unknown): Promise<unknown> } } };
  vort?: unknown;
}
interface DocumentEventMap {
  'vort:call': CustomEvent<unknown>;
  'vort:answer': CustomEvent<unknown>;
  'vort:deliver': CustomEvent<unknown>;
}
declare var __vortWindow: ((number: number) => void) | undefined;
declare var __vortDeliver: ((token: string, batch: string) => void) | undefined;
