// The page API, window.vort: runs in the page's own world of the top frame,
// before any page script. It takes what it needs from the page's globals
// first, so that a page that replaces them cannot leave a call unsettled.
// docs/page-api.md is its reference for dashboard developers.
//
// Compiled into the program from the first line of code on (this comment is
// left out); page/page_scripts.hpp says what travels between the scripts
// and the application, docs/life-of-a-call.md how one call goes.

(() => {
  'use strict';
  if (window.vort) return;
  const stringify = JSON.stringify, parse = JSON.parse;
  const PromiseOf = Promise, CallEvent = CustomEvent, toText = String;
  const dispatch = EventTarget.prototype.dispatchEvent.bind(document);
  const pending = new Map();
  // The channels the application may still send on, by number, each with
  // its count of holds: one per call in flight that carries it, one per
  // "open" not yet ended. At zero the channel is forgotten; a page that
  // keeps its own reference keeps the object, of course.
  const held = new Map();
  let carrying = null;  // the channels met while a call's arguments are written
  let nextCall = 1;
  let nextChannel = 1;

  class Channel {
    constructor() {
      this.id = nextChannel++;
      this.onmessage = null;
    }
    // A channel anywhere in a call's arguments travels as {"__channel": N}.
    toJSON() {
      if (carrying) carrying.push(this);
      return { __channel: this.id };
    }
  }

  const hold = (channel) => {
    const entry = held.get(channel.id);
    if (entry) entry.holds++;
    else held.set(channel.id, { channel, holds: 1 });
  };
  const release = (id) => {
    const entry = held.get(id);
    if (entry && --entry.holds === 0) held.delete(id);
  };

  const read = (text) => { try { return parse(text); } catch (e) { return undefined; } };

  const settle = (answer) => {
    if (!answer || typeof answer !== 'object') return;
    const call = pending.get(answer.id);
    if (!call) return;
    pending.delete(answer.id);
    for (const channel of call.carried) release(channel.id);
    if (answer.ok === true) call.resolve(answer.value);
    else call.reject(answer.value);
  };

  const deliver = (id, message) => {
    const entry = held.get(id);
    const channel = entry && entry.channel;
    if (!channel || typeof channel.onmessage !== 'function') return;
    // One failing handler must not lose the rest of the batch.
    try { channel.onmessage(message); } catch (error) { setTimeout(() => { throw error; }); }
  };

  document.addEventListener('vort:answer', (event) => {
    if (typeof event.detail === 'string') settle(read(event.detail));
  });

  // Channel messages and answers, in the order the application sent them.
  document.addEventListener('vort:deliver', (event) => {
    if (typeof event.detail !== 'string') return;
    const batch = read(event.detail);
    if (!Array.isArray(batch)) return;
    for (const entry of batch) {
      if (Array.isArray(entry)) deliver(entry[0], entry[1]);
      else if (entry && typeof entry.open === 'number') { const h = held.get(entry.open); if (h) h.holds++; }
      else if (entry && typeof entry.end === 'number') release(entry.end);
      else settle(entry);
    }
  });

  // Never throws: whatever it is given, the promise settles with a string
  // or the command's result.
  const describe = (error) => {
    try { return toText(error && error.message !== undefined ? error.message : error); }
    catch (e) { return 'unknown error'; }
  };
  const invoke = (command, args) => new PromiseOf((resolve, reject) => {
    const id = nextCall++;
    let name = '?';
    try { name = toText(command); } catch (e) {}
    let text;
    const outer = carrying;
    const carried = carrying = [];
    try {
      text = stringify([id, name, args === undefined ? {} : args]);
    } catch (error) {
      reject('Command ' + name + ': invalid arguments: ' + describe(error));
      return;
    } finally {
      carrying = outer;
    }
    for (const channel of carried) hold(channel);
    pending.set(id, { resolve, reject, carried });
    dispatch(new CallEvent('vort:call', { detail: text }));
  });

  Object.defineProperty(window, 'vort', {
    value: Object.freeze({ invoke, Channel }),
    enumerable: true,
  });
})();
