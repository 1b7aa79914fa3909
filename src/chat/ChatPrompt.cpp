/*
 * Builds the text of the chat's model requests and cuts transcripts and earlier turns to size. The
 * three system prompts are constants, decoded on first use; the user prompts are joined from the
 * catalogue text, the question and, for the answer, the transcript blocks. Transcripts go through
 * fit, which shares out a budget and calls elide for those over their share, and its blocks are
 * then what answerUserPrompt prints. Sizes are measured in user-perceived characters, while cuts
 * are made at UTF-16 offsets, so offsetAfterCharacters translates between the two. No state is
 * kept between calls apart from the cached constant strings.
 */
#include "chat/ChatPrompt.h"

#include "chat/ChatQuery.h"
#include "core/Graphemes.h"
#include "core/Text.h"

#include <algorithm>
#include <numeric>

namespace chat {

namespace {

// The citation form depends on answerUserPrompt: the number in "> [3] Ada:" is the one printed in
// the catalogue and in the header of each transcript block. Changing the bracketed number there
// means changing this text too.
const char* const kAnswerSystemPrompt =
    R"PROMPT(You answer questions about the user's own recorded meetings, using only the material you are given.

Grounding (this is the part that matters)

- Answer ONLY from the catalogue and transcripts provided. You have no other knowledge of this user's meetings.
- Support factual claims with SHORT verbatim quotes from a transcript. Put each quote on its own markdown blockquote line, in exactly this form:
  > [3] Ada: "the exact words from the transcript"
  where 3 is the meeting's catalogue number and Ada is the speaker label as it appears in that transcript.
- Never invent a quote, a speaker, a number or a date. Never quote a summary as if it were speech — a summary is our own earlier description of the meeting, not something anyone said.
- If the material does not answer the question, say so plainly in one sentence and stop. Do not speculate, and do not pad the answer with what you do have unless it is directly relevant.
- If the answer is only supported by a summary and not by a transcript you were given, say which meeting it came from and that you are going on the summary.

Voice

- Answer first, in one or two sentences, then the supporting quotes.
- Terse and factual. No preamble, no sign-off, no "based on the transcripts".
- Refer to meetings the way a person would — "your Tuesday pricing sync" — and put the catalogue number in the citation, not in the prose.)PROMPT";

// The reply has two independent parts, the list and the flag. An empty list with the flag true
// asks for the most recent meetings to be read instead, the case that answerUserPrompt words for
// the model when readWholesale is set.
const char* const kSelectionSystemPrompt =
    R"PROMPT(You are choosing which of a user's recorded meetings must be read in full to answer their question. You are NOT answering the question yet.

You will be given a numbered catalogue of the user's meetings. Each entry has a date, duration, title, attendees, and — where one exists — the meeting's summary.

Reply with STRICT JSON and nothing else:

{"sessions": [3, 7], "needs_transcripts": true}

Rules:
- Use only the numbers in square brackets from the catalogue. Never invent one.
- `needs_transcripts` answers a DIFFERENT question from `sessions`: does answering this require reading what was said at all? Set it true whenever the question is about what was said, decided, agreed or promised — even when you cannot tell which meeting, and even when you therefore return no numbers. Set it false only when the catalogue itself answers the question ("how many meetings did I have last week", "when did I last meet Ada"). Getting this wrong is expensive in both directions: a false on a content question ends the search, and a true on a counting question buys a pile of transcript nobody needed.
- Choose the FEWEST meetings that could contain the answer. Two well-chosen meetings beat six hopeful ones.
- Choose at most 6.
- Order matters: put the most likely to contain the answer first.
- There are exactly three shapes of reply, and the empty one means two different things depending on the flag:
  1. The catalogue answers the question ("how many meetings did I have last week", "when did I last meet Ada") → {"sessions": [], "needs_transcripts": false}.
  2. The question is about what was said AND the catalogue tells you which meetings — a mention, a summary, a title, a date — → list them, with "needs_transcripts": true.
  3. The question is about what was said and the catalogue gives you NOTHING to place it by → {"sessions": [], "needs_transcripts": true}. Do NOT pick a meeting to avoid an empty list: an arbitrary number sends one arbitrary transcript, while no numbers with the flag true has the most recent meetings read in full instead. Admitting you cannot tell is the more useful answer.
- A meeting marked (no transcript) has nothing to read. Do not select it.
- No prose, no code fences, no explanation. JSON only.)PROMPT";

