// The relay: runs in the private script world of the top frame, before the
// page's own scripts. `window.webkit` exists only in this world, so the
// application's message handler is out of reach of every page script. It
// carries the page API's calls to the application with the window number,
// the document's URL and a token of its document, and hands back what the
// application delivers. Calls that arrive before the application has told
// the relay its window number wait for it.
//
// Compiled into the program from the first line of code on (this comment is
// left out); page/page_scripts.hpp says what travels between the scripts
// and the application, docs/life-of-a-call.md how one call goes.

(() => {
  'use strict';
  const handler = window.webkit.messageHandlers.vort;
  const documentToken = Math.random().toString(36).slice(2) + Date.now().toString(36);
  let windowNumber = null;
  const waiting = [];
  const answer = (text) => {
    document.dispatchEvent(new CustomEvent('vort:answer', { detail: text }));
  };
  // A post that fails (the application or this document is going away, or
  // the call could not be carried) still settles the call: the page API's
  // text starts with [id,"command", and the page must never wait forever.
  const undelivered = (call) => {
    const head = /^\[(\d+),("(?:[^"\\]|\\.)*")/.exec(call);
    if (!head) return;
    let name = '?';
    try { name = JSON.parse(head[2]); } catch (e) {}
    answer(JSON.stringify({ id: Number(head[1]), ok: false,
                            value: 'Command ' + name + ': the call did not reach the application' }));
  };
  const send = (call) => {
    // The reply is null for a call the application serves: its answer comes
    // with the deliveries, behind the channel messages sent before it.
    handler.postMessage([windowNumber, String(location.href), documentToken, call])
      .then((reply) => { if (typeof reply === 'string') answer(reply); }, () => undelivered(call));
  };
  document.addEventListener('vort:call', (event) => {
    if (typeof event.detail !== 'string') return;
    if (windowNumber === null) waiting.push(event.detail);
    else send(event.detail);
  });
  globalThis.__vortWindow = (number) => {
    if (windowNumber !== null) return;
    windowNumber = number;
    for (const call of waiting.splice(0)) send(call);
  };
  globalThis.__vortDeliver = (token, batch) => {
    if (token !== documentToken) return;
    document.dispatchEvent(new CustomEvent('vort:deliver', { detail: batch }));
  };
  handler.postMessage('hello').catch(() => {});
})();
