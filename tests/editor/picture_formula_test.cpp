// Pictures and formulas in place of their source: embed content and its
// text form, the bounded picture cache, the picture and formula stylers with
// test-only providers and a renderer that draws a box of the asked size.
#include "editor/LatexStyler.h"
#include "editor/PictureStyler.h"
#include "markdown/ExtensionRegistry.h"
#include "markdown/ImageEmbedReference.h"
#include "markdown/MarkdownAttributes.h"
#include "markdown/MarkdownTokenizer.h"

#include <gtest/gtest.h>

namespace {

using editor::StyledRun;
using editor::StyledRuns;
using editor::StylingContext;
using markdown::ImageEmbedReference;
using markdown::TextRange;
namespace attrs = markdown::attributes;

// Pictures by name, each of a given size; counts the questions.
class SizedPictures final : public markdown::EmbeddedImageProvider {
public:
    // The count goes up before the lookup, so a request for an unknown name is counted too.
    // Unknown names give a null QImage, which is how a missing picture is reported. The method is
    // const, so the counter and the last request have to be mutable.
    QImage image(const markdown::EmbeddedImageRequest& request) const override {
        ++asked;
        lastRequest = request;
        const auto it = sizes.find(request.name);
        if (it == sizes.end()) return {};
        QImage image(it->second, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::blue);
        return image;
    }
    // Raising generation makes the provider report a different fingerprint, which is how a test
    // says that pictures fetched earlier are out of date.
    std::size_t fingerprint() const override { return generation; }

