// The page around the machine (vantor_web.js): programs from files, drops,
// URLs and links; the buttons; the keys the browser keeps; paste; sound.
'use strict';

(function () {
  const $ = (id) => document.getElementById(id);
  const canvas = $('canvas');
  const message = $('message');
  const addressField = $('address');
  const turboButton = $('turbo');
  const soundHint = $('sound-hint');

  // The program now running, for "Copy link": its bytes, name and address text.
  let current = null;
  let ready = false;
  let loads = 0;
  let machine = null; // the exported functions, once the module runs
  let errorLines = []; // standard error during a load: the loader's message

  function say(text, isError) {
    message.textContent = text;
    message.classList.toggle('error', !!isError);
  }

  // --- sound: browsers start audio only after a click or key ---
  // Every audio context the module makes is resumed on the first gesture.
  const audioContexts = [];
  for (const name of ['AudioContext', 'webkitAudioContext']) {
    const Original = window[name];
    if (!Original) continue;
    window[name] = class extends Original {
      constructor(...args) { super(...args); audioContexts.push(this); }
    };
  }
  function resumeAudio() {
    for (const context of audioContexts) if (context.state === 'suspended') context.resume();
  }
  for (const type of ['pointerdown', 'keydown', 'touchend']) window.addEventListener(type, resumeAudio, true);
  // The hint shows while no audio context plays (the browser may suspend one
  // again, say in a background tab).
  setInterval(() => {
    soundHint.hidden = !!machine && machine.audioStarted() && audioContexts.some((c) => c.state === 'running');
  }, 250);

  // --- the canvas: the picture's own size, scaled by CSS to fit, sharp ---
  function fitCanvas() {
    if (!canvas.width) return;
    const stage = $('stage');
    const scale = Math.min(stage.clientWidth / canvas.width, stage.clientHeight / canvas.height);
    // Whole-number scales keep every machine pixel the same size.
    const sharp = scale >= 1 ? Math.floor(scale) : scale;
    canvas.style.width = Math.floor(canvas.width * sharp) + 'px';
    canvas.style.height = Math.floor(canvas.height * sharp) + 'px';
  }
  window.addEventListener('resize', fitCanvas);
  document.addEventListener('fullscreenchange', fitCanvas);

  // --- programs ---
  function load(bytes, name, addressText, origin) {
    if (!ready) return false;
    // A folder per load: when a file fails, the one before it is still there to run again.
    const folder = '/program' + ++loads;
    Module.FS.mkdir(folder);
    // The loader tells Intel HEX from raw images by the name's ending.
    const safeName = name.replace(/[^A-Za-z0-9._-]/g, '_') || 'program.bin';
    const path = folder + '/' + safeName;
    Module.FS.writeFile(path, bytes);
    errorLines = [];
    const result = machine.load(path, addressText);
    if (result === 1) {
      say('The load address "' + addressText + '" is not a hexadecimal address from 0000 to FFFF (8000, $8000, 0x8000 or 8000h).', true);
      return false;
    }
    if (result === 2) {
      say('Cannot load ' + name + ' (' + origin + '): ' + (errorLines.join(' ') || 'not a loadable program') + '. The program before it runs again.', true);
      return false;
    }
    current = { bytes: bytes, name: safeName, address: addressText };
    addressField.value = addressText;
    say('Running ' + name + ' (' + origin + ')' + (addressText ? ' at ' + addressText : '') + '.');
    return true;
  }

  function loadFile(file) {
    file.arrayBuffer().then((buffer) => load(new Uint8Array(buffer), file.name, addressField.value.trim(), 'file'),
      (error) => say('Cannot read ' + file.name + ': ' + error.message, true));
  }

  $('file').addEventListener('change', (event) => {
    if (event.target.files.length) loadFile(event.target.files[0]);
    event.target.value = '';
    canvas.focus();
  });
  const stage = $('stage');
  stage.addEventListener('dragover', (event) => { event.preventDefault(); stage.classList.add('dragging'); });
  stage.addEventListener('dragleave', () => stage.classList.remove('dragging'));
  stage.addEventListener('drop', (event) => {
    event.preventDefault();
    stage.classList.remove('dragging');
    if (event.dataTransfer.files.length) loadFile(event.dataTransfer.files[0]);
  });

  // --- links: #program=<deflate-raw, base64url>&address=8000&format=hex ---
  function toBase64Url(bytes) {
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return btoa(text).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
  }
  function fromBase64Url(text) {
    if (!/^[A-Za-z0-9_-]*$/.test(text)) throw new Error('it holds characters that base64url does not use');
    const binary = atob(text.replace(/-/g, '+').replace(/_/g, '/') + '==='.slice((text.length + 3) % 4));
    return Uint8Array.from(binary, (c) => c.charCodeAt(0));
  }
  async function throughStream(bytes, stream) {
    const output = new Blob([bytes]).stream().pipeThrough(stream);
    return new Uint8Array(await new Response(output).arrayBuffer());
  }

  async function loadFromFragment(fragment) {
    const fields = new URLSearchParams(fragment);
    const data = fields.get('program');
    if (data === null) { say('This link holds no program (it needs #program=…); the boot program runs.', true); return; }
    let bytes;
    try {
      bytes = await throughStream(fromBase64Url(data), new DecompressionStream('deflate-raw'));
    } catch (error) {
      say('This link\'s program is damaged (' + (error.message || error) + '); the boot program runs. Was the link cut short when it was copied?', true);
      return;
    }
    const name = fields.get('format') === 'hex' ? 'link.hex' : 'link.bin';
    load(bytes, name, fields.get('address') || '', 'link');
  }

  async function loadFromUrl(url, addressText) {
    let response;
    try {
      response = await fetch(url);
    } catch (error) {
      say('Cannot fetch ' + url + ': ' + error.message, true);
      return;
    }
    if (!response.ok) { say('Cannot fetch ' + url + ': ' + response.status + ' ' + response.statusText, true); return; }
    const name = new URL(url, location.href).pathname.split('/').pop() || 'program.bin';
    load(new Uint8Array(await response.arrayBuffer()), name, addressText, url);
  }

  function loadFromLocation() {
    const query = new URLSearchParams(location.search);
    if (location.hash.length > 1) return loadFromFragment(location.hash.slice(1));
    if (query.get('program')) return loadFromUrl(query.get('program'), query.get('address') || '');
    say('The boot program runs. Open a program, drop one here, or open a link to one.');
  }
  window.addEventListener('hashchange', loadFromLocation);

  async function copyLink() {
    if (!current) { say('The boot program is running; open a program first.', true); return; }
    const packed = await throughStream(current.bytes, new CompressionStream('deflate-raw'));
    const fields = ['program=' + toBase64Url(packed)];
    if (current.address) fields.push('address=' + encodeURIComponent(current.address));
    if (/\.(hex|ihx)$/i.test(current.name)) fields.push('format=hex');
    const link = location.origin + location.pathname + '#' + fields.join('&');
    const field = $('link');
    field.value = link;
    field.hidden = false;
    try {
      await navigator.clipboard.writeText(link);
      say('Link copied (' + link.length + ' characters).');
    } catch (error) {
      field.select();
      say('The browser would not copy; the link is in the field above (' + link.length + ' characters).');
    }
  }

  // --- buttons and the window's keys ---
  function reset() { machine.reset(); canvas.focus(); }
  function toggleTurbo() {
    machine.setTurbo(machine.turbo() ? 0 : 1);
    turboButton.setAttribute('aria-pressed', machine.turbo() ? 'true' : 'false');
    canvas.focus();
  }
  function toggleFullscreen() {
    if (document.fullscreenElement) document.exitFullscreen();
    else stage.requestFullscreen().catch((error) => say('Fullscreen refused: ' + error.message, true));
  }
  function screenshot() {
    const width = machine.pictureWidth(), height = machine.pictureHeight();
    const pointer = machine.picture();
    const pixels = new ImageData(new Uint8ClampedArray(Module.HEAPU8.subarray(pointer, pointer + width * height * 4)), width, height);
    const copy = document.createElement('canvas');
    copy.width = width;
    copy.height = height;
    copy.getContext('2d').putImageData(pixels, 0, 0);
    copy.toBlob((blob) => {
      const stamp = new Date().toISOString().replace(/[-:]/g, '').replace('T', '-').slice(0, 15);
      const link = document.createElement('a');
      link.href = URL.createObjectURL(blob);
      link.download = 'corvel-' + stamp + '.png';
      link.click();
      setTimeout(() => URL.revokeObjectURL(link.href), 10000);
    }, 'image/png');
  }
  $('reset').addEventListener('click', reset);
  turboButton.addEventListener('click', toggleTurbo);
  $('fullscreen').addEventListener('click', toggleFullscreen);
  $('screenshot').addEventListener('click', screenshot);
  $('copy-link').addEventListener('click', copyLink);

  const pageKeys = { F1: reset, F9: toggleTurbo, F11: toggleFullscreen, F12: screenshot };
  const altShiftKeys = { KeyR: reset, KeyT: toggleTurbo, KeyF: toggleFullscreen, KeyS: screenshot };
  let plainCtrlV = false;
  // Capturing on window runs before the module's own key handlers.
  function onKey(event) {
    const inField = event.target instanceof HTMLInputElement;
    if (inField) { event.stopImmediatePropagation(); return; } // typing an address, not for the machine
    if (!ready || event.type !== 'keydown') return;
    plainCtrlV = event.ctrlKey && !event.shiftKey && event.code === 'KeyV';
    let action = null;
    if (!event.ctrlKey && !event.altKey && !event.shiftKey) action = pageKeys[event.key];
    if (event.altKey && event.shiftKey && !event.ctrlKey) action = altShiftKeys[event.code];
    if (action) {
      event.preventDefault();
      event.stopImmediatePropagation();
      action();
      return;
    }
    // Ctrl+Alt+letter: the Ctrl+letter byte, for the Ctrl keys the browser keeps.
    const letter = /^Key([A-Z])$/.exec(event.code);
    if (event.ctrlKey && event.altKey && letter) {
      event.preventDefault();
      event.stopImmediatePropagation();
      machine.pushKey(letter[1].charCodeAt(0) - 64);
    }
  }
  for (const type of ['keydown', 'keypress', 'keyup']) window.addEventListener(type, onKey, true);

  // Paste: Ctrl+Shift+V, Shift+Insert or the menu. Plain Ctrl+V is the
  // machine's Ctrl+V (22), as in the window.
  document.addEventListener('paste', (event) => {
    if (event.target instanceof HTMLInputElement || !ready) return;
    event.preventDefault();
    if (plainCtrlV) return;
    machine.paste(event.clipboardData.getData('text/plain'));
  });

  // --- the module ---
  window.Module = {
    canvas: canvas,
    print: (text) => console.log(text),
    printErr: (text) => { errorLines.push(text); console.warn(text); },
    onAbort: (what) => say('The machine stopped: ' + what + '. Reload the page.', true),
    onRuntimeInitialized: () => {
      const c = (name, result, args) => Module.cwrap ? Module.cwrap(name, result, args)
        : (...values) => Module.ccall(name, result, args, values);
      machine = {
        load: c('corvel_web_load', 'number', ['string', 'string']),
        reset: c('corvel_web_reset', null, []),
        setTurbo: c('corvel_web_set_turbo', null, ['number']),
        turbo: c('corvel_web_turbo', 'number', []),
        paste: c('corvel_web_paste', null, ['string']),
        pushKey: c('corvel_web_push_key', null, ['number']),
        audioStarted: c('corvel_web_audio_started', 'number', []),
        picture: c('corvel_web_picture', 'number', []),
        pictureWidth: c('corvel_web_picture_width', 'number', []),
        pictureHeight: c('corvel_web_picture_height', 'number', []),
        statusLine: c('corvel_web_status_line', 'string', []),
        terminalText: c('corvel_web_terminal_text', 'string', []),
      };
      window.corvel = machine; // for the console, and the page's test
      ready = true;
      setTimeout(() => { fitCanvas(); canvas.focus(); loadFromLocation(); }, 0);
    },
  };
})();
