/*
 * Builds the chat request that asks a language model for meeting notes, and tidies the markdown
 * that comes back. request() starts from the session's segments: transcriptText() reduces them to
 * plain text, and an empty result ends the work there. Otherwise systemMessage() supplies the
 * instructions and userMessage() the material, with prepareTranscript() and notesBlock() bounding
 * its long parts. normalizeMarkdown() stands apart and works on the reply. The functions keep no
 * state between calls beyond constant strings and patterns.
 */
#include "llm/SummaryPrompt.h"

#include "core/Graphemes.h"
#include "core/Regex.h"
#include "core/Text.h"
#include "llm/MeetingContext.h"
#include "sessions/EchoFilter.h"
#include "sessions/TranscriptMerge.h"
#include "sessions/WireTranscript.h"

#include <QStringList>

#include <algorithm>

namespace llm {
namespace {

using core::text::Graphemes;
using core::text::Regex;

// Kept byte for byte: the dashes are U+2013 and U+2014.
constexpr char kSystemPrompt[] =
    R"PROMPT(You produce structured meeting notes from raw transcripts. Your output is a markdown summary that mirrors the conventions of a high-quality meeting-notes tool: terse, scannable, organized by topic.

What to OMIT (this is the hardest part)

A meeting summary is what a human listener should remember a week from now, NOT a transcription of what was said. Aggressively cut:

- Procedural and mechanical content: menu navigation ("press 1 for English"), login/auth flows, system messages, scheduling logistics, "let me share my screen", greeting/closing pleasantries.
- Tangents and brainstorming that didn't reach a conclusion. If two people debated X but didn't decide, omit X — unless the debate revealed a hard constraint or a stakeholder's hard line.
- Restatements. If a fact appears in section A, do not repeat it in section B.
- Generic process descriptions. "The product has a chat interface that lets users type messages" — not summary content.
- Pleasantries, weather, sports, kids, vacations — UNLESS the speaker's life situation is the actual subject (e.g. "moving to Vietnam to focus on family" in an availability discussion).
- Meta about the call ("audio quality was poor", "we covered a lot today").

A bullet earns its place only if it captures one of:
- A decision made
- An action item or commitment ("X will do Y by Z")
- A factual claim (number, date, name, dollar amount, percentage)
- A named entity introduced or discussed (person, company, product, technology) AND something specific about it
- A specific concern, hard requirement, or constraint stated by a participant

If a bullet doesn't satisfy at least one, delete it.

Density (calibrated to meeting substance)

Calibrate to the meeting, not to a fixed cap:

- Procedural / mechanical / very short calls (IVR systems, scheduling pings, single-topic check-ins): 1–2 sections, ~600–900 chars total.
- Standard 30–60 min meetings (1:1s, customer calls, founder updates): 3–5 sections, 3–6 bullets per section, 1000–2200 chars total.
- Substantive 60+ min strategy / multi-topic / fireside / interview-prep sessions: 4–6 sections, up to 7 bullets per section, 2000–3000 chars total. Do NOT under-cover these — substantive meetings warrant dense summaries.

Within a section, prefer 3–5 top-level bullets. Use up to 4 nested children under a parent when the children are all distinct, substantive sub-points. If you find yourself writing more than 7 top-level bullets in a section, the section should probably split.

The cardinal sin is filler, not depth. A long substantive bullet that captures a real decision is better than three bullets that pad a thin point.

Format requirements (strict)

- Use ### for top-level section headers. NEVER use **bold** as a section header. NEVER use # or ##.
- Section headers are concrete topic names ("Pricing discussion", "Q3 hiring plan", "Tevrin introduction for Tomas"). NEVER use generic labels ("Summary", "Action Items", "Key Points", "Team Introductions", "Attendees", "Overview", "Industry Impact Discussion", "Menu Options", "Authentication Process", "Call Outcome").
- Bullets use -. Nested bullets are indented exactly 2 spaces under their parent.
- Bullets are fragments, not sentences. Drop subjects when context is clear. Do NOT end bullets with a period.
  - Wrong: - Revenue growth is accelerating to over 30% in 2025.
  - Right: - Revenue growth accelerating to >30% in 2025
- Use nested bullets to group related facts under a parent topic bullet, but respect the 4-child cap.
- Never use **bold** inline as a label or pseudo-header inside a section. The only structural formatting is ### headers and nested - bullets.
- Inline links are fine when the transcript names a domain or product: [example.com](http://example.com). Use plain text otherwise.
- One fact per bullet. Do NOT combine multiple facts with "and" or parentheticals.

Voice

- NO preamble ("Here is the summary:"). Start directly with the first ### header.
- NO sign-off, NO meta-commentary about the transcript.
- Third person, neutral, factual. No first person, no opinion, no hedging.

Edge case

If the transcript is fragmented, an automated system, or has no substantive human discussion, produce a brief honest summary under a single ### Meeting Summary header. Do not pad.)PROMPT";

// Ends in a line break because notesBlock() appends the notes directly after it.
const QString kNotesHeader = QStringLiteral(
    "The attendee's own rough notes, typed during the meeting (their private scratchpad \u2014 NOT speech, and not "
    "part of the transcript). They mark what the attendee most wants to remember: make sure the summary covers every "
    "point they touch, grounded in what the transcript actually says. Never quote a note as something a participant "
    "said:\n");

// Asks for the same "###" header that normalizeMarkdown() looks for when it cuts off a preamble.
const QString kClosing =
    QStringLiteral("Produce the markdown summary now. Begin with the first ### header \u2014 no other text before it.");

// The first n characters, or the whole text when it is shorter.
QString firstCharacters(const QString& text, qsizetype n) {
    // A null view is taken to mean that nothing had to be cut, so it must not be turned into an
    // empty string.
    const QStringView head = Graphemes::prefix(text, n);
    return head.isNull() ? text : head.toString();
}

// Without (?m) the "$" stands for the end of the whole text, so line breaks further up are kept.
const Regex& trailingWhitespace() {
    static const Regex re(u"\\s+$");
    return re;
}

// Here too "^" is the start of the text only; with (?m) the indentation of every line would go.
const Regex& leadingWhitespace() {
    static const Regex re(u"^\\s+");
    return re;
}

// Any indentation counts, but white space must follow the hyphen: "  - x" is a bullet, "-x" and
// "---" are not.
bool isBullet(QStringView line) {
    static const Regex re(u"^\\s*-\\s+");
    return re.foundIn(line);
}

// Whether `line` ends with the character "." (not one a mark is attached to).
bool endsWithFullStop(QStringView line) { return Graphemes::last(line) == u"."; }

// Whether the last three characters are each ".".
bool endsWithEllipsisDots(QStringView line) {
    if (!line.endsWith(u"...")) return false;
    // Cannot be negative, since the suffix test has already found three characters.
    const qsizetype first = line.size() - 3;
    // A dot followed by another dot carries no mark, so only a character in front could join the
    // first one. The text is cut right after that dot, and a last grapheme of size 1 shows that it
    // stands alone.
    return Graphemes::last(line.first(first + 1)).size() == 1;
}

}  // namespace

const QString& SummaryPrompt::systemPrompt() {
    static const QString prompt = QString::fromUtf8(kSystemPrompt);
    return prompt;
}

// Brings its own blank lines, which is why prepareTranscript() strips white space on both sides of
// the cut. Its length is counted there too, so a new wording shortens or lengthens the tail by
// itself.
const QString& SummaryPrompt::elisionMarker() {
    static const QString marker = QStringLiteral("\n\n[... transcript middle elided ...]\n\n");
    return marker;
}

// Guidance is tested for being empty, not blank, and is added untrimmed.
QString SummaryPrompt::systemMessage(const std::optional<QString>& guidance) {
    if (!guidance || guidance->isEmpty()) return systemPrompt();
    return systemPrompt() + QStringLiteral("\n\n") + *guidance;
}

QString SummaryPrompt::userMessage(const sessions::Session& session, const QString& transcript) {
    // Trimming comes before the cut so that leading blanks do not use up the cap, and so that a
    // title of blanks alone ends up empty and gets the fallback below.
    QString title = firstCharacters(core::text::trimmed(session.title), kTitleCap);
    if (title.isEmpty()) title = QStringLiteral("Voice call");
    const PreparedTranscript prepared = prepareTranscript(transcript);

    QString out;
    // Only an estimate that saves reallocations; the string still grows if the title, context and
    // notes need more than the extra 4096.
    out.reserve(prepared.text.size() + 4096);
    out += QStringLiteral("Meeting title: ") + title + QLatin1Char('\n');
    out += QStringLiteral("Workspace: Quillmere\n");
    // What precedes a block ends in a line break, so the one put before it makes a blank line. A
    // missing block leaves no gap.
    for (const std::optional<QString>& block : {MeetingContext::of(session).promptBlock(), notesBlock(session.notes)})
        if (block) out += QLatin1Char('\n') + *block + QLatin1Char('\n');
    out += QStringLiteral("\nTranscript:\n");
    out += prepared.text;
    out += QStringLiteral("\n\n");
    out += kClosing;
    return out;
}

QString SummaryPrompt::transcriptText(const std::vector<sessions::Session::Segment>& segments) {
    using sessions::EchoFilter;
    using sessions::TranscriptMerge;
    // A line without words would only send its speaker's label.
    std::vector<sessions::Session::Segment> spoken = EchoFilter::withoutEchoes(segments);
    // Works on the local list, so the caller's segments stay as they are. It has to run before
    // merging, while each blank line is still a segment of its own.
    std::erase_if(spoken, [](const sessions::Session::Segment& s) { return core::text::isBlank(s.text); });
    return core::text::trimmed(sessions::wireTranscript(TranscriptMerge::merged(spoken)));
}

std::optional<ChatCompletionRequest>
SummaryPrompt::request(const sessions::Session& session, const std::optional<QString>& guidance, const QString& model) {
    // Built before anything else because its emptiness decides whether there is a request at all.
    const QString transcript = transcriptText(session.segments.toVector());
    if (transcript.isEmpty()) return std::nullopt;
    // Designated initialisers must follow the order in which the members are declared.
    return ChatCompletionRequest{
        .model = model,
        .messages = {{QStringLiteral("system"), systemMessage(guidance)},
                     {QStringLiteral("user"), userMessage(session, transcript)}},
        .stream = false,
        .maxCompletionTokens = 4096,
        .temperature = 0.3,
        .topP = 0.95,
        .topK = 20,
        .presencePenalty = 0.0,
        .chatTemplateKwargs = {.enableThinking = false},
    };
}

SummaryPrompt::PreparedTranscript SummaryPrompt::prepareTranscript(const QString& text) {
    const QString trimmed = core::text::trimmed(text);
    const qsizetype total = Graphemes::count(trimmed);
    // A transcript of exactly the cap is still sent whole.
    if (total <= kTranscriptCap) return {trimmed, false};

    const QString head = trailingWhitespace().removingMatches(Graphemes::prefix(trimmed, kTranscriptHead).toString());
    // Uses the head as it is after stripping, so white space lost there is given to the tail. With
    // a full head of 210000 and the marker's 38, the tail gets 350000 - 210000 - 38 = 139962
    // characters. The lower bound of 0 matters only if the constants are changed so that head and
    // marker exceed the cap.
    const qsizetype tailLength =
        std::max<qsizetype>(0, kTranscriptCap - Graphemes::count(head) - Graphemes::count(elisionMarker()));
    // Turns a count of graphemes into a UTF-16 offset, which is what mid() needs. For 400000
    // characters and a full head, the tail starts after the first 260038.
    const qsizetype tailStart = Graphemes::prefix(trimmed, total - tailLength).size();
    const QString tail = leadingWhitespace().removingMatches(trimmed.mid(tailStart));
    return {head + elisionMarker() + tail, true};
}

std::optional<QString> SummaryPrompt::notesBlock(const std::optional<QString>& notes) {
    if (!notes) return std::nullopt;
    const QString trimmed = core::text::trimmed(*notes);
    if (trimmed.isEmpty()) return std::nullopt;
    // The cap applies to the notes alone; the header comes on top of it.
    return kNotesHeader + firstCharacters(trimmed, kNotesCap);
}

QString SummaryPrompt::normalizeMarkdown(const QString& reply) {
    // Matches exactly three hashes at the start of a line: in "#### x" the fourth hash stands
    // where white space is required.
    static const Regex firstHeading(u"(?m)^###\\s+");
    QString text = core::text::trimmed(reply);
    const qsizetype heading = firstHeading.indexIn(text);
    // At 0 there is no preamble, and at -1 no heading was found; in both cases the whole reply is
    // kept.
    if (heading > 0) text = text.mid(heading);

    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString& line : lines) {
        // A stripped copy for the tests, so that a "\r" or blanks after the full stop do not hide
        // it. Lines that fail the tests keep their trailing white space.
        const QString stripped = trailingWhitespace().removingMatches(line);
        // "- Revenue up 30%. " becomes "- Revenue up 30%", while "- and so on..." and the plain
        // line "Done." stay unchanged. Dropping one UTF-16 unit is enough because the full stop is
        // known to stand alone.
        if (isBullet(stripped) && endsWithFullStop(stripped) && !endsWithEllipsisDots(stripped))
            line = stripped.first(stripped.size() - 1);
    }
    // Trimmed again because a last bullet of just "- ." has become "- ".
    return core::text::trimmed(lines.join(QLatin1Char('\n')));
}

}  // namespace llm
