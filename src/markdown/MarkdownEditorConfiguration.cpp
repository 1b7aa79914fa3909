/*
 * Supplies the parts of the configuration that need code: lookup of heading values by level, the
 * shared default instance of the style and policy records, and an index of the extensions by
 * identifier. The defaults themselves are the member initialisers in the header, so changing one
 * there changes the shared instance too.
 */
#include "markdown/MarkdownEditorConfiguration.h"

#include <algorithm>

namespace markdown {

namespace {

// The entry at `level` (1-based), clamped into the list.
double headingEntryAt(const std::vector<double>& values, int level, double whenEmpty) {
    // Must come first: with no entries the upper bound below would be 0, under the lower bound 1,
    // which std::clamp does not allow.
    if (values.empty()) return whenEmpty;
    // With the six default multipliers, level 3 reads index 2 (1.17), level 0 is raised to 1 (2.0)
    // and level 9 is lowered to 6 (0.67).
    const std::size_t index = std::size_t(std::clamp(level, 1, int(values.size())) - 1);
    return values[index];
}

}  // namespace

double HeadingStyle::fontMultiplierFor(int level) const { return headingEntryAt(fontMultipliers, level, 1.0); }
double HeadingStyle::topSpacingEmFor(int level) const { return headingEntryAt(topSpacingEm, level, 0.0); }

// Each use defines one static accessor whose local static is built on the first call, so no
// default depends on the initialisation order of globals.
#define QUILLMERE_DEFAULT_RECORD(Type, function)                                                                       \
    const Type& Type::function() {                                                                                     \
        static const Type value;                                                                                       \
        return value;                                                                                                  \
    }
QUILLMERE_DEFAULT_RECORD(MarkerStyle, defaultStyle)
QUILLMERE_DEFAULT_RECORD(CodeBlockStyle, defaultStyle)
QUILLMERE_DEFAULT_RECORD(InlineCodeStyle, defaultStyle)
QUILLMERE_DEFAULT_RECORD(ListStyle, defaultStyle)
QUILLMERE_DEFAULT_RECORD(TaskCheckboxStyle, defaultStyle)
QUILLMERE_DEFAULT_RECORD(HeadingStyle, defaultStyle)
QUILLMERE_DEFAULT_RECORD(ImageEmbedStyle, defaultStyle)
QUILLMERE_DEFAULT_RECORD(BlockLatexStyle, defaultStyle)
QUILLMERE_DEFAULT_RECORD(InlineLatexStyle, defaultStyle)
QUILLMERE_DEFAULT_RECORD(BlockquoteStyle, defaultStyle)
QUILLMERE_DEFAULT_RECORD(LinkStyle, defaultStyle)
QUILLMERE_DEFAULT_RECORD(ParagraphStyle, defaultStyle)
QUILLMERE_DEFAULT_RECORD(OverscrollPolicy, defaultPolicy)
QUILLMERE_DEFAULT_RECORD(DragSelectionPolicy, defaultPolicy)
QUILLMERE_DEFAULT_RECORD(SpellCheckingPolicy, defaultPolicy)
QUILLMERE_DEFAULT_RECORD(MarkdownEditorConfiguration, defaultConfiguration)
#undef QUILLMERE_DEFAULT_RECORD

QHash<QString, std::shared_ptr<const MarkdownExtension>> MarkdownEditorConfiguration::extensionsByID() const {
    QHash<QString, std::shared_ptr<const MarkdownExtension>> out;
    // The list's size is an upper bound, as null entries and repeated identifiers add nothing.
    out.reserve(qsizetype(extensions.size()));
    for (const auto& extension : extensions)
        if (extension) out.insert(extension->id(), extension);  // a later one replaces an earlier
    return out;
}

}  // namespace markdown
