// The text path (Session::fromJsonText / toJsonText, no DOM) against the
// key-by-key nlohmann DOM reference: same records, same failures under the
// same keys, same bytes.
#include "core/Json.h"
#include "core/JsonReader.h"
#include "core/Text.h"
#include "sessions/Session.h"
#include "support/SessionJsonReference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

using sessions::Session;
namespace reference = testsupport::reference;

namespace {

// Holds what one decode path produced, in a form the two paths can be compared by. On success
// session and text are set. On failure failed is true and malformed tells a broken text from a
// well-formed one that is no valid record. malformed is never set without failed.
struct Outcome {
    std::optional<Session> session;
    std::string text;  // compact text of the session
    bool failed = false;
    bool malformed = false;  // the text is not JSON (or a number in it overflows)
    // Filled on failure only. key names the member the decoder blames and is compared between the
    // paths only for well-formed texts; for a malformed text just the malformed flag has to agree,
    // and what is only printed.
    std::string key, what;
};

// The cast to unsigned char matters: texts here hold UTF-8 bytes above 0x7f, which are negative
// where char is signed, and std::toupper is undefined for such values.
std::string uppercaseAscii(std::string s) {
    for (char& c : s) c = char(std::toupper((unsigned char)c));
    return s;
}

// The reference side: parse to a DOM, decode that, then encode it again. Whatever this returns is
// the expected result, so no test that uses it lists outcomes by hand.
Outcome viaDom(const std::string& text) {
    Outcome o;
    try {
        o.session = reference::sessionFromJson(core::json::parse(text));
        // Encoding sits inside the try as well, so an exception thrown here also gives a failed
        // outcome, although session is already set by then. Callers therefore have to look at
        // failed before they use session.
        o.text = core::json::dumpCompact(reference::toJson(*o.session));
    } catch (const core::JsonDecodeError& e) {
        o.failed = true;
        // The DOM side has no separate handler for syntax errors: a decode error that names no key
        // is taken to mean that the text itself could not be parsed.
        o.malformed = e.key().empty();
        o.key = e.key();
        o.what = e.what();
    } catch (const std::exception& e) {
        // nlohmann reports a number too large for a double with out_of_range,
        // which the DOM decode lets through.
        o.failed = o.malformed = true;
        o.what = e.what();
    }
    return o;
}

// The side under test. Exceptions other than the two caught here are not turned into an Outcome,
// so a foreign exception type leaves this function and fails the running test.
Outcome viaText(const std::string& text) {
    Outcome o;
    try {
        o.session = Session::fromJsonText(text);
        o.text = o.session->toJsonText();
    } catch (const core::json::JsonSyntaxError& e) {
        // This handler has to stay ahead of the JsonDecodeError one. The tests expect an
        // overflowing number to be malformed here and also to be catchable as JsonDecodeError, so
        // in the reverse order it would be recorded as an ordinary record failure.
        o.failed = o.malformed = true;
        o.what = e.what();
    } catch (const core::JsonDecodeError& e) {
        o.failed = true;
        o.key = e.key();
        o.what = e.what();
    }
    return o;
}

// Segments without "id" get fresh random ids on both paths: those may differ,
// as long as neither appears in the input.
void forgiveFreshIds(const std::string& input, Session& a, Session& b) {
    // Ids in the input may be in lower case while the search below uses the id's written form, so
    // the input is raised to upper case first. Without that, an id that was given could pass for a
    // fresh one.
    const std::string upper = uppercaseAscii(input);
    // Stops at the shorter list, so a differing number of segments does not index past the end
    // here. Such a difference is left in place for the session comparison that follows.
    for (std::size_t i = 0; i < a.segments.size() && i < b.segments.size(); ++i) {
        QUuid& x = a.segments[i].id;
        QUuid& y = b.segments[i].id;
        if (x == y) continue;
        // Both ids must be absent from the input. If one path read an id from the text and the
        // other made its own, that is a real difference, so it is left alone and the later
        // comparison fails. Otherwise the id in b is overwritten with the one in a.
        if (upper.find(core::text::uuidText(x).toStdString()) == std::string::npos &&
            upper.find(core::text::uuidText(y).toStdString()) == std::string::npos)
            y = x;
    }
}

// Decodes `text` both ways and expects the same outcome.
void expectSameDecode(const std::string& text) {
    // The trace is cut at 400 bytes because some texts hold thousands of brackets, which would
    // bury the failure message.
    SCOPED_TRACE(text.size() < 400 ? text : text.substr(0, 400) + "...");
    Outcome dom = viaDom(text), fast = viaText(text);
    // Past this line both paths either failed or succeeded, which is what makes dereferencing both
    // sessions below valid. ASSERT_EQ returns from this helper only, so callers that want to stop
    // at the first failure have to ask HasFailure() themselves.
    ASSERT_EQ(fast.failed, dom.failed) << "dom: " << dom.what << "\ntext: " << fast.what;
    if (dom.failed) {
        EXPECT_EQ(fast.malformed, dom.malformed) << "dom: " << dom.what << "\ntext: " << fast.what;
        // Key and message must match exactly for a record error. For a malformed text they are
        // skipped, since two different parsers describe the same syntax error in their own words.
        if (!dom.malformed) {
            EXPECT_EQ(fast.key, dom.key);
            EXPECT_EQ(fast.what, dom.what);
        }
        return;
    }
    forgiveFreshIds(text, *dom.session, *fast.session);
    EXPECT_TRUE(*fast.session == *dom.session);
    // Equal records can still differ in a double's sign of zero; the text shows it.
    fast.text = fast.session->toJsonText();
    // The fast text was written again just above because forgiveFreshIds may have replaced ids
    // since viaText filled it; the earlier text would still carry the old ones.
    EXPECT_EQ(fast.text, core::json::dumpCompact(reference::toJson(*dom.session)));
}

// Puts extra behind the required members, so a required key repeated in extra becomes a duplicate
// that comes last. For example session("\"title\":5") has the title "T" followed by the title 5,
// and the 5 is what gets decoded. Nothing is checked or escaped, which lets callers pass broken
// JSON on purpose.
std::string session(const std::string& extra, const std::string& segments = "[]") {
    return R"({"id":"S1","sourceType":"external-meeting","title":"T","createdAt":700000000.5,"tracks":["you","them"],"segments":)" +
           segments + (extra.empty() ? "" : "," + extra) + "}";
}
// Builds a session with a single segment whose id is fixed, so both paths must give the same id.
// As in session(), members come last and can override: "track":"both" replaces the valid "them".
std::string segment(const std::string& members) {
    return session("", R"([{"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","track":"them","text":"x")" +
                           (members.empty() ? "" : "," + members) + "}]");
}

// The second segment has no "id" and uses the legacy "start" in seconds. Each decode of this text
// therefore makes a fresh id, and the comparison depends on forgiveFreshIds. The other optional
// members are there so that random damage can hit them too.
const std::string kFull =
    R"({"id":"S1","sourceType":"quillmere-call","title":"Weekly","createdAt":700000000.25,"tracks":["you","them"],)"
    R"("segments":[{"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","track":"them","speaker":"Ana","text":"hi",)"
    R"("startMs":10,"endMs":20,"words":[{"text":"hi","startMs":10,"endMs":20}],"speakerId":1,"personId":"email:a@b.c"},)"
    R"({"track":"you","text":"ok","start":1.25}],)"
    R"("summary":"# S","summaryError":"e","notes":"n","templateID":"t","attendees":["a@b.c",""],)"
    R"("participants":[{"name":"Ana","email":"a@b.c","role":"attendee","rsvp":"accepted","organizer":true,"optional":false}],)"
    R"("speakerAttributions":[{"speakerId":1,"name":"Ana","email":"a@b.c","source":"structural","state":"auto","confidence":0.99,"evidence":"1:1 with Ana"}],)"
    R"("dismissedAttributions":[{"speakerId":2,"name":"","source":"user","state":"suggested","confidence":1}],)"
    R"("calendarEventID":"ev","agenda":"ag","endedAt":700003600,"appBundleID":"us.zoom.xos","editedAt":700003601.125,)"
    R"("editDeviceId":"dev","recurringEventID":"rec","diagnostics":["Muse Them: stream open [x]"],)"
    R"("sharedNote":{"noteId":"n1","url":"https://x/y","ttlPreset":"7d","expiresAt":700100000,"publishedAt":700000100.5},)"
    R"("titleEdited":true,"incognito":false,"transcribedInCloud":false})";

// Only inputs are listed, without the result expected of them, because the DOM path supplies it. A
// new case needs just its text, valid or not.
std::vector<std::string> corpus() {
    // Many numbers sit on a rounding edge. 9223372036854775807 is the largest int64, and
    // 9223372036854775808.0 is one past it. 9223372036854774784.0 is the largest double that still
    // fits, while -9223372036854775809.0 rounds to -2^63 and so fits as well. 9007199254740993 is
    // 2^53 + 1, which a double cannot hold. 2.4e-324 is less than half the smallest subnormal and
    // becomes zero, where 5e-324 does not.
    std::vector<std::string> c = {
        kFull,
        session(""),
        " \t\r\n" + kFull + "\n ",
        "\xEF\xBB\xBF" + session(""),  // byte-order mark
        "\xEF\xBB" + session(""),
        // Strings: escapes, surrogate pairs, NUL, raw UTF-8 and what breaks them.
        session(R"("notes":"q\"b\\s\/ \b\f\n\r\t \u00e9\u00E9 \u0000 \u001f \ud83d\ude00 \uD83D\uDE00 \u2028 \u007f")"),
        session("\"notes\":\"raw é 😀 漢 \x7f\""),
        session(R"("notes":"\ud800")"),
        session(R"("notes":"\udc00")"),
        session(R"("notes":"\ud800\u0041")"),
        session(R"("notes":"\ud800\n")"),
        session(R"("notes":"\u12")"),
        session(R"("notes":"\x")"),
        session("\"notes\":\"tab\tinside\""),
        session("\"notes\":\"\xff\""),
        session("\"notes\":\"\xc0\xaf\""),
        session("\"notes\":\"\xed\xa0\x80\""),
        session("\"notes\":\"\xe2\x82\""),
        session("\"notes\":\"\xf4\x90\x80\x80\""),
        session("\"notes\":\"\xf0\x9f\x98\x80\xe0\xa0\x80\xf4\x8f\xbf\xbf\""),
        session(R"("notes":"unterminated)"),
        // After an escape: plain runs with what breaks them.
        session("\"notes\":\"\\n run \xc3\xa9 \xf0\x9f\x98\x80 end\\t\""),
        session("\"notes\":\"\\n run \xff\""),
        session("\"notes\":\"\\n run \xe2\x82\""),
        session("\"notes\":\"\\n tab\tinside\""),
        session("\"notes\":\"\\n unterminated"),
        session("\"n\\u006ftes\":\"key with an escape\""),
        session("\"notes\\u0000\":\"not notes\""),
        // Numbers.
        segment(R"("startMs":9223372036854775807,"endMs":-9223372036854775808)"),
        segment(R"("startMs":9223372036854775808)"),
        segment(R"("startMs":-9223372036854775809)"),
        segment(R"("startMs":18446744073709551615)"),
        segment(R"("startMs":18446744073709551616)"),
        segment(R"("startMs":1e3,"endMs":-0)"),
        segment(R"("startMs":1E+2,"endMs":-0.0)"),
        segment(R"("startMs":0e0,"endMs":12.0)"),
        segment(R"("startMs":1.5)"),
        segment(R"("startMs":1e19)"),
        segment(R"("startMs":-1e19)"),
        segment(R"("startMs":9223372036854775808.0)"),
        segment(R"("startMs":-9223372036854775808.0)"),
        segment(R"("startMs":-9223372036854775809.0)"),
        segment(R"("startMs":9223372036854774784.0)"),
        segment(R"("startMs":1e300,"endMs":-1e300)"),
        segment(R"("startMs":"1")"),
        segment(R"("speakerId":true)"),
        session(R"("endedAt":-0.0)"),
        session(R"("endedAt":9007199254740993)"),
        session(R"("endedAt":9007199254740992.0)"),
        session(R"("endedAt":1.7976931348623157e308)"),
        session(R"("endedAt":5e-324)"),
        session(R"("endedAt":1e-400)"),
        session(R"("endedAt":-1e-400)"),
        session(R"("endedAt":2.4e-324)"),
        session(R"("endedAt":123456789.123456789)"),
        session(R"("endedAt":0.1)"),
        session(R"("endedAt":1e400)"),
        session(R"("extra":[1e400])"),
        session(R"("endedAt":01)"),
        session(R"("endedAt":+1)"),
        session(R"("endedAt":.5)"),
        session(R"("endedAt":1.)"),
        session(R"("endedAt":1e)"),
        session(R"("endedAt":-)"),
        session(
            R"("speakerAttributions":[{"speakerId":1,"name":"A","source":"voice","state":"auto","confidence":-0.0}])"),
        session(
            R"("speakerAttributions":[{"speakerId":1,"name":"A","source":"voice","state":"auto","confidence":1e-7}])"),
        session(
            R"("speakerAttributions":[{"speakerId":1,"name":"A","source":"voice","state":"auto","confidence":1e21}])"),
        session(
            R"("speakerAttributions":[{"speakerId":1,"name":"A","source":"voice","state":"auto","confidence":100}])"),
        session(
            R"("speakerAttributions":[{"speakerId":1.0,"name":"A","source":"voice","state":"auto","confidence":"x"}])"),
        // Nulls: absent for keys, a wrong type for list elements.
        session(
            R"("summary":null,"notes":null,"editedAt":null,"attendees":null,"participants":null,"sharedNote":null,"titleEdited":null)"),
        session(R"("attendees":[null])"),
        session(R"("tracks":[null])"),
        R"({"id":null,"sourceType":"external-meeting","title":"T","createdAt":1,"tracks":[],"segments":[]})",
        segment(R"("words":null,"speakerId":null,"personId":null,"speaker":null,"startMs":null,"start":2)"),
        segment(R"("words":[])"),
        segment(R"("words":[null])"),
        segment(R"("words":[{"text":"a","startMs":1}])"),
        segment(R"("words":[{"text":"a","startMs":1,"endMs":2,"x":{}}],"words":[])"),
        // Legacy start.
        segment(R"("start":0.0625)"),
        segment(R"("start":-0.0625,"endMs":5)"),
        segment(R"("start":1e300)"),
        segment(R"("start":"x")"),
        segment(R"("start":"x","startMs":4)"),
        segment(R"("start":1e300,"startMs":4)"),
        segment(R"("start":1e300,"startMs":null)"),
        segment(R"("start":1e300,"startMs":"4")"),
        // Unknown keys of every shape, and deep nesting inside them.
        session(R"("x":{"a":[1,{"b":null},[[]],{}],"c":"\u0041"},"y":[],"z":true,"w":-1.5e-3)"),
        session("\"deep\":" + std::string(5000, '[') + std::string(5000, ']')),
        session("\"deep\":" + std::string(5000, '[') + std::string(4999, ']')),
        segment(R"("future":{"words":[1,2,3]},"words":[{"text":"w","startMs":1,"endMs":2,"future":[{"a":[]}]}])"),
        // Duplicate keys: the last one counts.
        session(R"("notes":"a","notes":"b")"),
        session(R"("notes":5,"notes":"b")"),
        session(R"("notes":"a","notes":5)"),
        session(R"("summary":"a","summary":null)"),
        R"({"id":"S1","title":"A","title":null,"sourceType":"external-meeting","createdAt":1,"tracks":[],"segments":[]})",
        session(R"("segments":[{"track":"you"}])"),
        // Wrong types, unknown raw values, and their order when several fail.
        session(R"("tracks":["you","me"])"),
        session(R"("tracks":"you")"),
        session(R"("segments":[5])"),
        session(R"("segments":{})"),
        session(R"("sharedNote":[])"),
        session(R"("sharedNote":{"noteId":"n","url":"u","ttlPreset":"7d"})"),
        session(R"("participants":[{"name":"A","role":"self","rsvp":"maybe","organizer":true,"optional":false}])"),
        session(R"("participants":["A"])"),
        session(R"("speakerAttributions":[{"speakerId":1,"name":"A","source":"user"}])"),
        session(R"("diagnostics":[1],"titleEdited":"yes")"),
        R"({"title":5,"id":7})",
        R"({"sourceType":"zoom","id":"S"})",
        R"({"createdAt":"x","title":"T","sourceType":"external-meeting","id":"S","segments":[],"tracks":[]} )",
        segment(R"("track":"both")"),
        session("", R"([{"id":"nope","track":"you","text":"a"}])"),
        session("", R"([{"id":"6f9619ff-8b86-d011-b42d-00c04fc964ff","track":"you","text":"a"}])"),
        session("", R"([{"id":"{6f9619ff-8b86-d011-b42d-00c04fc964ff}","track":"you","text":"a"}])"),
        session("", R"([{"track":"you","text":"a","endMs":"x"},{"track":"me"}])"),
        session(R"("title":5)") + " x",
        R"({"title":5,"id":)",
        // A raw NUL byte anywhere: nlohmann alone would stop reading at it.
        session("") + std::string(1, '\0'),
        session("") + std::string("\0garbage", 8),
        std::string(1, '\0') + session(""),
        session("\"notes\":\"a" + std::string(1, '\0') + "b\""),
        "{" + std::string(1, '\0') + session("").substr(1),
        // Not a session object, or not JSON at all.
        "[]",
        "1",
        "\"x\"",
        "null",
        "",
        "   ",
        "{",
        "{}",
        "{\"id\"}",
        "{\"id\":}",
        "{,}",
        "[1,]",
        "{\"a\":1,}",
        session("") + "{}",
        "tru",
        "nul",
        "True",
        session(R"("titleEdited":tru)"),
        session(R"("titleEdited":truex)"),
        session(R"("titleEdited":nulll)"),
    };
    // Texts with a raw NUL are built from std::string with an explicit length. A plain literal
    // converted to std::string would end at the NUL, and the bytes after it would never reach
    // either parser.
    return c;
}

}  // namespace