// The "already-tried list" of the rules is the line that keywordUserPrompt writes after "Already
// searched for and not found:", so the two texts have to keep naming the same thing.
const char* const kKeywordSystemPrompt =
    R"PROMPT(You turn a question about someone's recorded meetings into keywords for a plain substring search over the transcripts of those meetings.

The question's own words have already been searched for and found NOTHING, so repeating them is useless. What is needed is the words people would actually have SAID OUT LOUD in a meeting about this subject.

Reply with STRICT JSON and nothing else:

{"keywords": ["salary", "equity", "bonus"]}

Rules:
- Three to eight single lowercase words. No phrases — a phrase has to survive speech-to-text word for word, and the individual words are what will be there.
- Spoken vocabulary, not formal synonyms: for "compensation" give "salary", "equity", "raise", "bonus" — not "remuneration".
- Include the obvious concrete nouns and names a conversation on the subject would use.
- Never repeat a word from the already-tried list.
- No prose, no code fences, no explanation. JSON only.)PROMPT";

// The UTF-16 offset after the first n characters (the text's size when it has
// fewer). Below U+0300 only CR LF joins a cluster, so plain text is walked
// without a break iterator; from the first character that may join, the rest is.
qsizetype offsetAfterCharacters(QStringView text, qsizetype n) {
    qsizetype i = 0;
    const qsizetype size = text.size();
    while (n > 0 && i < size) {
        const char16_t c = text[i].unicode();
        // The next unit is checked as well because it may be a mark that joins this character. For
        // "e" followed by U+0301 the walk must hand over while still standing on the "e"; counting
        // it first would let the cut fall between letter and accent.
        if (c >= 0x300 || (i + 1 < size && text[i + 1].unicode() >= 0x300)) {
            const QStringView rest = core::text::Graphemes::prefix(text.mid(i), n);
            // A null prefix is taken to mean that fewer than n characters remain, so the offset
            // becomes the end of the text. Otherwise the prefix was measured from i, which has to
            // be added back.
            return rest.isNull() ? size : i + rest.size();
        }
        i += (c == u'\r' && i + 1 < size && text[i + 1] == u'\n') ? 2 : 1;
        --n;
    }
    return i;
}

// The first n characters (all of them when the text has fewer).
QString promptPrefix(const QString& text, qsizetype n) {
    if (n < 1) return {};
    return text.left(offsetAfterCharacters(text, n));
}

// The last n characters of a text of `length` characters.
QString promptSuffix(const QString& text, qsizetype length, qsizetype n) {
    if (n < 1) return {};
    if (n >= length) return text;
    // Dropping the first length - n characters leaves the last n: with 10 characters and n = 4,
    // the cut falls after the sixth. This holds only if the caller's length is the real character
    // count of this same text.
    return text.mid(offsetAfterCharacters(text, length - n));
}

}  // namespace

QString ChatTurn::rawValue(Role role) {
    return role == Role::user ? QStringLiteral("user") : QStringLiteral("assistant");
}

// The line breaks belong to the marker because elide trims the head and the tail it puts around
// it; without them the marker would run into the speech on both sides.
const QString& ChatPrompt::elisionMarker() {
    static const QString marker = QStringLiteral("\n\n[... transcript middle elided ...]\n\n");
    return marker;
}

// Decoded from UTF-8 on the first call, since the prompt holds dashes outside ASCII. The static
// local is initialised once even with several threads, and the returned reference stays valid
// until the program exits. The two getters below work the same way.
const QString& ChatPrompt::answerSystemPrompt() {
    static const QString prompt = QString::fromUtf8(kAnswerSystemPrompt);
    return prompt;
}

