#pragma once
// A part of the chat transcript that can stand at an estimated height until it
// comes near the screen: its heightForWidth is the estimate until it is built.
namespace ui::chat {

class ChatDeferredPart {
public:
    virtual ~ChatDeferredPart() = default;
    virtual bool isBuilt() const = 0;
    // Builds what it shows; heightForWidth then gives its real height.
    virtual void build() = 0;

protected:
    ChatDeferredPart() = default;
    ChatDeferredPart(const ChatDeferredPart&) = default;
    ChatDeferredPart& operator=(const ChatDeferredPart&) = default;
};

}  // namespace ui::chat
