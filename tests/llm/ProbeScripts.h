/*
 * Holds three JavaScript texts that take the places of the host, core and session scripts. The
 * session script parses a command, stores a callback under the command's id in a table of the host
 * script, and calls the bridge. The bridge's callbacks look the id up again and settle the promise
 * with JSON. The tables and `inCall` are globals shared by the scripts.
 */
#pragma once
// A test-only script set that turns the buffered driver into a probe of the
// host's bridge: the driver configuration is a command ({"op": …}) and the
// reply is what the bridge did, as JSON.
#include <QString>

namespace llmtest {

// `sync` tells whether the bridge called back before its own call had returned. Stream callbacks
// return false to stop: with stopAfter 2 the first chunk returns true and the second false, while
// 0 or no value sets no limit. The whole stream entry is the reply; JSON.stringify leaves out its
// `done` function.
inline const QString kProbeHost = QStringLiteral(R"JS(
var pending = {}, streams = {}, timers = {}, inCall = false;
function __qlmFetchResolve(id, status, body) { var p = pending[id]; delete pending[id]; p({ status: status, body: body, sync: inCall }); }
function __qlmFetchReject(id, message) { var p = pending[id]; delete pending[id]; p({ error: message, sync: inCall }); }
function __qlmStreamHead(id, status) {
    var s = streams[id];
    s.events.push('head ' + status);
    if (s.stopAt === 'head') { s.events.push('stopped'); s.done(s); return false; }
    return true;
}
function __qlmStreamChunk(id, chunk) {
    var s = streams[id];
    s.events.push('chunk'); s.chunks.push(chunk);
    if (s.stopAfter && s.chunks.length >= s.stopAfter) { s.events.push('stopped'); s.done(s); return false; }
    return true;
}
function __qlmStreamEnd(id, status) { var s = streams[id]; s.events.push('end ' + status); s.done(s); }
function __qlmStreamError(id, message) { var s = streams[id]; s.events.push('error'); s.error = message; s.sync = inCall; s.done(s); }
function __qlmTimerFire(id) { var t = timers[id]; if (t) { delete timers[id]; t({ fired: id }); } }
)JS");

inline const QString kProbeCore = QStringLiteral("var AttestedCore = { openAttestedSession: function () {} };\n");

// Each callback is stored before the bridge is called, so that even an immediate answer finds it.
// A spec given as a string is passed on untouched, which lets a test send text that is not valid
// JSON.
inline const QString kProbeSession = QStringLiteral(R"JS(
function __qlmAttestedChat(configJSON) {
    var cmd = JSON.parse(configJSON);
    return new Promise(function (resolve) {
        var done = function (v) { resolve(JSON.stringify(v)); };
        var spec = typeof cmd.spec === 'string' ? cmd.spec : JSON.stringify(cmd.spec);
        inCall = true;
        if (cmd.op === 'fetch') { pending[cmd.id] = done; __qlmFetch(cmd.id, spec); }
        else if (cmd.op === 'stream') {
            streams[cmd.id] = { events: [], chunks: [], stopAt: cmd.stopAt, stopAfter: cmd.stopAfter, done: done };
            __qlmFetchStream(cmd.id, spec);
        }
        else if (cmd.op === 'timer') { timers[cmd.id] = done; __qlmSetTimeout(cmd.id, cmd.ms); }
        else if (cmd.op === 'random') {
            var r = __qlmRandomBytes(cmd.n);
            var ok = true;
            for (var i = 0; i < r.length; i++) ok = ok && r[i] >= 0 && r[i] <= 255 && r[i] === Math.floor(r[i]);
            done({ length: r.length, bytes: ok });
        }
        else if (cmd.op === 'verify') done({ valid: __qlmEd25519Verify(cmd.key, cmd.message, cmd.signature) });
        inCall = false;
    });
}
)JS");

}  // namespace llmtest
