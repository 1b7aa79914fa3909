// Host helpers of the attested scripts: bytes and text, and promise wrappers
// over the bridge the program installs (__qlmFetch, __qlmFetchStream,
// __qlmSetTimeout, __qlmRandomBytes). The protocol is in docs/attested-protocol.md.
var AttestedHost = (function () {
    'use strict';

    var ALPHABET = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
    var VALUES = new Int16Array(128).fill(-1);
    for (var a = 0; a < 64; a++) VALUES[ALPHABET.charCodeAt(a)] = a;

    // Standard base64 with padding, as the bridge carries bytes.
    function toBase64(bytes) {
        var out = [], n = bytes.length, i = 0, v;
        for (; i + 2 < n; i += 3) {
            v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
            out.push(ALPHABET[v >> 18] + ALPHABET[(v >> 12) & 63] + ALPHABET[(v >> 6) & 63] + ALPHABET[v & 63]);
        }
        if (n - i === 1) {
            v = bytes[i] << 16;
            out.push(ALPHABET[v >> 18] + ALPHABET[(v >> 12) & 63] + '==');
        } else if (n - i === 2) {
            v = (bytes[i] << 16) | (bytes[i + 1] << 8);
            out.push(ALPHABET[v >> 18] + ALPHABET[(v >> 12) & 63] + ALPHABET[(v >> 6) & 63] + '=');
        }
        return out.join('');
    }

    // The bytes of strict standard base64, or null.
    function fromBase64(text) {
        if (typeof text !== 'string' || text.length % 4 !== 0) return null;
        var pad = text.endsWith('==') ? 2 : text.endsWith('=') ? 1 : 0;
        var out = new Uint8Array(text.length / 4 * 3 - pad), o = 0;
        for (var i = 0; i < text.length; i += 4) {
            var last = i + 4 === text.length, v = 0;
            for (var j = 0; j < 4; j++) {
                var c = text.charCodeAt(i + j), d = c < 128 ? VALUES[c] : -1;
                if (d < 0) {
                    if (!(last && c === 61 && j >= 4 - pad)) return null;
                    d = 0;
                }
                v = (v << 6) | d;
            }
            out[o++] = v >> 16;
            if (o < out.length) out[o++] = (v >> 8) & 255;
            if (o < out.length) out[o++] = v & 255;
        }
        return out;
    }

    // How many bytes a padded base64 text carries, without decoding it.
    function base64Length(text) {
        var pad = text.endsWith('==') ? 2 : text.endsWith('=') ? 1 : 0;
        return text.length / 4 * 3 - pad;
    }

    function utf8Encode(text) {
        var out = new Uint8Array(text.length * 3), o = 0;
        for (var i = 0; i < text.length; i++) {
            var c = text.charCodeAt(i);
            if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.length) {
                var d = text.charCodeAt(i + 1);
                if (d >= 0xDC00 && d <= 0xDFFF) {
                    c = 0x10000 + ((c - 0xD800) << 10) + (d - 0xDC00);
                    i++;
                }
            }
            if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;  // a lone surrogate
            if (c < 0x80) {
                out[o++] = c;
            } else if (c < 0x800) {
                out[o++] = 0xC0 | (c >> 6);
                out[o++] = 0x80 | (c & 63);
            } else if (c < 0x10000) {
                out[o++] = 0xE0 | (c >> 12);
                out[o++] = 0x80 | ((c >> 6) & 63);
                out[o++] = 0x80 | (c & 63);
            } else {
                out[o++] = 0xF0 | (c >> 18);
                out[o++] = 0x80 | ((c >> 12) & 63);
                out[o++] = 0x80 | ((c >> 6) & 63);
                out[o++] = 0x80 | (c & 63);
            }
        }
        return out.subarray(0, o);
    }

    // Text of UTF-8 bytes; every invalid sequence becomes U+FFFD.
    function utf8Decode(bytes) {
        var units = [], parts = [], n = bytes.length, i = 0;
        while (i < n) {
            var b = bytes[i], need = b < 0x80 ? 0 : b >= 0xC2 && b <= 0xDF ? 1 : b >= 0xE0 && b <= 0xEF ? 2 :
                                                                    b >= 0xF0 && b <= 0xF4 ? 3 : -1;
            var c = need === 0 ? b : b & (0x3F >> need), ok = need >= 0, k = 1;
            for (; ok && k <= need; k++) {
                var x = bytes[i + k];
                if (i + k >= n || (x & 0xC0) !== 0x80) ok = false;
                else c = (c << 6) | (x & 63);
            }
            if (ok && ((need === 2 && (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF))) ||
                       (need === 3 && (c < 0x10000 || c > 0x10FFFF))))
                ok = false;
            if (!ok) {
                units.push(0xFFFD);
                i += Math.max(1, k - 1);
            } else {
                if (c >= 0x10000) {
                    c -= 0x10000;
                    units.push(0xD800 + (c >> 10), 0xDC00 + (c & 1023));
                } else {
                    units.push(c);
                }
                i += need + 1;
            }
            if (units.length >= 8192) {
                parts.push(String.fromCharCode.apply(null, units));
                units = [];
            }
        }
        parts.push(String.fromCharCode.apply(null, units));
        return parts.join('');
    }

    function hex(bytes) {
        var out = '';
        for (var i = 0; i < bytes.length; i++) out += (bytes[i] < 16 ? '0' : '') + bytes[i].toString(16);
        return out;
    }

    function randomBytes(n) {
        var bytes = __qlmRandomBytes(n);
        return bytes && bytes.length === n ? bytes : null;
    }

    var nextId = 1, fetches = {}, streams = {}, timers = {};

    function take(table, id) {
        var entry = table[id];
        delete table[id];
        return entry;
    }

    // One request; resolves with {status, bodyB64} for every HTTP answer and
    // rejects with the host's message when none came.
    function fetch(spec) {
        return new Promise(function (resolve, reject) {
            var id = nextId++;
            fetches[id] = { resolve: resolve, reject: reject };
            try {
                __qlmFetch(id, JSON.stringify(spec));
            } catch (e) {
                delete fetches[id];
                reject(e);
            }
        });
    }

    // A streamed request: handlers.head(status), handlers.chunk(base64) (either
    // may answer false to stop the stream), then handlers.end(status) or
    // handlers.error(message).
    function openStream(spec, handlers) {
        var id = nextId++;
        streams[id] = handlers;
        try {
            __qlmFetchStream(id, JSON.stringify(spec));
        } catch (e) {
            delete streams[id];
            handlers.error(String(e && e.message || e));
        }
    }

    function delay(ms) {
        return new Promise(function (resolve) {
            var id = nextId++;
            timers[id] = resolve;
            __qlmSetTimeout(id, ms);
        });
    }

    function streamAnswer(id, answer) {
        if (answer !== false) return true;
        delete streams[id];
        return false;
    }

    return {
        toBase64: toBase64,
        fromBase64: fromBase64,
        base64Length: base64Length,
        utf8Encode: utf8Encode,
        utf8Decode: utf8Decode,
        hex: hex,
        randomBytes: randomBytes,
        fetch: fetch,
        openStream: openStream,
        delay: delay,
        // The bridge's callbacks, below, land here.
        fetchResolved: function (id, status, bodyB64) {
            var f = take(fetches, id);
            if (f) f.resolve({ status: status, bodyB64: bodyB64 });
        },
        fetchRejected: function (id, message) {
            var f = take(fetches, id);
            if (f) f.reject(new Error(message));
        },
        streamHead: function (id, status) {
            var s = streams[id];
            return s ? streamAnswer(id, s.head(status)) : false;
        },
        streamChunk: function (id, chunk) {
            var s = streams[id];
            return s ? streamAnswer(id, s.chunk(chunk)) : false;
        },
        streamEnded: function (id, status) {
            var s = take(streams, id);
            if (s) s.end(status);
        },
        streamFailed: function (id, message) {
            var s = take(streams, id);
            if (s) s.error(message);
        },
        timerFired: function (id) {
            var t = take(timers, id);
            if (t) t();
        }
    };
})();

function __qlmFetchResolve(id, status, bodyB64) { AttestedHost.fetchResolved(id, status, bodyB64); }
function __qlmFetchReject(id, message) { AttestedHost.fetchRejected(id, message); }
function __qlmStreamHead(id, status) { return AttestedHost.streamHead(id, status); }
function __qlmStreamChunk(id, chunk) { return AttestedHost.streamChunk(id, chunk); }
function __qlmStreamEnd(id, status) { AttestedHost.streamEnded(id, status); }
function __qlmStreamError(id, message) { AttestedHost.streamFailed(id, message); }
function __qlmTimerFire(id) { AttestedHost.timerFired(id); }