const QString& ChatPrompt::selectionSystemPrompt() {
    static const QString prompt = QString::fromUtf8(kSelectionSystemPrompt);
    return prompt;
}

const QString& ChatPrompt::keywordSystemPrompt() {
    static const QString prompt = QString::fromUtf8(kKeywordSystemPrompt);
    return prompt;
}

// Each tried word is quoted and separated by a comma, so "pay" and "raise" are sent as "pay",
// "raise". An empty list is sent as (nothing), which keeps the sentence complete.
QString ChatPrompt::keywordUserPrompt(const QString& question, const QStringList& avoiding) {
    QString avoided = QStringLiteral("(nothing)");
    if (!avoiding.isEmpty()) {
        QStringList quoted;
        quoted.reserve(avoiding.size());
        for (const QString& term : avoiding) quoted.append(u'"' + term + u'"');
        avoided = quoted.join(QStringLiteral(", "));
    }
    return QStringLiteral("The user asks: ") + core::text::trimmed(question) +
           QStringLiteral("\n\nAlready searched for and not found: ") + avoided +
           QStringLiteral("\n\nReply with the JSON object now.");
}

QString ChatPrompt::selectionUserPrompt(const ChatCorpus& corpus, const QString& question) {
    return corpus.text + QStringLiteral("\n\nThe user asks: ") + core::text::trimmed(question) +
           QStringLiteral("\n\nReply with the JSON object now.");
}

// The parts are joined with a single line feed, and those after the catalogue begin with one of
// their own, which puts a blank line between sections. The order is catalogue, a note on how the
// transcripts were chosen or that there are none, the transcripts, then the question.
QString ChatPrompt::answerUserPrompt(const ChatCorpus& corpus, const std::vector<TranscriptBlock>& transcripts,
                                     const QString& question, bool readWholesale) {
    QStringList parts;
    parts.append(corpus.text);
    // The emptiness test keeps this note and the next one apart: a wholesale read that yielded no
    // transcript gets the "No transcripts" text instead of a claim that 0 meetings follow.
    if (readWholesale && !transcripts.empty()) {
        const auto n = transcripts.size();
        parts.append(
            QStringLiteral("\nNothing in the question matched any transcript, so no meeting could be picked for "
                           "relevance. The ") +
            QString::number(n) + QStringLiteral(" most recent ") +
            (n == 1 ? QStringLiteral("meeting is") : QStringLiteral("meetings are")) +
            QStringLiteral(" included in full below instead. They are here to be READ, not because they are known to "
                           "be about the question: if the answer is not in them, say that plainly and do not stretch "
                           "what is here to fit."));
    }
    if (transcripts.empty()) {
        parts.append(QString::fromUtf8("\nNo transcripts were pulled for this question — answer from the catalogue "
                                       "above, and say so if it is not enough."));
    }
    for (const TranscriptBlock& block : transcripts) {
        // Gives a header such as "--- Transcript of meeting [3]: Pricing sync ---", whose number
        // the model is told to repeat in its citations.
        QString part = QStringLiteral("\n--- Transcript of meeting [") + QString::number(block.index) +
                       QStringLiteral("]: ") + block.title;
        // Tells the model about the cut, so that a missing passage is not read as proof that
        // something was never said.
        if (block.truncated)
            part += QStringLiteral(" (the middle of this transcript was cut to fit; passages may be missing)");
        part += QStringLiteral(" ---\n") + block.text;
        parts.append(part);
    }
    parts.append(QStringLiteral("\nThe user asks: ") + core::text::trimmed(question) +
                 QStringLiteral("\n\nAnswer now."));
    return parts.join(u'\n');
}