    std::map<QString, QSize> sizes;
    std::size_t generation = 1;
    mutable int asked = 0;
    mutable markdown::EmbeddedImageRequest lastRequest;
};

// A box of the asked size; remembers what it was asked.
class BoxFormulas final : public markdown::LatexRenderer {
public:
    // The box is 200 by 40 with an offset of -10 whatever the formula or font size, so expected
    // bounds can be written as constants. What varies is recorded in asked, and tests read the
    // font size and colours from there.
    std::optional<markdown::LatexRenderResult> render(const QString& latex, double fontSize,
                                                      const markdown::MarkdownEditorTheme& theme) const override {
        asked.push_back({latex, fontSize, theme.latexLightModeText.light, theme.latexDarkModeText.dark});
        QImage image(QSize(200, 40), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::black);
        return markdown::LatexRenderResult{image, QSizeF(200, 40), -10};
    }
    struct Ask {
        QString latex;
        double size;
        QColor light, dark;
    };
    mutable std::vector<Ask> asked;
};

struct TokenPass {
    // The note is moved into text first, so the parser must read text and not the parameter.
    // Tokens are made once here; a test that changes text afterwards would be left with tokens for
    // the old note.
    explicit TokenPass(QString note, markdown::MarkdownEditorConfiguration c =
                                         markdown::MarkdownEditorConfiguration::defaultConfiguration())
        : text(std::move(note)),
          config(std::move(c)) {
        font = QFont(QStringLiteral("DejaVu Sans"));
        // Expected formula sizes are multiples of this 16, such as 16 * 1.5 = 24 for a level 2
        // heading.
        font.setPixelSize(16);
        tokens = markdown::MarkdownTokenizer::parseTokensViaAST(text, *markdown::ExtensionRegistry::make({}));
    }
    // Builds a new context from the present members, so tests set caret, column and config before
    // calling it.
    StylingContext context() const {
        StylingContext ctx{text, config, font, caret, core::theme::Appearance::light};
        ctx.tokens = tokens;
        ctx.textColumnWidth = column;
        return ctx;
    }
    QString text;
    markdown::MarkdownEditorConfiguration config;
    QFont font;
    markdown::MarkdownTokens tokens;
    // No text position is negative, so -1 keeps the caret out of every span and the source counts
    // as inactive.
    qsizetype caret = -1;
    double column = 600;
};

// Pictures and formulas are both marked with the latexImage property, so this one helper serves
// both stylers. It gives the bounds of the first such run; nullopt means that nothing is drawn in
// place of the source.
std::optional<QRectF> shownBounds(const StyledRuns& runs) {
    for (const StyledRun& r : runs)
        if (r.format.hasProperty(attrs::latexImage)) return r.format.property(attrs::latexBounds).toRectF();
    return std::nullopt;
}

TEST(ImageEmbedReference, ContentAndTextForm) {
    // parse takes the whole embed with its brackets, while fromContent takes only what stands
    // between them. A name that is empty or blank is refused even when a width follows it.
    EXPECT_FALSE(ImageEmbedReference::parse(QStringLiteral("![[]]")));
    EXPECT_FALSE(ImageEmbedReference::parse(QStringLiteral("![[ |300]]")));
    EXPECT_FALSE(ImageEmbedReference::parse(QStringLiteral("[[a]]")));
    // The blank part is skipped, and "b" is neither a width nor an id, so it is dropped without
    // making the embed invalid.
    const auto blanks = ImageEmbedReference::parse(QStringLiteral("![[a| |b]]"));
    ASSERT_TRUE(blanks);
    EXPECT_EQ(blanks->name, QStringLiteral("a"));
    EXPECT_FALSE(blanks->nodeID);
    EXPECT_FALSE(blanks->requestedWidth);

    struct Case {
        QString content;
        std::optional<double> width;
        QString written;
    };
    // Zero, negative, infinite and overflowing widths (1e400 does not fit a double) lose the width
    // but keep the embed. Valid widths are written back in their shortest plain form, so 300.0
    // becomes 300 and 1e3 becomes 1000.
    for (const Case& c : std::vector<Case>{{QStringLiteral("a|0"), std::nullopt, QStringLiteral("![[a]]")},
                                           {QStringLiteral("a|-5"), std::nullopt, QStringLiteral("![[a]]")},
                                           {QStringLiteral("a|12.5"), 12.5, QStringLiteral("![[a|12.5]]")},
                                           {QStringLiteral("a|300.0"), 300, QStringLiteral("![[a|300]]")},
                                           {QStringLiteral("a|1e3"), 1000, QStringLiteral("![[a|1000]]")},
                                           {QStringLiteral("a|1e400"), std::nullopt, QStringLiteral("![[a]]")},
                                           {QStringLiteral("a|inf"), std::nullopt, QStringLiteral("![[a]]")},
                                           {QStringLiteral("a|0.1"), 0.1, QStringLiteral("![[a|0.1]]")}}) {
        const auto ref = ImageEmbedReference::fromContent(c.content);
        ASSERT_TRUE(ref) << c.content.toStdString();
        EXPECT_EQ(ref->requestedWidth, c.width) << c.content.toStdString();
        EXPECT_EQ(ref->markdown(), c.written) << c.content.toStdString();
    }

    const QString lower = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");
    const QString other = QStringLiteral("7c9e6679-7425-40de-944b-e07fc1f90ae7");
    // With two ids the first one wins. Writing also normalises: the id is put in upper case and
    // placed before the width, although the input had the width first.
    const auto ids = ImageEmbedReference::fromContent(QStringLiteral("pic|300|") + lower + u'|' + other);
    ASSERT_TRUE(ids);
    EXPECT_EQ(ids->markdown(), QStringLiteral("![[pic|") + lower.toUpper() + QStringLiteral("|300]]"));
    EXPECT_EQ(ids->providerRequest().id, lower.toUpper());
    // When an id is present it alone is the cache key, without the name or the width.
    EXPECT_EQ(ids->cacheKey(), lower.toUpper());

    // The empty embed and the one broken by a newline are not valid embeds, so they stay in the
    // text untouched while the two valid ones are replaced.
    const QString text = QStringLiteral("A ![[]] B ![[x|40]] C ![[y]]\n![[split\n]]");
    EXPECT_EQ(ImageEmbedReference::replacingEmbeds(text, [](const ImageEmbedReference& r) { return r.name; }),
              QStringLiteral("A ![[]] B x C y\n![[split\n]]"));
}

TEST(EmbeddedImageCache, SharedByWidthRenewedByFingerprintAndBounded) {
    auto provider = std::make_shared<SizedPictures>();
    provider->sizes[QStringLiteral("p")] = QSize(20, 10);
    markdown::MarkdownEditorServices services;
    services.images = provider;
    editor::EmbeddedImageCache& cache = editor::EmbeddedImageCache::shared();
    // The cache is shared by the whole process, so entries left by other tests would upset the
    // counts below; it is cleared again at the end.
    cache.clear();
    EXPECT_FALSE(cache.image(*ImageEmbedReference::fromContent(QStringLiteral("p|100")), services).isNull());
    // A different width finds the entry made for width 100, so the provider has still been asked
    // only once.
    EXPECT_FALSE(cache.image(*ImageEmbedReference::fromContent(QStringLiteral("p|300")), services).isNull());
    EXPECT_EQ(provider->asked, 1);
    EXPECT_TRUE(cache.image(*ImageEmbedReference::fromContent(QStringLiteral("missing")), services).isNull());
    EXPECT_TRUE(cache.image(*ImageEmbedReference::fromContent(QStringLiteral("missing")), services).isNull());
    EXPECT_EQ(provider->asked, 3);  // a missing picture is asked for again
    // The picture is cached, but under fingerprint 1. The new fingerprint forces a fourth
    // question.
    provider->generation = 2;
    cache.image(*ImageEmbedReference::fromContent(QStringLiteral("p")), services);
    EXPECT_EQ(provider->asked, 4);

    // Seventy distinct names are more than the cache holds, so the oldest entries are pushed out
    // and the count stays at the limit.
    for (int i = 0; i < 70; ++i) {
        provider->sizes[QStringLiteral("n%1").arg(i)] = QSize(4, 4);
        cache.image(*ImageEmbedReference::fromContent(QStringLiteral("n%1").arg(i)), services);
    }
    EXPECT_EQ(cache.count(), editor::EmbeddedImageCache::countLimit);
    const int before = provider->asked;
    cache.image(*ImageEmbedReference::fromContent(QStringLiteral("n69")), services);  // kept
    EXPECT_EQ(provider->asked, before);
    cache.image(*ImageEmbedReference::fromContent(QStringLiteral("n0")), services);  // dropped: asked again
    EXPECT_EQ(provider->asked, before + 1);
    provider->sizes[QStringLiteral("huge")] = QSize(9000, 8000);  // 288 MB of pixels alone
    cache.image(*ImageEmbedReference::fromContent(QStringLiteral("huge")), services);
    // The newest picture is kept even if it is larger than the byte limit, so the total may pass
    // the limit by that one picture, here 9000 * 8000 * 4 = 288,000,000 bytes. Making room for it
    // drops the other entries, which leaves a count of 1.
    EXPECT_LE(cache.bytes(), editor::EmbeddedImageCache::byteLimit + qint64(9000) * 8000 * 4);
    EXPECT_EQ(cache.count(), 1);
    cache.clear();
}

TEST(PictureStyler, SizesAndPlaces) {
    auto provider = std::make_shared<SizedPictures>();
    // The provider matches names exactly: the link asks for "small.png" and the embed for "small",
    // so both need an entry.
    provider->sizes[QStringLiteral("small.png")] = QSize(20, 10);
    provider->sizes[QStringLiteral("small")] = QSize(20, 10);
    provider->sizes[QStringLiteral("big")] = QSize(2000, 1000);
    auto config = markdown::MarkdownEditorConfiguration::defaultConfiguration();
    config.services.images = provider;
    editor::EmbeddedImageCache::shared().clear();

    struct Case {
        const char* name;
        QString note;
        double column;
        std::optional<QSizeF> shown;
    };
    // A link's picture is raised to a width of 50, so 20 by 10 grows 2.5 times to 50 by 25. An
    // embed without a width keeps its own size, but a requested width of 10 is raised to 50 as
    // well. Wide pictures shrink to the column, 2000 by 1000 becoming 600 by 300, and never pass
    // 650, which also applies when the column is unknown. Height follows the same factor.
    for (const Case& c : std::vector<Case>{
             {"link 20 shown 50", QStringLiteral("![a](small.png)\n"), 600, QSizeF(50, 25)},
             {"embed 20 stays", QStringLiteral("![[small]]\n"), 600, QSizeF(20, 10)},
             {"embed 20 at 10 shown 50", QStringLiteral("![[small|10]]\n"), 600, QSizeF(50, 25)},
             {"2000 in 600", QStringLiteral("![[big]]\n"), 600, QSizeF(600, 300)},
             {"no column: 650", QStringLiteral("![[big]]\n"), -1, QSizeF(650, 325)},
             {"a million: 650", QStringLiteral("![[big]]\n"), 1'000'000, QSizeF(650, 325)},
             {"mid-sentence link", QStringLiteral("See ![a](small.png) here.\n"), 600, std::nullopt},
             {"in code", QStringLiteral("`![[small]]`\n"), 600, std::nullopt},
         }) {
        TokenPass pass(c.note, config);
        pass.column = c.column;
        const StylingContext ctx = pass.context();
        // Both stylers run on every note, so a case also shows that the styler it is not meant for
        // adds no unexpected picture.
        StyledRuns runs = editor::PictureStyler::styleImageLinks(ctx);
        for (StyledRun& r : editor::PictureStyler::styleImageEmbeds(ctx)) runs.push_back(r);
        const auto bounds = shownBounds(runs);
        // This must stop the test on a mismatch, because c.shown is dereferenced below whenever
        // bounds exist.
        ASSERT_EQ(bounds.has_value(), c.shown.has_value()) << c.name;
        if (bounds) {
            EXPECT_EQ(bounds->size(), *c.shown) << c.name;
        }
    }

    // Active: the source stays and the picture is drawn below its line.
    TokenPass active(QStringLiteral("![[small]]\n"), config);
    // Position 3 is just after the opening "![[", inside the embed.
    active.caret = 3;
    const StyledRuns runs = editor::PictureStyler::styleImageEmbeds(active.context());
    bool below = false;
    // If several runs carry the offset, the last one decides. The threshold of 8 is half the 16
    // pixel font size, enough to tell a picture moved down from one left on the line.
    for (const StyledRun& r : runs)
        if (r.format.hasProperty(attrs::latexBlockOffsetY))
            below = r.format.property(attrs::latexBlockOffsetY).toDouble() > 8;
    EXPECT_TRUE(below);
}

TEST(LatexStyler, BlocksAndSpans) {
    auto renderer = std::make_shared<BoxFormulas>();
    auto config = markdown::MarkdownEditorConfiguration::defaultConfiguration();
    config.services.latex = renderer;
    // An unusual colour, so that the quote check further down can tell muted text from the
    // ordinary formula colour.
    config.theme.mutedText = markdown::ThemeColor(QColor(1, 2, 3));

    // A three-line block: a centred anchor line of at least 40, bounds with the offset.
    TokenPass block(QStringLiteral("Intro\n\n$$\nx^2\n$$\n"), config);
    const StyledRuns blockRuns = editor::LatexStyler::styleBlockLatex(block.context());
    // The top of -10 is the renderer's offset, and the size is that of its box.
    EXPECT_EQ(shownBounds(blockRuns), QRectF(0, -10, 200, 40));
    bool centred = false;
    for (const StyledRun& r : blockRuns)
        if (r.block && r.block->alignment() == Qt::AlignHCenter && r.block->lineHeight() >= 40) centred = true;
    EXPECT_TRUE(centred);
    // The renderer receives the formula without the dollar signs and the line breaks around it.
    EXPECT_EQ(renderer->asked.back().latex, QStringLiteral("x^2"));

    struct Case {
        const char* name;
        QString note;
        double size;
    };
    for (const Case& c : std::vector<Case>{{"level 2", QStringLiteral("## Area $r^2$\n"), 16 * 1.5},
                                           {"level 6", QStringLiteral("###### Area $r^2$\n"), 16 * 0.67},
                                           {"body", QStringLiteral("Area $r^2$ here\n"), 16}}) {
        renderer->asked.clear();
        TokenPass pass(c.note, config);
        // Cleared in this pass's own copy before the context is built. The expected sizes, 24 for
        // level 2 and 10.72 for level 6, must therefore come from the base font and fixed factors.
        pass.config.headings = {};  // configured sizes do not count
        const StyledRuns runs = editor::LatexStyler::styleInlineLatex(pass.context());
        // Exactly one question is expected, and the check must stop the test before asked[0] is
        // read from an empty list.
        ASSERT_EQ(renderer->asked.size(), 1u) << c.name;
        EXPECT_DOUBLE_EQ(renderer->asked[0].size, c.size) << c.name;
        EXPECT_TRUE(shownBounds(runs)) << c.name;
    }

    renderer->asked.clear();
    TokenPass quote(QStringLiteral("> quote $x$\n"), config);
    (void)editor::LatexStyler::styleInlineLatex(quote.context());
    ASSERT_EQ(renderer->asked.size(), 1u);
    // Inside a quote the muted colour replaces the formula colour for both light and dark mode.
    EXPECT_EQ(renderer->asked[0].light, QColor(1, 2, 3));
    EXPECT_EQ(renderer->asked[0].dark, QColor(1, 2, 3));

    // Formulas in table cells get no runs at all from the inline styler, not even muted markers.
    TokenPass table(QStringLiteral("| a | $x$ |\n|---|---|\n| 1 | 2 |\n"), config);
    EXPECT_TRUE(editor::LatexStyler::styleInlineLatex(table.context()).empty());

    // A span the caret is in: spelling and muted markers, nothing hidden.
    TokenPass active(QStringLiteral("Area $r^2$ here\n"), config);
    // The span covers positions 5 to 9, so 7 puts the caret inside it, between "r" and "^".
    active.caret = 7;
    const StyledRuns shown = editor::LatexStyler::styleInlineLatex(active.context());
    EXPECT_FALSE(shownBounds(shown));
    EXPECT_EQ(shown.size(), 3u);

    // Without a renderer: source with muted markers.
    TokenPass none(QStringLiteral("Area $r^2$ here\n\n$$\ny\n$$\n"));
    EXPECT_FALSE(shownBounds(editor::LatexStyler::styleInlineLatex(none.context())));
    EXPECT_FALSE(shownBounds(editor::LatexStyler::styleBlockLatex(none.context())));
}

}  // namespace