TEST(SessionJsonText, DecodesLikeTheDom) {
    // The loop goes on after a failing text, so one run reports each text on which the paths
    // disagree, with the trace naming it.
    for (const std::string& text : corpus()) expectSameDecode(text);
}

// Random damage to valid texts: both paths accept and reject the same texts,
// and agree on what they decode.
TEST(SessionJsonText, DecodesDamagedTextsLikeTheDom) {
    const std::string seeds[] = {kFull, session(""),
                                 segment(R"("words":[{"text":"a\u00e9","startMs":1,"endMs":2}],"start":0.5)")};
    // Pieces that are likely to change the structure rather than just a letter: brackets, number
    // parts, an overflowing number, half of a surrogate pair and whole members that become
    // duplicates. The bytes \xc3 and \xa9 form one valid character together, but each is invalid
    // UTF-8 alone.
    const std::string alphabet[] = {"\"",
                                    "\\",
                                    "{",
                                    "}",
                                    "[",
                                    "]",
                                    ",",
                                    ":",
                                    "0",
                                    "-",
                                    "e",
                                    ".",
                                    "n",
                                    "null",
                                    "1e400",
                                    " ",
                                    "\xc3",
                                    "\xa9",
                                    "\xff",
                                    "\\u",
                                    "\\ud800",
                                    "\"id\":",
                                    "\"words\":[]",
                                    "\"track\":\"me\""};
    // The seed is fixed and the engine's output is reduced with % instead of a standard
    // distribution, whose results differ between libraries. A failing round therefore comes back
    // on the next run.
    std::mt19937 random(20240501);
    for (int round = 0; round < 6000; ++round) {
        std::string text = seeds[random() % std::size(seeds)];
        const int edits = 1 + int(random() % 3);
        // An edit can empty the text, for instance a cut at position 0. The check keeps the next
        // edit from computing random() % 0.
        for (int e = 0; e < edits && !text.empty(); ++e) {
            const std::size_t at = random() % text.size();
            switch (random() % 4) {
            // Removes one to three bytes. erase stops at the end of the string, so a count of 3 on
            // the last byte removes just that byte.
            case 0: text.erase(at, 1 + random() % 3); break;
            case 1: text.insert(at, alphabet[random() % std::size(alphabet)]); break;
            case 2: text[at] = alphabet[random() % std::size(alphabet)][0]; break;
            // Since at is below the size, this cuts off at least one byte, as with a file that was
            // only partly written.
            case 3: text.resize(at); break;
            }
        }
        expectSameDecode(text);
        // Stops at the first disagreement. expectSameDecode cannot end the test by itself, and
        // thousands of further reports would hide the first.
        if (HasFailure()) return;
    }
}

