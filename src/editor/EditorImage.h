#pragma once
// A picture the stylers place in the text (a formula, a linked picture, a
// table): carried in a format's `latexImage` property as a shared handle and
// drawn by the decoration painter at whatever scale the device has.
#include <QMetaType>
#include <QPainter>
#include <QRectF>
#include <QSizeF>
#include <QVariant>

#include <memory>

namespace editor {

class EditorImage {
public:
    virtual ~EditorImage() = default;
    // The natural size, in pixels of the text.
    virtual QSizeF size() const = 0;
    virtual void paint(QPainter& painter, const QRectF& target) const = 0;
};

using EditorImageHandle = std::shared_ptr<const EditorImage>;

// The handle in a format property; null when the value is anything else.
inline EditorImageHandle editorImageFrom(const QVariant& value) {
    return value.metaType() == QMetaType::fromType<EditorImageHandle>() ? value.value<EditorImageHandle>() : nullptr;
}

}  // namespace editor
