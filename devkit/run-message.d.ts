// @kelvara/vort-devkit/run-message: the typed parser of a run's messages,
// for the dashboard's own code (it is no part of the stand-in). The types
// are the page API's, vort.d.ts.
//
//   import { parseRunMessage } from '@kelvara/vort-devkit/run-message';
//   onEvent.onmessage = (message) => { const event = parseRunMessage(message); switch (event.type) { … } };

/// <reference path="./vort.d.ts" />

/**
 * One message of a run's channel as one value of `VortRunEvent`: the
 * application's `vort_progress`, `vort_text` and `vort_exit` events by their
 * members, and every other message as a `tool_line` (its `json` the line
 * parsed, or undefined when it is not JSON).
 */
export declare const parseRunMessage: VortParseRunMessage;
