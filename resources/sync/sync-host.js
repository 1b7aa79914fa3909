// The core's side of the runtime's protocol (docs/sync-protocol.md):
// __qlmSync.call and __qlmSync.callAsync answer one JSON text, a result
// envelope {"ok": value} or an error envelope {"error", "name", "status"};
// requests go out through __qlmFetch and come back through
// __qlmFetchResolve / __qlmFetchReject.
var __qlmSync = (function (global) {
    'use strict';

    var pending = {};
    var nextFetchId = 1;

    // `page`: a page the host holds for a request that asked it to
    // (pageKeepOver), {handle, outline}.
    global.__qlmFetchResolve = function (id, status, body, page) {
        var waiting = pending[id];
        if (!waiting) return;
        delete pending[id];
        var response = { status: status, body: body };
        if (page !== undefined) response.page = page;
        waiting.resolve(response);
    };

    global.__qlmFetchReject = function (id, message) {
        var waiting = pending[id];
        if (!waiting) return;
        delete pending[id];
        waiting.reject(new Error(String(message)));
    };

    // One request to the maker's server: {path, method, body, headers}; a
    // promise of {status, body} for every HTTP answer. A text body goes beside
    // the request's description rather than quoted inside it: a page of
    // records would otherwise be escaped once more, character by character.
    // A request for a page of records (pageKeepOver: the longest text its
    // outline keeps whole) has the host hold the page.
    function fetch(request) {
        return new Promise(function (resolve, reject) {
            var id = nextFetchId++;
            pending[id] = { resolve: resolve, reject: reject };
            var head = { path: request.path, method: request.method, headers: request.headers };
            if (typeof request.pageKeepOver === 'number' && typeof request.body !== 'string' &&
                typeof __qlmFetchPage === 'function') {
                __qlmFetchPage(id, JSON.stringify(head), request.pageKeepOver);
                return;
            }
            if (typeof request.body !== 'string') {
                __qlmFetch(id, JSON.stringify(head));
                return;
            }
            __qlmFetch(id, JSON.stringify(head), request.body);
        });
    }

    function errorEnvelope(e) {
        var envelope = {
            error: String(e && e.message !== undefined ? e.message : e),
            name: e && typeof e.name === 'string' ? e.name : 'Error'
        };
        if (e && typeof e.status === 'number' && e.status === Math.floor(e.status)) envelope.status = e.status;
        return JSON.stringify(envelope);
    }

    function okEnvelope(value) {
        if (SyncCore.RawJson && value instanceof SyncCore.RawJson) return '{"ok":' + value.text + '}';
        return JSON.stringify({ ok: value === undefined ? null : value });
    }

    // An answer already written as text goes to the host as it is, which puts
    // it under "ok" itself: joined here, a page would be copied whole.
    function okAnswer(value) {
        if (SyncCore.RawJson && value instanceof SyncCore.RawJson) return value;
        if (SyncCore.RawPage && value instanceof SyncCore.RawPage) return value;
        return okEnvelope(value);
    }

    function unknownOperation(op) {
        var e = new Error('unknown sync operation ' + op);
        e.name = 'UnknownOperation';
        return e;
    }

    // The argument record. Operations whose records carry long ciphertexts
    // have them parsed natively: the engine's JSON.parse builds a long string
    // one character at a time. Text with many escapes is quicker in the engine.
    function parseArgs(op, argsJSON) {
        if (SyncCore.nativeArgs && SyncCore.nativeArgs[op] === true && typeof __qlmParseJson === 'function') {
            var parsed = __qlmParseJson(argsJSON);
            if (parsed !== undefined) return parsed;
        }
        return JSON.parse(argsJSON);
    }

    // A long text the program attached beside the record goes along as it is.
    function call(op, argsJSON, attached) {
        var operation = SyncCore.ops[op];
        try {
            if (typeof operation !== 'function') throw unknownOperation(op);
            return okEnvelope(operation(parseArgs(op, argsJSON), attached));
        } catch (e) {
            return errorEnvelope(e);
        }
    }

    // The argument text goes along too: an operation may send it on as it is.
    function callAsync(op, argsJSON) {
        var operation = SyncCore.asyncOps[op];
        return Promise.resolve()
            .then(function () {
                if (typeof operation !== 'function') throw unknownOperation(op);
                return operation(parseArgs(op, argsJSON), argsJSON);
            })
            .then(okAnswer, errorEnvelope);
    }

    SyncCore.fetch = fetch;
    return { call: call, callAsync: callAsync };
})(this);
