'use strict';
// The extension's adapter factory and configuration provider run here under node with a
// small stand-in for the vscode module: which descriptor a launch or an attach gets, how
// the vantor_run path is found, and which configurations are refused.
const test = require('node:test');
const assert = require('node:assert');
const Module = require('node:module');
const path = require('node:path');

const extensionDir = path.resolve(__dirname, '../../editors/vscode');
const adapter = require(path.join(extensionDir, 'adapter_factory.js'));

function makeVscode(settings = {}) {
    const shown = [];
    const registered = [];
    class DebugAdapterExecutable {
        constructor(command, args, options) {
            Object.assign(this, { kind: 'executable', command, args, options });
        }
    }
    class DebugAdapterServer {
        constructor(port, host) {
            Object.assign(this, { kind: 'server', port, host });
        }
    }
    return {
        shown,
        registered,
        DebugAdapterExecutable,
        DebugAdapterServer,
        workspace: {
            getConfiguration(section) {
                assert.strictEqual(section, 'corvel');
                return { get: (key) => settings[key] };
            },
        },
        window: { showErrorMessage: (message) => shown.push(message) },
        debug: {
            registerDebugAdapterDescriptorFactory: (type, factory) =>
                registered.push({ what: 'factory', type, factory }),
            registerDebugConfigurationProvider: (type, provider) =>
                registered.push({ what: 'provider', type, provider }),
        },
    };
}

const folder = { uri: { fsPath: '/home/dev/game' } };

test('a launch starts vantor_run --dap in the workspace folder', () => {
    const cases = [
        { name: 'default', settings: {}, config: {}, command: 'vantor_run' },
        { name: 'bare name from the setting', settings: { vantorRun: 'my_vantor_run' }, config: {},
          command: 'my_vantor_run' },
        { name: 'absolute setting', settings: { vantorRun: '/opt/corvel/vantor_run' }, config: {},
          command: '/opt/corvel/vantor_run' },
        { name: 'relative setting', settings: { vantorRun: 'build/vantor_run' }, config: {},
          command: '/home/dev/game/build/vantor_run' },
        { name: 'workspace variable', settings: { vantorRun: '${workspaceFolder}/build/vantor_run' },
          config: {}, command: '/home/dev/game/build/vantor_run' },
        { name: 'configuration overrides the setting', settings: { vantorRun: '/opt/a' },
          config: { vantorRun: 'out/vantor_run' }, command: '/home/dev/game/out/vantor_run' },
        { name: 'blank setting means the default', settings: { vantorRun: '  ' }, config: {},
          command: 'vantor_run' },
    ];
    for (const c of cases) {
        const vscode = makeVscode(c.settings);
        const factory = adapter.createDescriptorFactory(vscode);
        const descriptor = factory.createDebugAdapterDescriptor({
            workspaceFolder: folder,
            configuration: { type: 'corvel', request: 'launch', program: 'notes.hex', ...c.config },
        });
        assert.strictEqual(descriptor.kind, 'executable', c.name);
        assert.strictEqual(descriptor.command, c.command, c.name);
        assert.deepStrictEqual(descriptor.args, ['--dap'], c.name);
        assert.deepStrictEqual(descriptor.options, { cwd: '/home/dev/game' }, c.name);
    }
});

test('a launch without a workspace folder leaves paths as given', () => {
    const vscode = makeVscode({ vantorRun: 'build/vantor_run' });
    const descriptor = adapter.createDescriptorFactory(vscode).createDebugAdapterDescriptor({
        configuration: { type: 'corvel', request: 'launch' },
    });
    assert.strictEqual(descriptor.command, 'build/vantor_run');
    assert.strictEqual(descriptor.options, undefined);
});

test('an attach connects to the port on 127.0.0.1', () => {
    const vscode = makeVscode({ vantorRun: '/opt/corvel/vantor_run' });
    const descriptor = adapter.createDescriptorFactory(vscode).createDebugAdapterDescriptor({
        workspaceFolder: folder,
        configuration: { type: 'corvel', request: 'attach', port: 4711 },
    });
    assert.deepStrictEqual(
        { kind: descriptor.kind, port: descriptor.port, host: descriptor.host },
        { kind: 'server', port: 4711, host: '127.0.0.1' });
});

test('an attach without a usable port is refused with a message', () => {
    for (const port of [undefined, 0, -1, 65536, 4711.5, '4711', null]) {
        const vscode = makeVscode();
        const provider = adapter.createConfigurationProvider(vscode);
        const config = { type: 'corvel', request: 'attach', name: 'attach', port };
        assert.strictEqual(provider.resolveDebugConfiguration(folder, config), undefined, `port ${port}`);
        assert.strictEqual(vscode.shown.length, 1, `port ${port}`);
        assert.match(vscode.shown[0], /--dap-port/);
    }
    for (const port of [1, 4711, 65535]) {
        const vscode = makeVscode();
        const config = { type: 'corvel', request: 'attach', name: 'attach', port };
        assert.strictEqual(adapter.createConfigurationProvider(vscode).resolveDebugConfiguration(folder, config), config);
        assert.deepStrictEqual(vscode.shown, []);
    }
});

test('no launch.json launches the boot program and stops on entry', () => {
    const vscode = makeVscode();
    const config = adapter.createConfigurationProvider(vscode).resolveDebugConfiguration(folder, {});
    assert.deepStrictEqual(
        { type: config.type, request: config.request, stopOnEntry: config.stopOnEntry, program: config.program },
        { type: 'corvel', request: 'launch', stopOnEntry: true, program: undefined });
    const launch = { type: 'corvel', request: 'launch', name: 'x', program: 'a.hex' };
    assert.strictEqual(adapter.createConfigurationProvider(vscode).resolveDebugConfiguration(folder, launch), launch);
});

test('activation registers the factory and the provider for the type the manifest declares', () => {
    const vscode = makeVscode();
    const originalLoad = Module._load;
    Module._load = function (request, ...rest) {
        return request === 'vscode' ? vscode : originalLoad.call(this, request, ...rest);
    };
    try {
        const extension = require(path.join(extensionDir, 'extension.js'));
        const context = { subscriptions: [] };
        extension.activate(context);
    } finally {
        Module._load = originalLoad;
    }
    const manifest = require(path.join(extensionDir, 'package.json'));
    const declaredType = manifest.contributes.debuggers[0].type;
    assert.deepStrictEqual(vscode.registered.map((r) => [r.what, r.type]),
        [['factory', declaredType], ['provider', declaredType]]);
    assert.ok(manifest.activationEvents.includes(`onDebugResolve:${declaredType}`));
    const descriptor = vscode.registered[0].factory.createDebugAdapterDescriptor({
        configuration: { type: declaredType, request: 'attach', port: 5000 } });
    assert.strictEqual(descriptor.port, 5000);
});
