'use strict';
// How VS Code reaches corvel's debug adapter. A launch starts vantor_run, which speaks
// the Debug Adapter Protocol on its standard input and output (--dap); an attach connects
// to a vantor_gui or vantor_run started with --dap-port PORT, which listens on 127.0.0.1
// only. The vscode module is passed in, so that node can run this without VS Code.
const path = require('path');

const DebugType = 'corvel';
const LoopbackHost = '127.0.0.1';
const DefaultVantorRun = 'vantor_run';

function workspaceFolderPath(folder) {
    return folder && folder.uri ? folder.uri.fsPath : undefined;
}

// A bare name is looked up on PATH when the adapter starts; any other relative path is
// taken from the workspace folder, as VS Code does for launch.json paths.
function resolveVantorRun(configured, folderPath) {
    let command = configured && configured.trim() !== '' ? configured.trim() : DefaultVantorRun;
    if (folderPath !== undefined)
        command = command.split('${workspaceFolder}').join(folderPath);
    const isBareName = !command.includes('/') && !command.includes(path.sep);
    if (isBareName || path.isAbsolute(command) || folderPath === undefined)
        return command;
    return path.resolve(folderPath, command);
}

function isValidPort(port) {
    return Number.isInteger(port) && port >= 1 && port <= 65535;
}

function createDescriptorFactory(vscode) {
    return {
        createDebugAdapterDescriptor(session) {
            const config = session.configuration;
            if (config.request === 'attach')
                return new vscode.DebugAdapterServer(config.port, LoopbackHost);
            const folderPath = workspaceFolderPath(session.workspaceFolder);
            const setting = vscode.workspace
                .getConfiguration('corvel', session.workspaceFolder)
                .get('vantorRun');
            const command = resolveVantorRun(config.vantorRun || setting, folderPath);
            const options = folderPath !== undefined ? { cwd: folderPath } : undefined;
            return new vscode.DebugAdapterExecutable(command, ['--dap'], options);
        },
    };
}

// Fills in a launch of the boot program when there is no launch.json, and refuses an
// attach without a usable port before anything is started.
function createConfigurationProvider(vscode) {
    return {
        resolveDebugConfiguration(folder, config) {
            if (!config.type && !config.request && !config.name) {
                return {
                    type: DebugType,
                    request: 'launch',
                    name: 'corvel: boot program',
                    stopOnEntry: true,
                };
            }
            if (config.request === 'attach' && !isValidPort(config.port)) {
                vscode.window.showErrorMessage(
                    `corvel: attach needs "port": the number given to --dap-port (1 to 65535), not ${JSON.stringify(config.port)}.`);
                return undefined; // cancels the session
            }
            return config;
        },
    };
}

module.exports = {
    DebugType,
    LoopbackHost,
    createDescriptorFactory,
    createConfigurationProvider,
    resolveVantorRun,
};
