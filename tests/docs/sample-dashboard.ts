// A small dashboard that uses every command of docs/vort.d.ts the way the
// reference (docs/page-api.md) describes, checked by `tsc --strict`. The
// lines after `// @ts-expect-error` are mistakes a dashboard could make; each
// must stay a compile error, or tsc fails on the unused directive.

export {};  // a module: its names stay out of the DOM's globals

const LOGIN_DONE: VortLoginDoneMarker = '__vort_login_done__';

// The page's parser of run messages, parseRunMessage, is the devkit's
// (devkit/src/run_message.js, checked with this file and given by
// page-api.md): a global here, an import from @kelvara/vort-devkit/run-message
// in a dashboard (tests/devkit/npm_install_test.sh adds that import).
const parse: VortParseRunMessage = parseRunMessage;

function show(text: string): void {
  document.body.append(text + '\n');
}

async function status(api: Vort): Promise<boolean> {
  const record: VortStatus = await api.invoke('claude_status');
  await api.invoke('claude_status', {});
  if (record.installed) {
    const version: string = record.version;
    show(`${version} ${record.loggedIn} ${record.subscription ?? '—'} ${record.authMethod ?? '—'}`);
  } else {
    const nothing: null = record.version;
    show(String(nothing));
  }
  const studio = record.features.includes('studio');
  show(`${record.appVersion} ${studio}`);
  return record.installed && record.loggedIn;
}

async function install(api: Vort): Promise<void> {
  const onLine = new api.Channel<VortInstallMessage>();
  onLine.onmessage = (line) => show(line);
  try {
    await api.invoke('claude_install', { onLine });
  } catch (message) {
    show(String(message));
  }
}

async function login(api: Vort): Promise<void> {
  const onLine = new api.Channel<VortLoginMessage>();
  onLine.onmessage = async (line) => {
    if (line === LOGIN_DONE) {
      // The marker only says that the sign-in ended; the status says how.
      const signedIn = (await api.invoke('claude_status')).loggedIn;
      show(signedIn ? 'signed in' : 'not signed in');
    } else {
      show(line);
    }
  };
  await api.invoke('claude_login', { onLine });
  await api.invoke('claude_login_cancel');
  await api.invoke('claude_login_terminal', {});
}

async function run(api: Vort, token: string, files: VortRunFile[], resume: string | null): Promise<string | null> {
  let sessionId: string | null = null;
  let text = '';
  const onEvent = new api.Channel<VortRunMessage>();
  onEvent.onmessage = (message) => {
    const event = parse(message);
    switch (event.type) {
      case 'vort_text': text += event.text; break;
      case 'vort_progress': show(`${event.chars} bytes`); break;
      case 'vort_exit': show(`${event.code ?? 'stopped'} ${event.stderr} ${text}`); break;
      case 'tool_line': {
        const json = event.json;
        if (json && typeof json === 'object' && !Array.isArray(json) && typeof json.session_id === 'string') {
          sessionId = json.session_id;
        }
        break;
      }
      default: {
        const unreachable: never = event;
        show(String(unreachable));
      }
    }
  };
  const runId: VortRunId = await api.invoke('claude_run', {
    prompt: 'Shrň přílohu.',
    token,
    resume,
    files: [...files, ['a.txt', 'YQ=='] as const],
    model: 'claude-sonnet-4-5',
    effort: 'high',
    onEvent,
  });
  await api.invoke('claude_run', {
    prompt: 'Navrhni úvodní stránku.',
    token: '',
    system: '# Zadání Studia',
    web: true,
    model: 'opus',
    effort: null,
    onEvent,
  });
  await api.invoke('claude_cancel', { runId });
  return sessionId;
}

async function mistakes(api: Vort, onEvent: VortChannel<VortRunMessage>): Promise<void> {
  // @ts-expect-error claude_run needs its arguments
  await api.invoke('claude_run');
  // @ts-expect-error token and onEvent are required
  await api.invoke('claude_run', { prompt: 'x' });
  // @ts-expect-error an unknown model
  await api.invoke('claude_run', { prompt: 'x', token: 't', model: 'gpt-4', onEvent });
  // @ts-expect-error model ids are lower case
  await api.invoke('claude_run', { prompt: 'x', token: 't', model: 'Claude-opus', onEvent });
  // @ts-expect-error an unknown effort
  await api.invoke('claude_run', { prompt: 'x', token: 't', effort: 'Medium', onEvent });
  // @ts-expect-error a misspelt command
  await api.invoke('claude_stauts');
  // @ts-expect-error claude_install needs its channel
  await api.invoke('claude_install');
  // @ts-expect-error claude_login needs its channel
  await api.invoke('claude_login', {});
  // @ts-expect-error claude_cancel needs the run id
  await api.invoke('claude_cancel');
  // @ts-expect-error the run id is a number
  await api.invoke('claude_cancel', { runId: '7' });
  // @ts-expect-error commands without arguments take no members
  await api.invoke('claude_status', { verbose: true });
  // @ts-expect-error an attachment is a name and its data
  await api.invoke('claude_run', { prompt: 'x', token: 't', files: [['a.txt']], onEvent });
  // @ts-expect-error the done marker is this literal only
  const marker: VortLoginDoneMarker = '__vort_login_done';
  show(marker);
  // @ts-expect-error a run's channel carries strings
  const numbers: VortChannel<number> = onEvent;
  show(String(numbers));
  // @ts-expect-error no channel carries anything but strings
  show(String(new api.Channel<{ type: string }>()));
}

// The simplest use: a channel made without a type carries strings.
function plainChannel(api: Vort): VortChannel {
  const channel = new api.Channel();
  channel.onmessage = (line) => {
    const text: string = line;
    show(text);
  };
  return channel;
}

async function main(): Promise<void> {
  const api = window.vort;
  if (!api || api !== vort) return;  // an ordinary browser
  if (!(await status(api))) {
    await install(api);
    await login(api);
  }
  await run(api, 'abcdefghijklmnopqrstuvwxyz', [{ name: 'Nabídka.pdf', data: '' }], null);
  await mistakes(api, new api.Channel());
  await api.invoke('claude_install', { onLine: plainChannel(api) });
}

main();
