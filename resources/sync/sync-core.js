// The sync core: its operations by name. A synchronous operation takes the
// decoded argument record and returns its result; an asynchronous one returns
// a promise of it. sync-host.js wraps both in the runtime's envelopes.
// docs/sync-protocol.md describes every format made here and every request
// sent to the server.
//
// Written for Qt 6.4's engine: promises, but no async functions and no
// TextEncoder, so UTF-8 is encoded by hand. Every primitive is libsodium's,
// reached through the runtime's bridges with keys as standard base64; nothing
// here loops over key bytes except to join short public inputs.
var SyncCore = (function () {
    'use strict';

    var PROTOCOL = 1;
    var WRAP_LABEL = 'quillmere-wrap-v1';
    var RECORD_LABEL = 'quillmere-record-v1';
    var RECOVERY_LABEL = 'quillmere-recovery-v1';
    var RECOVERY_TARGET = 'recovery';
    var SCHEMA_VERSION = 1;
    var KEY_BYTES = 32;
    var NONCE_BYTES = 24;
    var SALT_BYTES = 16;
    // X25519's base point (u = 9): agreement with it gives a private key's public half.
    var X25519_BASE = 'CQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=';
    // Argon2id for the recovery passphrase, and what this device accepts from
    // an entry the server hands back (the runtime's bridge has the same bounds).
    var ARGON = { t: 3, m: 65536, p: 1, dkLen: 32 };
    var ARGON_MAX = { t: 4, m: 262144, p: 4 };
    var MIN_PASSPHRASE = 12;
    var MAX_CT_CHARS = 32 * 1024 * 1024;
    var PAGE_LIMIT = 100;
    // Passphrases long enough to pass the length rule and still among the first guesses.
    var COMMON_PASSPHRASES = [
        '123456789012', '1234567890123', '12345678901234', '123123123123', '123456123456',
        '111111111111', '000000000000', '098765432109', '1q2w3e4r5t6y', 'qwertyuiopas',
        'qwertyqwerty', 'qwerty123456', 'qwertyuiop123', 'asdfghjklasd', 'abcdefghijkl',
        'abc123abc123', 'password1234', 'password123!', 'passwordpassword', 'mypassword123',
        'passphrase123', 'iloveyou1234', 'letmeinletmein', 'welcome12345', 'changeme1234',
        'trustno1trustno1', 'sunshine1234', 'football1234', 'baseball1234', 'superman1234',
        'princess1234', 'monkey123456', 'dragon123456', 'admin1234567', 'administrator',
        'correct horse battery staple', 'correcthorsebatterystaple', 'the quick brown fox',
        'thequickbrownfox', 'quillmere123', 'quillmere1234'
    ];

    // An answer already written as JSON text; the host puts it under "ok" as it is.
    function RawJson(text) {
        this.text = text;
    }

    // A page of records the host holds, passed on as the server sent it: only
    // its handle goes back.
    function RawPage(handle) {
        this.page = handle;
    }

    // ---- errors --------------------------------------------------------------------------

    function failure(name, message, status) {
        var e = new Error(message);
        e.name = name;
        if (status !== undefined) e.status = status;
        return e;
    }

    // An argument the program should never send; the message names the member, never its value.
    function badArgument(op, member, what) {
        return failure('ArgumentError', op + ' needs ' + member + ' as ' + what + '.');
    }

    // ---- bytes and text ----------------------------------------------------------------------

    var B64 = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
    var B64_INDEX = {};
    for (var bi = 0; bi < B64.length; bi++) B64_INDEX[B64.charAt(bi)] = bi;

    function toBase64(bytes) {
        var out = '';
        for (var i = 0; i < bytes.length; i += 3) {
            var b0 = bytes[i], b1 = i + 1 < bytes.length ? bytes[i + 1] : 0, b2 = i + 2 < bytes.length ? bytes[i + 2] : 0;
            out += B64.charAt(b0 >> 2) + B64.charAt(((b0 & 3) << 4) | (b1 >> 4));
            out += i + 1 < bytes.length ? B64.charAt(((b1 & 15) << 2) | (b2 >> 6)) : '=';
            out += i + 2 < bytes.length ? B64.charAt(b2 & 63) : '=';
        }
        return out;
    }

    // Strict padded standard base64; null for anything else.
    function fromBase64(text) {
        if (typeof text !== 'string' || text.length % 4 !== 0) return null;
        var pad = text.length && text.charAt(text.length - 1) === '=' ? (text.charAt(text.length - 2) === '=' ? 2 : 1) : 0;
        var bytes = [];
        for (var i = 0; i < text.length; i += 4) {
            var v = [];
            for (var j = 0; j < 4; j++) {
                var c = text.charAt(i + j);
                var last = i + 4 === text.length;
                if (c === '=' && last && j >= 4 - pad) { v.push(0); continue; }
                var n = B64_INDEX[c];
                if (n === undefined) return null;
                v.push(n);
            }
            var triple = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
            bytes.push((triple >> 16) & 255);
            if (!(i + 4 === text.length && pad >= 2)) bytes.push((triple >> 8) & 255);
            if (!(i + 4 === text.length && pad >= 1)) bytes.push(triple & 255);
        }
        return bytes;
    }

    // The UTF-8 bytes of a text; an unpaired surrogate becomes U+FFFD.
    function utf8(text) {
        var out = [];
        for (var i = 0; i < text.length; i++) {
            var c = text.charCodeAt(i);
            if (c >= 0xd800 && c <= 0xdbff && i + 1 < text.length) {
                var d = text.charCodeAt(i + 1);
                if (d >= 0xdc00 && d <= 0xdfff) {
                    c = 0x10000 + ((c - 0xd800) << 10) + (d - 0xdc00);
                    i++;
                } else {
                    c = 0xfffd;
                }
            } else if (c >= 0xd800 && c <= 0xdfff) {
                c = 0xfffd;
            }
            if (c < 0x80) out.push(c);
            else if (c < 0x800) out.push(0xc0 | (c >> 6), 0x80 | (c & 63));
            else if (c < 0x10000) out.push(0xe0 | (c >> 12), 0x80 | ((c >> 6) & 63), 0x80 | (c & 63));
            else out.push(0xf0 | (c >> 18), 0x80 | ((c >> 12) & 63), 0x80 | ((c >> 6) & 63), 0x80 | (c & 63));
        }
        return out;
    }

    // The code points of a text, as one-element strings.
    function codePoints(text) {
        var out = [];
        for (var i = 0; i < text.length; i++) {
            var c = text.charCodeAt(i);
            if (c >= 0xd800 && c <= 0xdbff && i + 1 < text.length) {
                var d = text.charCodeAt(i + 1);
                if (d >= 0xdc00 && d <= 0xdfff) {
                    out.push(text.charAt(i) + text.charAt(i + 1));
                    i++;
                    continue;
                }
            }
            out.push(text.charAt(i));
        }
        return out;
    }

    function nfc(text) {
        return typeof text.normalize === 'function' ? text.normalize('NFC') : text;
    }

    function randomBase64(n) {
        var bytes = __qlmRandomBytes(n);
        if (!bytes || bytes.length !== n) throw failure('Error', 'No random bytes are available.');
        return toBase64(bytes);
    }

    function isKey(text, length) {
        var bytes = fromBase64(text);
        return bytes !== null && bytes.length === length;
    }

    // ---- argument checks ------------------------------------------------------------------------

    function text(op, args, member) {
        var v = args[member];
        if (typeof v !== 'string') throw badArgument(op, member, 'text');
        return v;
    }

    function key(op, args, member) {
        var v = args[member];
        if (!isKey(v, KEY_BYTES)) throw badArgument(op, member, 'a 32-byte key');
        return v;
    }

    function integer(op, args, member) {
        var v = args[member];
        if (typeof v !== 'number' || !Number.isSafeInteger(v)) throw badArgument(op, member, 'an integer');
        return v;
    }

    function object(op, args, member) {
        var v = args[member];
        if (v === null || typeof v !== 'object' || Array.isArray(v)) throw badArgument(op, member, 'an object');
        return v;
    }

    function argsOf(op, args) {
        if (args === null || typeof args !== 'object' || Array.isArray(args)) throw badArgument(op, 'its argument', 'an object');
        return args;
    }

    // ---- wraps --------------------------------------------------------------------------------------

    function wrapAd(uid, targetDeviceId, keyEpoch, wrappedBy) {
        return [WRAP_LABEL, uid, targetDeviceId, keyEpoch, wrappedBy];
    }

    // The wrap key: BLAKE2b-256 keyed by the shared secret, over the label,
    // the salt, the ephemeral public key and the target's public key.
    function wrapKey(shared, salt, ephPub, targetPub) {
        var input = utf8(WRAP_LABEL).concat(fromBase64(salt), fromBase64(ephPub), fromBase64(targetPub));
        return __qlmBlake2b(shared, toBase64(input), KEY_BYTES);
    }

    function signedMessage(ad, ephPub, salt, nonce, ct) {
        return toBase64(utf8(JSON.stringify(ad.concat([ephPub, salt, nonce, ct]))));
    }

    function makeWrap(op, vaultKey, uid, targetDeviceId, targetPub, keyEpoch, wrappedBy, signingPriv) {
        var eph = __qlmX25519KeyPair();
        var shared = __qlmX25519(eph.priv, targetPub);
        if (shared === null) throw badArgument(op, 'the target key', 'a usable X25519 public key');
        var salt = randomBase64(SALT_BYTES);
        var nonce = randomBase64(NONCE_BYTES);
        var ad = wrapAd(uid, targetDeviceId, keyEpoch, wrappedBy);
        var ct = __qlmSeal(wrapKey(shared, salt, eph.pub, targetPub), nonce, vaultKey, JSON.stringify(ad));
        var sig = __qlmEd25519Sign(signingPriv, signedMessage(ad, eph.pub, salt, nonce, ct));
        if (ct === null || sig === null) throw failure('Error', op + ' could not seal the key.');
        return {
            targetDeviceId: targetDeviceId, ephPub: eph.pub, salt: salt, nonce: nonce, ct: ct,
            keyEpoch: keyEpoch, wrappedBy: wrappedBy, sig: sig
        };
    }

    function wrapVaultKey(args) {
        var op = 'wrapVaultKey';
        argsOf(op, args);
        return makeWrap(op, key(op, args, 'vaultKey'), text(op, args, 'uid'), text(op, args, 'targetDeviceId'),
                        key(op, args, 'targetX25519Pub'), integer(op, args, 'keyEpoch'), text(op, args, 'wrappedBy'),
                        key(op, args, 'wrapperEd25519Priv'));
    }

    function wrapRefused(message) {
        return failure('WrapError', message);
    }

    function unwrapVaultKey(args) {
        var op = 'unwrapVaultKey';
        argsOf(op, args);
        var wrap = object(op, args, 'wrap');
        var uid = text(op, args, 'uid');
        var myDeviceId = text(op, args, 'myDeviceId');
        var myPriv = key(op, args, 'myX25519Priv');
        var wrapperPub = key(op, args, 'wrapperEd25519Pub');
        var fields = ['targetDeviceId', 'ephPub', 'salt', 'nonce', 'ct', 'wrappedBy', 'sig'];
        for (var i = 0; i < fields.length; i++)
            if (typeof wrap[fields[i]] !== 'string') throw wrapRefused('This key wrap is incomplete.');
        if (typeof wrap.keyEpoch !== 'number' || !Number.isSafeInteger(wrap.keyEpoch))
            throw wrapRefused('This key wrap is incomplete.');
        if (!isKey(wrap.ephPub, KEY_BYTES) || !isKey(wrap.salt, SALT_BYTES) || !isKey(wrap.nonce, NONCE_BYTES))
            throw wrapRefused('This key wrap is damaged.');

        // The maker's signature first: nothing unsigned is opened.
        var ad = wrapAd(uid, wrap.targetDeviceId, wrap.keyEpoch, wrap.wrappedBy);
        if (!__qlmEd25519Verify(wrapperPub, signedMessage(ad, wrap.ephPub, wrap.salt, wrap.nonce, wrap.ct), wrap.sig))
            throw wrapRefused('This key wrap is not signed by the device it names.');
        if (wrap.targetDeviceId !== myDeviceId) throw wrapRefused('This key wrap is meant for another device.');

        var shared = __qlmX25519(myPriv, wrap.ephPub);
        var myPub = __qlmX25519(myPriv, X25519_BASE);
        if (shared === null || myPub === null) throw wrapRefused('This key wrap cannot be opened by this device.');
        var vaultKey = __qlmOpen(wrapKey(shared, wrap.salt, wrap.ephPub, myPub), wrap.nonce, wrap.ct, JSON.stringify(ad));
        if (vaultKey === null || !isKey(vaultKey, KEY_BYTES))
            throw wrapRefused('This key wrap cannot be opened by this device.');
        return { vaultKey: vaultKey };
    }

    function wrapToRecovery(args) {
        var op = 'wrapToRecovery';
        argsOf(op, args);
        return makeWrap(op, key(op, args, 'vaultKey'), text(op, args, 'uid'), RECOVERY_TARGET,
                        key(op, args, 'recoveryPub'), integer(op, args, 'keyEpoch'), text(op, args, 'wrappedBy'),
                        key(op, args, 'wrapperEd25519Priv'));
    }

    function rotateVaultKey(args) {
        var op = 'rotateVaultKey';
        argsOf(op, args);
        var uid = text(op, args, 'uid');
        var epoch = integer(op, args, 'currentEpoch') + 1;
        var rotatedBy = text(op, args, 'rotatedBy');
        var signer = key(op, args, 'rotatorEd25519Priv');
        var targets = args.remainingDevices;
        if (!Array.isArray(targets)) throw badArgument(op, 'remainingDevices', 'a list');
        var newVaultKey = randomBase64(KEY_BYTES);
        var wraps = targets.map(function (t) {
            argsOf(op, t);
            return makeWrap(op, newVaultKey, uid, text(op, t, 'deviceId'), key(op, t, 'x25519Pub'), epoch, rotatedBy, signer);
        });
        if (args.recovery !== undefined && args.recovery !== null) {
            var recovery = object(op, args, 'recovery');
            wraps.push(makeWrap(op, newVaultKey, uid, RECOVERY_TARGET, key(op, recovery, 'recoveryPub'), epoch, rotatedBy,
                                signer));
        }
        return { newVaultKey: newVaultKey, epoch: epoch, wraps: wraps };
    }

    // ---- records ----------------------------------------------------------------------------------------

    function recordAd(uid, sessionId, keyEpoch, schemaVersion, editedAt, editDeviceId, deleted) {
        return JSON.stringify([RECORD_LABEL, uid, sessionId, keyEpoch, schemaVersion, editedAt, editDeviceId, deleted]);
    }

    // The payload comes as "payloadJson", or as the text attached beside the
    // record when that member is absent or null.
    function encryptRecord(args, attached) {
        var op = 'encryptRecord';
        argsOf(op, args);
        var vaultKey = key(op, args, 'vaultKey');
        var uid = text(op, args, 'uid');
        var sessionId = text(op, args, 'sessionId');
        var keyEpoch = integer(op, args, 'keyEpoch');
        var editedAt = text(op, args, 'editedAt');
        var editDeviceId = text(op, args, 'editDeviceId');
        var deleted = args.deleted;
        if (typeof deleted !== 'boolean') throw badArgument(op, 'deleted', 'true or false');
        var payload = args.payloadJson;
        if ((payload === undefined || payload === null) && typeof attached === 'string') payload = attached;
        if (payload === undefined || payload === null) payload = 'null';
        else if (typeof payload !== 'string') throw badArgument(op, 'payloadJson', 'text or null');
        if (deleted) payload = 'null';
        var nonce = randomBase64(NONCE_BYTES);
        var ct = __qlmSeal(vaultKey, nonce, payload,
                           recordAd(uid, sessionId, keyEpoch, SCHEMA_VERSION, editedAt, editDeviceId, deleted));
        if (ct === null) throw failure('Error', 'encryptRecord could not seal the record.');
        // Written here rather than by JSON.stringify, which quotes the large
        // ciphertext one character at a time; base64 needs no escaping.
        return new RawJson('{"sessionId":' + JSON.stringify(sessionId) + ',"ct":"' + ct + '","nonce":"' + nonce +
                           '","keyEpoch":' + keyEpoch + ',"schemaVersion":' + SCHEMA_VERSION + ',"editedAt":' +
                           JSON.stringify(editedAt) + ',"editDeviceId":' + JSON.stringify(editDeviceId) +
                           ',"deleted":' + deleted + '}');
    }

    // Why an envelope is unusable, or null when it is a well-formed record.
    function envelopeFault(e) {
        if (e === null || typeof e !== 'object' || Array.isArray(e)) return 'not an object';
        var texts = ['sessionId', 'ct', 'nonce', 'editedAt', 'editDeviceId'];
        for (var i = 0; i < texts.length; i++)
            if (typeof e[texts[i]] !== 'string') return texts[i] + ' is missing or not text';
        var integers = ['keyEpoch', 'schemaVersion'];
        for (var j = 0; j < integers.length; j++) {
            var n = e[integers[j]];
            if (typeof n !== 'number' || !Number.isSafeInteger(n)) return integers[j] + ' is missing or not an integer';
        }
        if (e.deleted !== undefined && e.deleted !== null && typeof e.deleted !== 'boolean') return 'deleted is not true or false';
        if (e.syncedAt !== undefined && e.syncedAt !== null && typeof e.syncedAt !== 'string') return 'syncedAt is not text';
        if (e.ct.length > MAX_CT_CHARS) return 'ct is over 32 MiB';
        return null;
    }

    function decryptRecord(args) {
        var op = 'decryptRecord';
        argsOf(op, args);
        var vaultKey = key(op, args, 'vaultKey');
        var uid = text(op, args, 'uid');
        var e = object(op, args, 'envelope');
        var refused = failure('RecordDecryptError', 'This record could not be decrypted.');
        if (envelopeFault(e) !== null || !isKey(e.nonce, NONCE_BYTES)) throw refused;
        var deleted = e.deleted === true;
        // The payload comes back already quoted as a JSON string: quoting
        // it here would take longer than the decryption.
        var quoted = __qlmOpenJson(vaultKey, e.nonce, e.ct,
                                   recordAd(uid, e.sessionId, e.keyEpoch, e.schemaVersion, e.editedAt, e.editDeviceId, deleted));
        if (quoted === null) throw refused;
        // The length first: comparing texts in this engine hashes them whole.
        var deletion = quoted.length === 6 && quoted === '"null"';
        return deletion ? {} : new RawJson('{"payloadJson":' + quoted + '}');
    }

    // ---- recovery ------------------------------------------------------------------------------------------

    function recoveryAd(recoveryPub, salt, params) {
        return JSON.stringify([RECOVERY_LABEL, recoveryPub, salt, params.t, params.m, params.p, params.dkLen]);
    }

    function deriveKek(passphrase, salt, params) {
        var kek = __qlmDeriveKek(utf8(nfc(passphrase)), fromBase64(salt), params.t, params.m, params.p, params.dkLen);
        if (!kek || kek.length !== params.dkLen) throw failure('Error', 'The recovery key could not be derived.');
        return toBase64(kek);
    }

    function createRecoveryEntry(args) {
        var op = 'createRecoveryEntry';
        argsOf(op, args);
        var passphrase = text(op, args, 'passphrase');
        var pair = __qlmX25519KeyPair();
        var salt = randomBase64(SALT_BYTES);
        var params = { t: ARGON.t, m: ARGON.m, p: ARGON.p, dkLen: ARGON.dkLen };
        var nonce = randomBase64(NONCE_BYTES);
        var ct = __qlmSeal(deriveKek(passphrase, salt, params), nonce, pair.priv, recoveryAd(pair.pub, salt, params));
        if (ct === null) throw failure('Error', 'createRecoveryEntry could not seal the recovery key.');
        return {
            entry: { recoveryPub: pair.pub, encPriv: { salt: salt, argonParams: params, nonce: nonce, ct: ct } },
            recoveryPriv: pair.priv
        };
    }

    function unlockRecoveryPriv(args) {
        var op = 'unlockRecoveryPriv';
        argsOf(op, args);
        var passphrase = text(op, args, 'passphrase');
        var entry = object(op, args, 'entry');
        var damaged = failure('RecoveryEntryError', 'The recovery entry is damaged.');
        var enc = entry.encPriv;
        if (typeof entry.recoveryPub !== 'string' || enc === null || typeof enc !== 'object') throw damaged;
        var params = enc.argonParams;
        if (params === null || typeof params !== 'object') throw damaged;
        var names = ['t', 'm', 'p', 'dkLen'];
        for (var i = 0; i < names.length; i++) {
            var v = params[names[i]];
            if (typeof v !== 'number' || !Number.isSafeInteger(v) || v < 1) throw damaged;
        }
        // Bounded before anything is derived: the entry comes from the server.
        if (params.t > ARGON_MAX.t || params.m > ARGON_MAX.m || params.p > ARGON_MAX.p || params.dkLen !== KEY_BYTES)
            throw failure('RecoveryEntryError', 'This recovery entry asks for more work than Quillmere allows.');
        if (!isKey(enc.salt, SALT_BYTES) || !isKey(enc.nonce, NONCE_BYTES) || typeof enc.ct !== 'string') throw damaged;
        var kek = deriveKek(passphrase, enc.salt, params);
        var priv = __qlmOpen(kek, enc.nonce, enc.ct, recoveryAd(entry.recoveryPub, enc.salt, params));
        if (priv === null || !isKey(priv, KEY_BYTES))
            throw failure('RecoveryPassphraseError', "That recovery passphrase isn't right.");
        return { recoveryPriv: priv };
    }

    function checkPassphrase(args) {
        var op = 'checkPassphrase';
        argsOf(op, args);
        var points = codePoints(nfc(text(op, args, 'passphrase')));
        if (points.length < MIN_PASSPHRASE) return { ok: false, reason: 'Use at least 12 characters.' };
        var oneCharacter = points.every(function (c) { return c === points[0]; });
        if (oneCharacter || COMMON_PASSPHRASES.indexOf(points.join('').toLowerCase()) >= 0)
            return { ok: false, reason: 'That passphrase is too common.' };
        return { ok: true };
    }

    // ---- which version wins ----------------------------------------------------------------------------------

    var STAMP = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})(?:\.(\d{1,9}))?(Z|[+-]\d{2}:\d{2})$/;

    // An ISO 8601 stamp as milliseconds since the epoch (with the fraction
    // below a millisecond); -Infinity for one that does not read.
    function instant(stamp) {
        var m = typeof stamp === 'string' ? STAMP.exec(stamp) : null;
        if (!m) return -Infinity;
        var month = Number(m[2]), day = Number(m[3]), hour = Number(m[4]), minute = Number(m[5]), second = Number(m[6]);
        if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return -Infinity;
        var ms = Date.UTC(Number(m[1]), month - 1, day, hour, minute, second);
        if (isNaN(ms)) return -Infinity;
        if (m[7]) ms += Number('0.' + m[7]) * 1000;
        if (m[8] !== 'Z') {
            var sign = m[8].charAt(0) === '-' ? -1 : 1;
            ms -= sign * (Number(m[8].substr(1, 2)) * 60 + Number(m[8].substr(4, 2))) * 60000;
        }
        return ms;
    }

    function candidate(op, v, member) {
        if (v === null || typeof v !== 'object' || Array.isArray(v)) throw badArgument(op, member, 'an object');
        if (typeof v.editDeviceId !== 'string') throw badArgument(op, member + '.editDeviceId', 'text');
        if (typeof v.deleted !== 'boolean') throw badArgument(op, member + '.deleted', 'true or false');
        return { at: instant(v.editedAt), device: v.editDeviceId, deleted: v.deleted };
    }

    // Later wins; at one instant a deletion beats an edit, then the greater
    // device id. The same for both sides, so two devices settle alike.
    function incomingWins(args) {
        var op = 'incomingWins';
        argsOf(op, args);
        var incoming = candidate(op, args.incoming, 'incoming');
        if (args.stored === undefined || args.stored === null) return { wins: true };
        var stored = candidate(op, args.stored, 'stored');
        if (incoming.at !== stored.at) return { wins: incoming.at > stored.at };
        if (incoming.deleted !== stored.deleted) return { wins: incoming.deleted };
        return { wins: incoming.device > stored.device };
    }

    // ---- the server ---------------------------------------------------------------------------------------------

    function serverError(response) {
        var message = 'Server error ' + response.status + '.';
        try {
            var body = JSON.parse(response.body);
            if (body && typeof body.error === 'string' && body.error.length) message = body.error;
        } catch (ignored) {
            // No JSON: the generic sentence.
        }
        return failure('ServerError', message, response.status);
    }

    // A request's answer: the parsed body of a 2xx (true when it is empty; the
    // text itself when it is no JSON, which the program finds unreadable),
    // null for a status in `none`, ServerError for any other.
    // With `asPage` the body comes with its value as an outline
    // (parsedOutline) and, beside it, the text as it arrived ({value, text})
    // or the handle of the page the host holds as UTF-8 ({value, page}).
    function request(method, path, body, none, asPage) {
        var request = { path: path, method: method, headers: {} };
        if (body instanceof RawJson) request.body = body.text;
        else if (body !== undefined) request.body = JSON.stringify(body);
        if (asPage) request.pageKeepOver = MAX_CT_CHARS;
        return SyncCore.fetch(request).then(function (response) {
            if (none && none.indexOf(response.status) >= 0) return null;
            if (response.status < 200 || response.status > 299) throw serverError(response);
            if (!asPage) return response.body === '' ? true : parsedBody(response.body);
            if (response.page !== undefined) return heldPage(response.page);
            return { value: response.body === '' ? true : parsedOutline(response.body), text: response.body };
        });
    }

    // A page the host holds, by its outline; where the host made none (the
    // engine's parser must take over), the page is taken as text here.
    function heldPage(page) {
        if (page.outline !== undefined) return { value: page.outline, page: page.handle };
        var text = __qlmTakePageText(page.handle);
        return { value: parsedBody(text), text: text };
    }

    // The text of a page answer; one the host holds is taken from it.
    function pageText(answer) {
        return answer.text !== undefined ? answer.text : __qlmTakePageText(answer.page);
    }

    // A page of records is mostly ciphertext: parsed natively when it can be.
    function parsedBody(body) {
        var parsed = typeof __qlmParseJson === 'function' ? __qlmParseJson(body) : undefined;
        if (parsed !== undefined) return parsed;
        try {
            return JSON.parse(body);
        } catch (ignored) {
            return String(body);
        }
    }

    // The body with its long texts (but none over MAX_CT_CHARS) as short
    // stand-ins where the host can: enough for the page's checks, which ask
    // of a ciphertext only that it is text and not over that limit.
    function parsedOutline(body) {
        var parsed = typeof __qlmParseJsonOutline === 'function' ? __qlmParseJsonOutline(body, MAX_CT_CHARS) : undefined;
        return parsed !== undefined ? parsed : parsedBody(body);
    }

    function asyncArgs(op, args) {
        return Promise.resolve(argsOf(op, args));
    }

    // The members of a page answer that are records are checked one by one: a
    // bad one is listed under "rejected" and the rest still arrive.
    // Base64 (either alphabet) needs no escaping inside a JSON string.
    var PLAIN_TEXT = /^[A-Za-z0-9+\/=_-]*$/;

    function jsonText(s) {
        return PLAIN_TEXT.test(s) ? '"' + s + '"' : JSON.stringify(s);
    }

    // A well-formed envelope as JSON text: the fields the program reads, in
    // the order it writes them.
    function envelopeText(e) {
        var text = '{"sessionId":' + JSON.stringify(e.sessionId) + ',"ct":' + jsonText(e.ct) + ',"nonce":' +
                   jsonText(e.nonce) + ',"keyEpoch":' + e.keyEpoch + ',"schemaVersion":' + e.schemaVersion +
                   ',"editedAt":' + JSON.stringify(e.editedAt) + ',"editDeviceId":' + JSON.stringify(e.editDeviceId);
        if (typeof e.deleted === 'boolean') text += ',"deleted":' + e.deleted;
        if (typeof e.syncedAt === 'string') text += ',"syncedAt":' + JSON.stringify(e.syncedAt);
        return text + '}';
    }

    // The page's well-formed envelopes and why the others were turned away.
    // Written as text rather than by JSON.stringify, which quotes the page's
    // ciphertexts one character at a time and grows its text as it goes. A
    // page with nothing to turn away goes on as the server wrote it (one the
    // host holds, by its handle), so its ciphertexts are not copied once more.
    // The checks read the outline; any other answer is parsed whole before it
    // is written out.
    function checkedPage(answer) {
        var outline = answer.value;
        if (outline === null || typeof outline !== 'object' || !Array.isArray(outline.records))
            return answer.value === true ? true : parsedBody(pageText(answer));
        var faults = outline.records.map(envelopeFault);
        var cursor = outline.nextCursor;
        var wellFormed = faults.every(function (fault) { return fault === null; }) && outline.rejected === undefined &&
                         (cursor === undefined || cursor === null || typeof cursor === 'string');
        if (wellFormed) return answer.page !== undefined ? new RawPage(answer.page) : new RawJson(answer.text);
        outline = null;
        var page = parsedBody(pageText(answer));
        var records = [], rejected = [];
        page.records.forEach(function (e, i) {
            var fault = faults[i];
            if (fault === null) {
                records.push(envelopeText(e));
                return;
            }
            var reason = { reason: fault };
            if (e && typeof e === 'object' && typeof e.sessionId === 'string') reason.sessionId = e.sessionId;
            rejected.push(reason);
        });
        var text = '{"records":[' + records.join(',') + '],"rejected":' + JSON.stringify(rejected);
        if (typeof page.nextCursor === 'string') text += ',"nextCursor":' + JSON.stringify(page.nextCursor);
        return new RawJson(text + '}');
    }

    var asyncOps = {
        vaultStatus: function (args) {
            return asyncArgs('vaultStatus', args).then(function () { return request('GET', '/sync/vault', undefined, [404]); });
        },
        initVault: function (args) {
            var op = 'initVault';
            return asyncArgs(op, args).then(function () {
                var body = { epoch: integer(op, args, 'epoch'), deviceWrap: object(op, args, 'deviceWrap') };
                if (args.recovery !== undefined && args.recovery !== null) body.recovery = object(op, args, 'recovery');
                return request('POST', '/sync/vault', body);
            });
        },
        uploadWrap: function (args) {
            var op = 'uploadWrap';
            return asyncArgs(op, args).then(function () {
                return request('POST', '/sync/vault/wraps', { wrap: object(op, args, 'wrap') });
            });
        },
        myWrap: function (args) {
            return asyncArgs('myWrap', args).then(function () {
                return request('GET', '/sync/vault/wraps/me', undefined, [404]);
            });
        },
        fetchRecovery: function (args) {
            return asyncArgs('fetchRecovery', args).then(function () {
                return request('GET', '/sync/vault/recovery', undefined, [404]);
            });
        },
        setRecovery: function (args) {
            var op = 'setRecovery';
            return asyncArgs(op, args).then(function () {
                if (typeof args.replace !== 'boolean') throw badArgument(op, 'replace', 'true or false');
                return request('PUT', '/sync/vault/recovery',
                               { recovery: object(op, args, 'recovery'), replace: args.replace });
            });
        },
        deleteRecovery: function (args) {
            return asyncArgs('deleteRecovery', args).then(function () {
                return request('DELETE', '/sync/vault/recovery');
            });
        },
        deleteVault: function (args) {
            return asyncArgs('deleteVault', args).then(function () { return request('DELETE', '/sync/vault'); });
        },
        rotate: function (args) {
            var op = 'rotate';
            return asyncArgs(op, args).then(function () {
                if (!Array.isArray(args.wraps)) throw badArgument(op, 'wraps', 'a list');
                return request('POST', '/sync/vault/rotate', { epoch: integer(op, args, 'epoch'), wraps: args.wraps });
            });
        },
        // An argument of records alone is already the body, ciphertexts
        // quoted: it goes out as it came rather than written out again.
        putRecords: function (args, argsText) {
            var op = 'putRecords';
            return asyncArgs(op, args).then(function () {
                if (!Array.isArray(args.records)) throw badArgument(op, 'records', 'a list');
                var body = typeof argsText === 'string' && Object.keys(args).length === 1 ? new RawJson(argsText)
                                                                                         : { records: args.records };
                return request('POST', '/sync/records', body);
            });
        },
        getRecords: function (args) {
            var op = 'getRecords';
            return asyncArgs(op, args).then(function () {
                var limit = args.limit === undefined ? PAGE_LIMIT : integer(op, args, 'limit');
                var path = '/sync/records?limit=' + limit;
                if (args.cursor !== undefined && args.cursor !== null)
                    path += '&cursor=' + encodeURIComponent(text(op, args, 'cursor'));
                return request('GET', path, undefined, undefined, true).then(checkedPage);
            });
        }
    };

    var ops = {
        // What this core speaks; the program's smallest round trip.
        coreInfo: function () {
            return { protocol: PROTOCOL };
        },
        generateDeviceKeys: function () {
            var x = __qlmX25519KeyPair(), e = __qlmEd25519KeyPair();
            return { x25519Priv: x.priv, x25519Pub: x.pub, ed25519Priv: e.priv, ed25519Pub: e.pub };
        },
        generateVaultKey: function () {
            return { vaultKey: randomBase64(KEY_BYTES) };
        },
        wrapVaultKey: wrapVaultKey,
        unwrapVaultKey: unwrapVaultKey,
        encryptRecord: encryptRecord,
        decryptRecord: decryptRecord,
        incomingWins: incomingWins,
        checkPassphrase: checkPassphrase,
        createRecoveryEntry: createRecoveryEntry,
        unlockRecoveryPriv: unlockRecoveryPriv,
        wrapToRecovery: wrapToRecovery,
        rotateVaultKey: rotateVaultKey
    };

    // Operations whose argument the host parses natively (long texts).
    var nativeArgs = { decryptRecord: true, putRecords: true };

    return {
        protocol: PROTOCOL,
        ops: ops,
        asyncOps: asyncOps,
        RawJson: RawJson,
        RawPage: RawPage,
        nativeArgs: nativeArgs
    };
})();
