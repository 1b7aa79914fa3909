#pragma once
// The chat pipeline's own failures (chat over meetings), each with the
// sentence the user sees.
#include "core/DescribedError.h"

namespace llm {

class ChatError : public core::DescribedError {
public:
    enum class Kind { emptyQuestion, noHistory, emptyAnswer };
    explicit ChatError(Kind kind);
    Kind kind() const { return kind_; }
    static QString sentence(Kind kind);

private:
    Kind kind_;
};

}  // namespace llm
