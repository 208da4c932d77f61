// The demo dashboard: every command of window.vort, the way an agency's
// dashboard would use them. Plain browser JavaScript, no build step.
'use strict';

const $ = (id) => document.getElementById(id);
const config = window.DEMO_CONFIG || {};
const LOGIN_DONE = '__vort_login_done__';

// Reports progress to the demo server, which takes the screenshots. A GET:
// WebKitGTK opens a new connection for every POST rather than reuse an idle
// one, and each TLS connection holds a few MiB in WebKit's network process.
const tell = (event) => { fetch('/demo-event?' + encodeURIComponent(event), { cache: 'no-store' }).catch(() => {}); };

function show(element, text, failed) {
  element.textContent = text;
  element.classList.toggle('error', Boolean(failed));
}

function append(log, line) {
  log.textContent += line + '\n';
  log.scrollTop = log.scrollHeight;
}

// --- status -----------------------------------------------------------------

async function refreshStatus() {
  const status = await vort.invoke('claude_status');
  const rows = [
    ['Nainstalováno', status.installed ? 'ano' : 'ne'],
    ['Verze', status.version ?? '—'],
    ['Přihlášeno', status.loggedIn ? 'ano' : 'ne'],
    ['Předplatné', status.subscription ?? '—'],
    ['Způsob přihlášení', status.authMethod ?? '—'],
    ['Funkce', (status.features || []).join(', ')],
    ['Verze aplikace', status.appVersion],
  ];
  $('status').replaceChildren(...rows.flatMap(([name, value]) => {
    const dt = document.createElement('dt');
    const dd = document.createElement('dd');
    dt.textContent = name;
    dd.textContent = String(value);
    return [dt, dd];
  }));
  return status;
}

// --- install and sign-in: line channels --------------------------------------

async function install() {
  const log = $('install-log');
  log.textContent = '';
  show($('install-result'), 'instaluji…');
  const onLine = new vort.Channel();
  onLine.onmessage = (line) => append(log, line);
  try {
    await vort.invoke('claude_install', { onLine });
    show($('install-result'), 'hotovo');
    refreshStatus();
  } catch (message) {
    show($('install-result'), message, true);
  }
}

async function login() {
  const log = $('login-log');
  log.textContent = '';
  show($('login-result'), 'přihlašuji…');
  const onLine = new vort.Channel();
  onLine.onmessage = (line) => {
    if (line === LOGIN_DONE) {
      show($('login-result'), 'přihlášení skončilo');
      refreshStatus();
    } else {
      append(log, line);
    }
  };
  try {
    await vort.invoke('claude_login', { onLine });
  } catch (message) {
    show($('login-result'), message, true);
  }
}

async function simple(command, resultElement, doneText) {
  try {
    await vort.invoke(command);
    show(resultElement, doneText);
  } catch (message) {
    show(resultElement, message, true);
  }
}

// --- runs: the event channel ---------------------------------------------------

let currentRun = null;

const readFile = (file) => new Promise((resolve, reject) => {
  const reader = new FileReader();
  reader.onload = () => resolve({ name: file.name, data: String(reader.result).split(',', 2)[1] || '' });
  reader.onerror = () => reject(reader.error);
  reader.readAsDataURL(file);
});

async function startRun(event) {
  event.preventDefault();
  const form = $('run-form');
  const value = (name) => form.elements[name].value.trim() || null;
  const args = {
    prompt: form.elements.prompt.value,
    token: form.elements.token.value,
    resume: value('resume'),
    files: await Promise.all([...form.elements.files.files].map(readFile)),
    system: value('system'),
    web: form.elements.web.checked,
    model: value('model'),
    effort: value('effort'),
  };
  let text = '';
  let lines = 0;
  $('text').textContent = '';
  $('lines').textContent = '';
  $('stderr').textContent = '';
  $('progress').textContent = '';
  show($('exit'), '');
  show($('run-result'), '');
  $('run-state').textContent = 'Spouštím…';

  const onEvent = new vort.Channel();
  onEvent.onmessage = (message) => {
    let item;
    try { item = JSON.parse(message); } catch (e) { item = null; }
    const type = item && item.type;
    if (type === 'vort_text') {
      text += item.text;
      $('text').textContent = text;
      $('text').scrollTop = $('text').scrollHeight;
    } else if (type === 'vort_progress') {
      $('progress').textContent = `zápis nástroje: ${item.chars} znaků`;
    } else if (type === 'vort_exit') {
      const ok = item.code === 0;
      $('exit').className = ok ? 'ok' : 'error';
      $('exit').textContent = item.code === null
        ? 'Úkol byl zastaven (kód: null).'
        : `Úkol skončil s kódem ${item.code}.`;
      $('stderr').textContent = item.stderr;
      $('run-state').textContent = 'Hotovo.';
      $('cancel').disabled = true;
      currentRun = null;
      tell('run-finished');
    } else {
      lines += 1;
      $('line-count').textContent = String(lines);
      append($('lines'), message);
      if (type === 'result' && typeof item.result === 'string' && !text) $('text').textContent = item.result;
    }
  };
  try {
    currentRun = await vort.invoke('claude_run', { ...args, onEvent });
    $('run-state').textContent = `Běží úkol č. ${currentRun}.`;
    $('cancel').disabled = false;
  } catch (message) {
    $('run-state').textContent = 'Nespustilo se.';
    show($('run-result'), message, true);
  }
}

async function cancelRun() {
  if (currentRun !== null) await vort.invoke('claude_cancel', { runId: currentRun });
}

// --- start ------------------------------------------------------------------------

// The document's load event, for the start-up measurements in bench/: the
// moment it fired by the page's own navigation timing, in milliseconds of
// the epoch, so that the report's own way to the server is not counted.
const loadedAt = () => {
  const [navigation] = performance.getEntriesByType('navigation');
  const since = navigation && navigation.loadEventStart ? navigation.loadEventStart : performance.now();
  return (performance.timeOrigin + since).toFixed(1);
};
window.addEventListener('load', () => tell('load ' + loadedAt()));

async function main() {
  if (!window.vort) {
    $('no-vort').hidden = false;
    return;
  }
  $('simulator').hidden = !config.simulator;
  $('status-refresh').onclick = refreshStatus;
  $('install').onclick = install;
  $('login').onclick = login;
  $('login-cancel').onclick = () => simple('claude_login_cancel', $('login-result'), 'zrušeno');
  $('login-terminal').onclick = () => simple('claude_login_terminal', $('login-result'), 'terminál je otevřený');
  $('run-form').onsubmit = startRun;
  $('cancel').onclick = cancelRun;
  await refreshStatus();
  tell('dashboard-loaded');
  if (config.autorun) {
    // Screenshot mode: one run of the form as it is, once the first
    // screenshot has been taken.
    setTimeout(() => $('run-form').requestSubmit(), config.autorunDelayMs || 0);
  }
}

main();
