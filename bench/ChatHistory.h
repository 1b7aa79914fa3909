/*
 * Builds chat conversations of fixed size and hands them to a store, so that a benchmark can work
 * on a full history. fillChatHistory makes each one through fullConversation, which fills it from
 * fullExchange, and saves it before making the next. The loops over conversations and exchanges
 * take their bounds from FileChatConversationStore, so the history follows those limits.
 * Questions, answers and dates depend only on the indexes, but the ids are new on every call.
 */
#pragma once
// A full chat history as "chat.json" holds it at its bounds: 20 conversations
// of 40 answered exchanges, each answer 2,000 characters with 5 citations and
// 6 meetings read.
#include "chat/ChatConversationStore.h"
#include "chat/FileChatConversationStore.h"

#include <vector>

namespace chatbench {

inline chat::ChatExchange fullExchange(int conversation, int n) {
    chat::ChatExchange e;
    e.question = QStringLiteral("What did we decide about the pricing page in meeting %1, question %2?")
                     .arg(conversation)
                     .arg(n);
    QString answer;
    // The sentence has 69 characters, so 26 copies make 1,794 and a 27th would pass 1,800. The
    // five quote lines of 34 characters then bring the answer to 1,964.
    const QString sentence = QStringLiteral("The team agreed to ship the new pricing page on Friday after review. ");
    while (answer.size() + sentence.size() <= 1800) answer += sentence;
    for (int c = 1; c <= 5; ++c) {
        const QString line = QStringLiteral("\n> [%1] Ada: \"we ship it on Friday\"").arg(c);
        answer += line;
        e.citations.push_back(chat::ChatCitation{c, QStringLiteral("SESSION-%1").arg(c),
                                                 QStringLiteral("Pricing sync %1").arg(c), QStringLiteral("Ada"),
                                                 QStringLiteral("we ship it on Friday"), std::int64_t(c)});
    }
    // Adds the last 36 spaces. leftJustified does not cut here, so longer text above would push
    // the answer past 2,000.
    answer = answer.leftJustified(2000, u' ');
    e.answer = answer;
    for (int m = 1; m <= 6; ++m) {
        chat::ChatCorpus::Entry entry;
        entry.index = m;
        entry.sessionID = QStringLiteral("3F2504E0-4F89-11D3-9A0C-0305E82C33%1").arg(m, 2, 10, QLatin1Char('0'));
        entry.title = QStringLiteral("Pricing sync %1").arg(m);
        entry.startedAt = core::Date(700000000.5 + m * 86400);
        entry.attendees = {QStringLiteral("ada@example.com"), QStringLiteral("ben@example.com")};
        entry.hasSummary = true;
        entry.summaryIncluded = true;
        entry.hasTranscript = true;
        e.consulted.push_back(entry);
    }
    return e;
}

inline chat::StoredConversation fullConversation(int conversation, core::Date updatedAt) {
    chat::StoredConversation c;
    c.id = QUuid::createUuid();
    c.updatedAt = updatedAt;
    for (int n = 0; n < int(chat::FileChatConversationStore::kExchangeLimit); ++n)
        c.exchanges.push_back(fullExchange(conversation, n));
    // The title is taken from the exchanges, so this must follow the loop.
    c.title = chat::StoredConversation::titleFrom(c.exchanges);
    return c;
}

// Fills `store` to its bounds; the conversations in date order, oldest first.
inline std::vector<chat::StoredConversation> fillChatHistory(chat::ChatConversationStore& store) {
    std::vector<chat::StoredConversation> all;
    for (int i = 0; i < int(chat::FileChatConversationStore::kConversationLimit); ++i) {
        all.push_back(fullConversation(i, core::Date(800000000.5 + i)));
        store.save(all.back());
    }
    return all;
}

}  // namespace chatbench
