// parseRunMessage: a message of a run's channel as one value of
// VortRunEvent. The application's three events are taken by their members,
// checked, so that the types hold because the code checks them and not
// because JSON.parse answers `any`; every other message is a line of the
// tool's, wrapped as "tool_line". The kit ships it as a module of its own,
// @kelvara/vort-devkit/run-message (CommonJS and ES module, made from this
// file by the build), which a dashboard may bundle into its production code:
// it is no part of the stand-in. docs/page-api.md shows this very code.

/** @type {VortParseRunMessage} */
const parseRunMessage = (message) => {
  /** @type {VortToolJson | undefined} */
  let json;
  try { json = JSON.parse(message); } catch { json = undefined; }
  if (json && typeof json === 'object' && !Array.isArray(json)) {
    const { type, text, chars, code, stderr } = json;
    if (type === 'vort_text' && typeof text === 'string') return { type, text };
    if (type === 'vort_progress' && typeof chars === 'number') return { type, chars };
    if (type === 'vort_exit' && (typeof code === 'number' || code === null) && typeof stderr === 'string') {
      return { type, code, stderr };
    }
  }
  return { type: 'tool_line', line: message, json };
};