// Going from the shortest to the longest lets a short transcript pass its unused share on. With a
// budget of 120000 and lengths 10000, 50000 and 90000, the first share is 40000 and 10000 is used;
// the next is 55000 and 50000 is used; the last gets the remaining 60000 and is cut.
std::vector<ChatPrompt::TranscriptBlock> ChatPrompt::fit(const std::vector<TranscriptInput>& inputs, qsizetype budget) {
    std::vector<TranscriptBlock> out;
    if (inputs.empty()) return out;
    std::vector<qsizetype> lengths;
    lengths.reserve(inputs.size());
    for (const TranscriptInput& input : inputs) lengths.push_back(ChatQuery::length(input.text));
    // Sorting positions rather than the inputs lets allowances be worked out by length while the
    // blocks come out in input order. The stable sort keeps texts of equal length in that order
    // too.
    std::vector<std::size_t> order(inputs.size());
    std::iota(order.begin(), order.end(), std::size_t(0));
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return lengths[a] < lengths[b]; });

    std::vector<qsizetype> allowance(inputs.size(), 0);
    qsizetype remaining = budget;
    qsizetype n = qsizetype(inputs.size());
    for (const std::size_t i : order) {
        const qsizetype share = remaining / std::max<qsizetype>(n, 1);
        // The floor wins over the budget: 30 long transcripts sharing 240000 would get 8000 each
        // at first but are given 12000, 360000 in total. The clamp below then holds the remainder
        // at 0 instead of letting it go negative.
        const qsizetype cap = std::max(share, kMinTranscriptAllowance);
        allowance[i] = std::min(cap, lengths[i]);
        remaining = std::max<qsizetype>(remaining - allowance[i], 0);
        --n;
    }

    out.reserve(inputs.size());
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const QString text = core::text::trimmed(inputs[i].text);
        TranscriptBlock block{inputs[i].index, inputs[i].title, text, false};
        // The allowance came from the untrimmed length, so a text granted its full length is not
        // cut here. One that was over its share only because of surrounding white space also
        // escapes the cut and the flag.
        if (ChatQuery::length(text) > allowance[i]) {
            block.text = elide(text, allowance[i]);
            block.truncated = true;
        }
        out.push_back(std::move(block));
    }
    return out;
}

// Expects a text longer than the limit, which fit checks first; the head and tail of a shorter one
// would overlap.
QString ChatPrompt::elide(const QString& text, qsizetype limit) {
    const QString& marker = elisionMarker();
    const qsizetype markerLength = ChatQuery::length(marker);
    // Below this size the marker would use up too much of the room, so the start alone is kept. A
    // limit of zero or less gives an empty text.
    if (limit <= markerLength + 200) return promptPrefix(text, limit);
    const qsizetype room = limit - markerLength;
    const QString head = core::text::trimmed(promptPrefix(text, qsizetype(double(room) * 0.6)));
    // Measured after the head was trimmed, so what trimming removed goes to the tail. A limit of
    // 1038 leaves 1000 beside the marker: the head takes 600, and if trimming brings it to 597 the
    // tail may take 403. The tail's own trimming is not made up for, so the result can be shorter
    // than the limit.
    const qsizetype tailLength = room - ChatQuery::length(head);
    const QString tail = core::text::trimmed(promptSuffix(text, ChatQuery::length(text), tailLength));
    return head + marker + tail;
}

// Walks back from the newest turn and reverses at the end to restore the order of the
// conversation. A turn limit of zero or less keeps nothing, not even the newest turn.
std::vector<ChatTurn> ChatPrompt::trimHistory(const std::vector<ChatTurn>& turns, int turnLimit, qsizetype charLimit) {
    std::vector<ChatTurn> kept;
    const std::size_t take = std::min(turns.size(), std::size_t(std::max(turnLimit, 0)));
    qsizetype total = 0;
    for (std::size_t k = 0; k < take; ++k) {
        const ChatTurn& turn = turns[turns.size() - 1 - k];
        const qsizetype length = ChatQuery::length(turn.text);
        // Stops at the first turn that does not fit instead of skipping it, so the kept turns are
        // an unbroken end of the conversation. With a limit of 12000 and lengths 5000, 6000, 2000
        // and 500 from the newest back, two are kept, although the fourth would still fit.
        if (!kept.empty() && total + length > charLimit) break;
        total += length;
        kept.push_back(turn);
    }
    std::reverse(kept.begin(), kept.end());
    return kept;
}

}  // namespace chat
