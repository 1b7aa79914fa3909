#include "markdown/HTMLEscape.h"

namespace markdown {

void appendEscapedHTML(QString& out, QStringView text) {
    const char16_t* d = text.utf16();
    const qsizetype n = text.size();
    qsizetype run = 0;  // the start of the stretch that needs no entity
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = d[i];
        if (c > u'>' || (c != u'&' && c != u'<' && c != u'>' && c != u'"')) continue;
        out.append(text.sliced(run, i - run));
        switch (c) {
        case u'&': out += QLatin1String("&amp;"); break;
        case u'<': out += QLatin1String("&lt;"); break;
        case u'>': out += QLatin1String("&gt;"); break;
        default: out += QLatin1String("&quot;"); break;
        }
        run = i + 1;
    }
    out.append(text.sliced(run));
}

QString escapedHTML(QStringView text) {
    QString out;
    out.reserve(text.size());
    appendEscapedHTML(out, text);
    return out;
}

}  // namespace markdown
