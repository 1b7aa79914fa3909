// Opens and verifies an attested session: finds the endpoint (through the
// directory when one is configured), fetches a statement about it signed by
// the publisher, and checks signature, key, origin, platform, version, nonce
// and expiry before anything else is sent. Every failure is an Error whose
// message uses the words callers classify by.
var AttestedCore = (function (H) {
    'use strict';

    var MAX_REPLY_BYTES = 8 * 1024 * 1024;

    function attestationFailed(what) { return new Error('attestation failed: ' + what); }

    // scheme://host[:port]/path of an absolute http(s) address, or null. The
    // origin always names its port, so that equal origins have equal texts.
    function parseUrl(text) {
        var m = /^([A-Za-z][A-Za-z0-9+.-]*):\/\/([^\/?#]*)([^?#]*)/.exec(String(text));
        if (!m) return null;
        var scheme = m[1].toLowerCase(), authority = m[2].replace(/^.*@/, '');
        if (scheme !== 'https' && scheme !== 'http') return null;
        var hp = /^(\[[0-9A-Fa-f:.]+\]|[^:\[\]]+)(?::(\d*))?$/.exec(authority);
        if (!hp) return null;
        var host = hp[1].toLowerCase(), port = hp[2] ? Number(hp[2]) : scheme === 'https' ? 443 : 80;
        if (!(port > 0 && port < 65536)) return null;
        return {
            scheme: scheme,
            host: host,
            origin: scheme + '://' + host + ':' + port,
            base: scheme + '://' + host + (hp[2] ? ':' + hp[2] : '') + m[3].replace(/\/+$/, '')
        };
    }

    function isLoopback(host) { return host === 'localhost' || host === '[::1]' || /^127(\.\d{1,3}){3}$/.test(host); }

    // https, or plain http to this computer.
    function usableEndpoint(text) {
        var url = parseUrl(text);
        return url && (url.scheme === 'https' || isLoopback(url.host)) ? url : null;
    }

    function bodyText(bodyB64, limit) {
        var bytes = H.fromBase64(bodyB64 || '');
        if (!bytes) return '';
        return H.utf8Decode(limit ? bytes.subarray(0, limit) : bytes);
    }

    // The failure of an HTTP answer that is not a success.
    function httpFailure(status, bodyB64) {
        if (status === 401) return new Error('unauthorized (401)');
        if (status === 503) return new Error('service unavailable (503)');
        var excerpt = bodyText(bodyB64, 800).replace(/[\u0000-\u001f\u007f]+/g, ' ').trim().slice(0, 200);
        return new Error('request failed (HTTP ' + status + ')' + (excerpt ? ': ' + excerpt : ''));
    }

    // The failure of a request that got no answer.
    function transportFailure(error) {
        var message = String(error && error.message !== undefined ? error.message : error);
        if (/timed out/i.test(message)) return new Error('timed out');
        if (/^(blocked:|bad request spec|response too large)/.test(message)) return new Error(message);
        return new Error('network connection lost');
    }

    function isSuccess(status) { return status >= 200 && status <= 299; }

    function get(url, headers) {
        return H.fetch({ url: url, method: 'GET', headers: headers }).then(null, function (error) {
            throw transportFailure(error);
        });
    }

    function parseJsonObject(text) {
        try {
            var value = JSON.parse(text);
            return value !== null && typeof value === 'object' && !Array.isArray(value) ? value : null;
        } catch (e) {
            return null;
        }
    }

    function resolveEndpoint(config) {
        if (!config.directoryUrl) return Promise.resolve(config.endpoint);
        var directory = parseUrl(config.directoryUrl);
        if (!directory) return Promise.reject(attestationFailed('unusable directory address'));
        var url = directory.base + '/v1/endpoints?model=' + encodeURIComponent(config.model || '');
        return get(url, { 'Accept': 'application/json' }).then(function (answer) {
            if (!isSuccess(answer.status)) throw httpFailure(answer.status, answer.bodyB64);
            var listing = parseJsonObject(bodyText(answer.bodyB64));
            if (!listing || typeof listing.endpoint !== 'string' || !usableEndpoint(listing.endpoint))
                throw attestationFailed('the directory named no usable endpoint');
            return listing.endpoint;
        });
    }

    function verify(config, endpoint, nonce, answer) {
        var reply = parseJsonObject(bodyText(answer.bodyB64));
        if (!reply || typeof reply.statement !== 'string' || typeof reply.signature !== 'string')
            throw attestationFailed('unreadable answer');
        if (!__qlmEd25519Verify(config.publisherKeyHex, reply.statement, reply.signature))
            throw attestationFailed('bad signature');
        var statement = parseJsonObject(bodyText(reply.statement));
        if (!statement) throw attestationFailed('unreadable statement');
        if (statement.v !== 1) throw attestationFailed('unsupported statement version');
        if (statement.keyId !== config.publisherKeyId) throw attestationFailed('publisher key mismatch');
        if (statement.origin !== endpoint.origin) throw attestationFailed('origin mismatch');
        if (statement.platform !== config.platform) throw attestationFailed('platform mismatch');
        if (statement.appMajorVersion !== config.appMajorVersion) throw attestationFailed('app version mismatch');
        if (statement.nonce !== nonce) throw attestationFailed('nonce mismatch');
        if (typeof statement.sessionId !== 'string' || !/^[\x21-\x7e]{1,256}$/.test(statement.sessionId))
            throw attestationFailed('unusable session id');
        if (typeof statement.expiresAt !== 'number' || !(statement.expiresAt * 1000 > Date.now()))
            throw attestationFailed('statement expired');
        return {
            base: endpoint.base,
            origin: endpoint.origin,
            sessionId: statement.sessionId,
            expiresAtMs: statement.expiresAt * 1000
        };
    }

    // Resolves with {base, origin, sessionId, expiresAtMs} once the endpoint's
    // statement has been verified; nothing but the nonce has been sent by then.
    function openAttestedSession(config) {
        return resolveEndpoint(config).then(function (address) {
            var endpoint = usableEndpoint(address);
            if (!endpoint) throw attestationFailed('unusable endpoint address');
            var random = H.randomBytes(32);
            if (!random) throw attestationFailed('no random nonce');
            var nonce = H.hex(random);
            var headers = { 'Authorization': 'Bearer ' + config.sessionJwt, 'Accept': 'application/json' };
            return get(endpoint.base + '/v1/attestation?nonce=' + nonce, headers).then(function (answer) {
                if (answer.status === 401 || answer.status === 503) throw httpFailure(answer.status);
                if (!isSuccess(answer.status)) throw attestationFailed('no statement (HTTP ' + answer.status + ')');
                return verify(config, endpoint, nonce, answer);
            });
        });
    }

    return {
        MAX_REPLY_BYTES: MAX_REPLY_BYTES,
        openAttestedSession: openAttestedSession,
        parseUrl: parseUrl,
        httpFailure: httpFailure,
        transportFailure: transportFailure,
        isSuccess: isSuccess,
        parseJsonObject: parseJsonObject,
        bodyText: bodyText
    };
})(AttestedHost);
