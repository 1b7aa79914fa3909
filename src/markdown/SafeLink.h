#pragma once
// Which link targets the HTML conversions may write or keep: http, https,
// mailto, and targets without a scheme (relative paths, fragments). Any other
// scheme ("javascript:", "data:", "file:" …) would reach another program
// through the clipboard, so its links lose their target and keep their text.
#include <QStringView>

namespace markdown {

bool isSafeLinkTarget(QStringView url);

}  // namespace markdown