// Random records: the writer gives the DOM's bytes, and the text decodes the same both ways.
TEST(SessionJsonText, EncodesLikeTheDom) {
    // The 64-bit engine is needed because number() and integer() use one draw as a full 64-bit
    // pattern.
    std::mt19937_64 random(7);
    // UTF-16 units at the edges that matter when writing UTF-8 JSON: characters that need an
    // escape, the last and first values of each encoded length (0x7f and 0x80, 0x7ff and 0x800),
    // and surrogates. Drawn singly, surrogates mostly end up unpaired, though 0xd800 followed by
    // 0xdc00 makes a valid pair.
    const char16_t units[] = {u'a',   u' ',   u'"',   u'\\',  u'/',   u'\n',  u'\t', u'\b', u'\f',
                              u'\r',  0x00,   0x01,   0x1f,   0x7f,   0x80,   0xe9,  0x7ff, 0x800,
                              0x2028, 0xfffd, 0xffff, 0xd800, 0xdbff, 0xdc00, 0xdfff};
    // Makes 0 to 11 draws, so empty strings occur too. The emoji adds two units, which means that
    // a string can be up to 22 units long.
    auto text = [&] {
        QString s;
        const int length = int(random() % 12);
        for (int i = 0; i < length; ++i) {
            if (random() % 8 == 0)
                s += QString::fromUtf8("😀");  // a surrogate pair
            else
                s += QChar(units[random() % std::size(units)]);
        }
        return s;
    };
    // Includes both zeros, the neighbourhood of 2^53 (9007199254740992), where doubles stop
    // holding every integer, and the smallest subnormal. NaN and the infinities have no JSON
    // number, so both writers must agree on what they put in their place.
    const double specials[] = {0.0,
                               -0.0,
                               1.0,
                               1.5,
                               -2.5,
                               0.1,
                               1e-7,
                               1e21,
                               700000000.123,
                               9007199254740991.0,
                               9007199254740992.0,
                               9007199254740994.0,
                               -9007199254740992.0,
                               1e300,
                               5e-324,
                               std::numeric_limits<double>::quiet_NaN(),
                               std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity()};
    auto number = [&] {
        if (random() % 2) return specials[random() % std::size(specials)];
        std::uint64_t bits = random();
        double d;
        // Copies the bits instead of converting the value, so the result can be any double,
        // including NaN, subnormals and huge magnitudes.
        std::memcpy(&d, &bits, sizeof d);
        return d;
    };
    auto integer = [&]() -> std::int64_t {
        const std::int64_t specialInts[] = {0, -1, 1, INT64_MIN, INT64_MAX};
        // The 5 is the length of specialInts and has to change along with it.
        return random() % 2 ? specialInts[random() % 5] : std::int64_t(random());
    };
    // make runs only when the draw picks a value. It must return a plain value:
    // std::optional(make()) would not wrap a result that is an optional already, and the type
    // would differ from what the field needs.
    auto maybe = [&](auto make) { return random() % 2 ? std::optional(make()) : std::nullopt; };

    for (int round = 0; round < 300; ++round) {
        Session s = Session::makeNew(core::Date(number()), text(), random() % 2);
        s.title = text();
        s.sourceType = random() % 2 ? Session::SourceType::quillmereCall : Session::SourceType::externalMeeting;
        s.summary = maybe(text);
        s.notes = text();
        s.attendees = {text(), text()};
        s.endedAt = maybe([&] { return core::Date(number()); });
        s.editedAt = core::Date(number());
        s.agenda = maybe(text);
        for (int i = 0; i < 3; ++i) {
            Session::Segment seg;
            seg.track = random() % 2 ? Session::Track::you : Session::Track::them;
            seg.text = text();
            seg.speaker = text();
            seg.startMs = integer();
            seg.endMs = integer();
            // Words are either absent or a list with one entry. The empty list, which is distinct
            // from an absent one, is covered by the corpus instead.
            if (random() % 2) seg.words = std::vector<Session::WordTiming>{{text(), integer(), integer()}};
            seg.speakerId = maybe(integer);
            seg.personId = maybe(text);
            s.segments.push_back(seg);
        }
        sessions::Participant p;
        p.name = text();
        p.email = maybe(text);
        p.rsvp = maybe([] { return sessions::Participant::RSVP::tentative; });
        s.participants.push_back(p);
        sessions::SpeakerAttribution a;
        a.speakerId = integer();
        a.name = text();
        a.confidence = maybe(number);
        a.evidence = maybe(text);
        s.speakerAttributions.push_back(a);
        if (random() % 2)
            s.sharedNote = Session::SharedNote{text(), text(), text(), maybe([&] { return core::Date(number()); }),
                                               core::Date(number())};

        const std::string written = s.toJsonText();
        // This assertion is in the test body, so a mismatch ends the test at once. It compares
        // bytes, so the order of keys and the spelling of numbers count as well.
        ASSERT_EQ(written, core::json::dumpCompact(reference::toJson(s)));
        // The files' form: pretty-printed, every object's keys sorted.
        ASSERT_EQ(s.toJsonText(core::json::Layout::prettySorted),
                  core::json::dumpPretty(core::json::sorted(reference::toJson(s))));
        // The written text is decoded both ways, but the result is not compared with s: a NaN or
        // an infinity cannot come back from JSON. If such a text is rejected, both paths have to
        // reject it alike.
        expectSameDecode(written);
        if (HasFailure()) return;
    }
}

