#pragma once
// Small JSON replies of the language model, read leniently: the first JSON
// object anywhere in the reply (prose and code fences around it are ignored),
// and a list of strings under the first usable of several key names.
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace chat {

struct JSONReply {
    JSONReply() = delete;

    // The reply's first object, from its first "{" to the matching "}". Braces
    // are counted wherever they are, inside JSON strings too.
    static std::optional<QString> firstObject(const QString& reply);
    // The strings under the first key of `keys` whose value is a string or an
    // array holding strings (other elements dropped); none when the first
    // object does not parse or no key gives a list.
    static std::optional<QStringList> strings(const QString& reply, const std::vector<const char*>& keys);
};

}  // namespace chat
