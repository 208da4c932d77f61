// A page for the built stand-in under Node: a vm context with the little of
// a browser that the page API and the stand-in use (window, document as an
// event target, CustomEvent, timers), and optionally a sessionStorage that
// outlives the page, as a tab's does over a reload. run_standin.js and
// standin_test.js share it.
'use strict';
const vm = require('vm');

// A tab's sessionStorage: give the same one to two pages for a reload.
class Storage {
  constructor() { this.items = new Map(); }
  getItem(key) { return this.items.has(key) ? this.items.get(key) : null; }
  setItem(key, value) { this.items.set(key, String(value)); }
  removeItem(key) { this.items.delete(key); }
  clear() { this.items.clear(); }
}

// `window: false` gives a context without window and document, as plain
// Node is.
const page = (standin, { storage = null, console: pageConsole = console, window = true } = {}) => {
  const context = vm.createContext({ setTimeout, clearTimeout, console: pageConsole, EventTarget, Event });
  if (storage) context.sessionStorage = storage;
  if (window) {
    vm.runInContext(`
      globalThis.window = globalThis;
      globalThis.document = new EventTarget();
      globalThis.CustomEvent = class extends Event {
        constructor(type, init) { super(type); this.detail = init && init.detail; }
      };`, context);
  }
  vm.runInContext(standin, context, { filename: 'vort-standin.js' });
  return context;
};

module.exports = { page, Storage };