TEST(SessionJsonText, DeepNestingInUnknownKeysNeedsNoStack) {
    const std::size_t depth = 200'000;  // far past what recursion survives on a default stack
    // 200,000 opening brackets and as many closing ones. The object form below nests equally deep
    // through {"a": with the number 1 in the middle.
    std::string arrays = std::string(depth, '[') + std::string(depth, ']');
    std::string objects;
    for (std::size_t i = 0; i < depth; ++i) objects += "{\"a\":";
    objects += "1" + std::string(depth, '}');
    for (const std::string* nested : {&arrays, &objects}) {
        // Only the text path runs here. Checking the title shows that the record around the deep
        // value was still decoded, not just that the call returned.
        EXPECT_EQ(Session::fromJsonText(session("\"deep\":" + *nested)).title, QStringLiteral("T"));
        // Dropping the last bracket leaves one level open, so the session's own closing brace
        // arrives too early. The reader must keep track of depth, and of which bracket is due,
        // even in a value it throws away.
        EXPECT_THROW(Session::fromJsonText(session("\"deep\":" + nested->substr(0, nested->size() - 1))),
                     core::json::JsonSyntaxError);
    }
}

// A number too large for a double fails as a decode error, not as a parser's own exception.
TEST(SessionJsonText, NumberOverflowIsADecodeError) {
    // The key is unknown, yet its number still has to be converted or range-checked: skipping over
    // the characters alone would accept 1e400.
    EXPECT_THROW(Session::fromJsonText(session(R"("unknown":1e400)")), core::JsonDecodeError);
    // The largest double is about 1.8e308, so -1e309 overflows on the negative side, this time
    // under a key that the record does use.
    EXPECT_THROW(Session::fromJsonText(session(R"("endedAt":-1e309)")), core::JsonDecodeError);
}
