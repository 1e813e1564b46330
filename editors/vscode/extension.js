'use strict';
const vscode = require('vscode');
const adapter = require('./adapter_factory');

function activate(context) {
    context.subscriptions.push(
        vscode.debug.registerDebugAdapterDescriptorFactory(
            adapter.DebugType, adapter.createDescriptorFactory(vscode)),
        vscode.debug.registerDebugConfigurationProvider(
            adapter.DebugType, adapter.createConfigurationProvider(vscode)));
}

function deactivate() {}

module.exports = { activate, deactivate };
