// The drivers the program calls: one buffered and one streamed chat
// completion over a verified attested session, which is cached until 30 s
// before it expires or until the program drops it.
var AttestedSession = (function (H, C) {
    'use strict';

    var cached = null;   // {key, session}
    var opening = null;  // {key, promise}
    var generation = 0;  // bumped by a drop, so that an open in flight is not cached

    function readConfig(configJSON) {
        var c = C.parseJsonObject(String(configJSON));
        var texts = ['endpoint', 'sessionJwt', 'publisherKeyId', 'publisherKeyHex', 'bodyJson'];
        var ok = c && typeof c.platform === 'number' && typeof c.appMajorVersion === 'number' &&
                 texts.every(function (k) { return typeof c[k] === 'string'; });
        if (!ok) throw new Error('request failed: bad driver configuration');
        return c;
    }

    // The session is bound to everything that was verified, the token included.
    function keyOf(c) {
        return JSON.stringify([c.endpoint, c.directoryUrl || '', c.model || '', c.sessionJwt, c.publisherKeyId,
                               c.publisherKeyHex, c.platform, c.appMajorVersion]);
    }

    function session(c) {
        var key = keyOf(c);
        if (cached && cached.key === key && Date.now() < cached.session.expiresAtMs - 30000)
            return Promise.resolve(cached.session);
        if (opening && opening.key === key) return opening.promise;
        var started = generation;
        var entry = { key: key };
        entry.promise = C.openAttestedSession(c).then(function (s) {
            if (opening === entry) opening = null;
            if (started === generation) cached = { key: key, session: s };
            return s;
        }, function (error) {
            if (opening === entry) opening = null;
            throw error;
        });
        opening = entry;
        return entry.promise;
    }

    function drop() {
        generation++;
        cached = null;
        opening = null;
    }

    function chatRequest(c, s, streamed) {
        return {
            url: s.base + '/v1/chat/completions',
            method: 'POST',
            headers: {
                'Authorization': 'Bearer ' + c.sessionJwt,
                'X-Attested-Session': s.sessionId,
                'Content-Type': 'application/json',
                'Accept': streamed ? 'text/event-stream' : 'application/json'
            },
            bodyB64: H.toBase64(H.utf8Encode(c.bodyJson))
        };
    }

    // Runs `work` with a verified session; every failure becomes a rejection.
    function withSession(configJSON, work) {
        return new Promise(function (resolve) {
            var c = readConfig(configJSON);
            resolve(session(c).then(function (s) { return work(c, s); }));
        });
    }

    function chat(configJSON) {
        return withSession(configJSON, function (c, s) {
            return H.fetch(chatRequest(c, s, false)).then(function (answer) {
                if (answer.status === 401) drop();
                if (!C.isSuccess(answer.status)) throw C.httpFailure(answer.status, answer.bodyB64);
                if (!answer.bodyB64) throw new Error('empty response');
                if (H.base64Length(answer.bodyB64) > C.MAX_REPLY_BYTES) throw new Error('response too large');
                var reply = C.parseJsonObject(C.bodyText(answer.bodyB64));
                var choice = reply && Array.isArray(reply.choices) ? reply.choices[0] : null;
                var content = choice && choice.message ? choice.message.content : undefined;
                if (typeof content !== 'string') throw new Error('empty response');
                return content;
            }, function (error) {
                throw C.transportFailure(error);
            });
        });
    }

    // Passes the body of a successful answer to the program unchanged, chunk by
    // chunk; an error answer is read only as far as its message needs.
    function chatStream(configJSON, runId) {
        return withSession(configJSON, function (c, s) {
            return new Promise(function (resolve, reject) {
                var status = 0, bytes = 0, settled = false;
                function settle(error) {
                    if (!settled) {
                        settled = true;
                        if (error) reject(error);
                        else resolve('');
                    }
                    return false;
                }
                H.openStream(chatRequest(c, s, true), {
                    head: function (st) {
                        status = st;
                        if (st === 401) drop();
                        if (st === 401 || st === 503) return settle(C.httpFailure(st));
                        return true;
                    },
                    chunk: function (chunk) {
                        if (settled) return false;
                        if (!C.isSuccess(status)) return settle(C.httpFailure(status, chunk));
                        bytes += H.base64Length(chunk);
                        if (bytes > C.MAX_REPLY_BYTES) return settle(new Error('response too large'));
                        __qlmEmitRecord(runId, chunk);
                        return true;
                    },
                    end: function (st) {
                        if (!C.isSuccess(st)) settle(C.httpFailure(st));
                        else if (bytes === 0) settle(new Error('empty response'));
                        else settle(null);
                    },
                    error: function (message) { settle(C.transportFailure(message)); }
                });
            });
        });
    }

    return { chat: chat, chatStream: chatStream, drop: drop };
})(AttestedHost, AttestedCore);

function __qlmAttestedChat(configJSON) { return AttestedSession.chat(configJSON); }
function __qlmAttestedChatStream(configJSON, runId) { return AttestedSession.chatStream(configJSON, runId); }
function __qlmDropAttestedSession() { AttestedSession.drop(); }
