#include "markdown/InternedText.h"

#include <atomic>

namespace markdown {
namespace {

// A list that only grows, one node per text, never freed.
struct InternedTextNode {
    QString text;
    const InternedTextNode* next;
};

std::atomic<const InternedTextNode*> internedTexts{nullptr};

}  // namespace

const QString* internedText(const QString& text) {
    const InternedTextNode* seen = internedTexts.load(std::memory_order_acquire);
    for (const InternedTextNode* n = seen; n; n = n->next)
        if (n->text == text) return &n->text;
    auto* fresh = new InternedTextNode{QString(text.constData(), text.size()), seen};
    while (!internedTexts.compare_exchange_weak(fresh->next, fresh, std::memory_order_acq_rel,
                                                std::memory_order_acquire)) {
        // Others added texts meanwhile; this one may be among them.
        for (const InternedTextNode* n = fresh->next; n != seen; n = n->next)
            if (n->text == text) {
                delete fresh;
                return &n->text;
            }
        seen = fresh->next;
    }
    return &fresh->text;
}

}  // namespace markdown
