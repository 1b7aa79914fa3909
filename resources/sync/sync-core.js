// The sync core: its operations by name. A synchronous operation takes the
// decoded argument record and returns its result; an asynchronous one returns
// a promise of it. sync-host.js wraps both in the runtime's envelopes
// (docs/sync-protocol.md).
var SyncCore = (function () {
    'use strict';

    var PROTOCOL = 1;

    var ops = {
        // What this core speaks; the program's smallest round trip.
        coreInfo: function () {
            return { protocol: PROTOCOL };
        }
    };

    var asyncOps = {};

    return { protocol: PROTOCOL, ops: ops, asyncOps: asyncOps };
})();
