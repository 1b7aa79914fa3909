// The screenshot program's note page with every look the notes editor has,
// light, dark and at the largest zoom, measured on its pixels: every line of
// text stands out from what is behind it by at least 4.5:1 (WCAG AA), and no
// list marker reaches into the first glyph of its item's text.
#include "support/PrintQString.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QHash>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

#include <cmath>

namespace {

#ifdef QUILLMERE_SCREENS_PROGRAM

// WCAG 2 relative luminance and contrast ratio.
double luminance(QRgb c) {
    const auto channel = [](int v) {
        const double s = v / 255.0;
        return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
}

double contrast(QRgb a, QRgb b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QRectF rectOf(const QJsonValue& v) {
    const QJsonArray a = v.toArray();
    return QRectF(a.at(0).toDouble(), a.at(1).toDouble(), a.at(2).toDouble(), a.at(3).toDouble());
}

// The contrast of a line of text: its most frequent colour is what is behind
// it, its ink the pixel that stands out from that the most.
double lineContrast(const QImage& image, const QRect& line) {
    QHash<QRgb, int> counts;
    for (int y = line.top(); y <= line.bottom(); ++y)
        for (int x = line.left(); x <= line.right(); ++x) ++counts[image.pixel(x, y) | 0xFF000000];
    QRgb behind = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most) {
            most = it.value();
            behind = it.key();
        }
    double best = 1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) best = std::max(best, contrast(it.key(), behind));
    return best;
}

TEST(LivePreviewScreens, TextStandsOutAndMarkersStayClearOfTheirText) {
    testsupport::TempDir out;
    QProcess program;
    program.start(QStringLiteral(QUILLMERE_SCREENS_PROGRAM),
                  {out.path(), QStringLiteral("live-preview"), QStringLiteral("live-preview-zoomed")});
    ASSERT_TRUE(program.waitForFinished(120000));
    ASSERT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
    for (const char* name :
         {"live-preview-light", "live-preview-dark", "live-preview-zoomed-light", "live-preview-zoomed-dark"}) {
        SCOPED_TRACE(name);
        const QImage image(QDir(out.path()).filePath(QString::fromLatin1(name) + QStringLiteral(".png")));
        ASSERT_FALSE(image.isNull());
        const QJsonObject geometry =
            QJsonDocument::fromJson(image.text(QStringLiteral("quillmere-notes-geometry")).toUtf8()).object();
        ASSERT_FALSE(geometry.isEmpty()) << "the picture carries where the editor drew";
        const QRect picture = image.rect();

        int measured = 0;
        for (const QJsonValue& v : geometry.value(QStringLiteral("lines")).toArray()) {
            const QRect line = rectOf(v).toAlignedRect().intersected(picture);
            if (line.width() < 4 || line.height() < 4) continue;  // off the picture
            ++measured;
            EXPECT_GE(lineContrast(image, line), 4.5) << "a line of text at " << line.x() << "," << line.y();
        }
        EXPECT_GE(measured, 8) << "lines of text on the picture";

        QHash<QString, int> kinds;
        for (const QJsonValue& v : geometry.value(QStringLiteral("markers")).toArray()) {
            const QJsonObject m = v.toObject();
            const QRectF marker = rectOf(m.value(QStringLiteral("marker")));
            const QRectF glyph = rectOf(m.value(QStringLiteral("glyph")));
            if (!picture.contains(glyph.toAlignedRect())) continue;
            ++kinds[m.value(QStringLiteral("kind")).toString()];
            EXPECT_LE(marker.right(), glyph.left() + 0.5)
                << m.value(QStringLiteral("kind")).toString().toStdString() << " at " << marker.x() << "," << marker.y()
                << " reaches its text's first glyph at " << glyph.x();
            EXPECT_GE(marker.left(), double(geometry.value(QStringLiteral("editor")).toArray().at(0).toDouble()) - 0.5)
                << "the marker inside the editor";
        }
        if (!QString::fromLatin1(name).contains(QLatin1String("zoomed"))) {
            for (const char* kind : {"task", "bullet", "number"}) {
                EXPECT_GE(kinds.value(QLatin1String(kind)), 1) << kind;
            }
        }
    }
}

#endif

}  // namespace
