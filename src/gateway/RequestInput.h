#pragma once

// What a client's request carries, read one way for every route: a JSON body as strict
// RFC 8259 JSON, the query's parameters, and whole numbers among them. Nothing is read
// leniently or changed on the way: text that could not reach a bot unchanged (a lone
// surrogate escape, bytes that are not UTF-8) is refused, naming where it stood.

#include <QByteArray>
#include <QJsonValue>
#include <QString>

#include <optional>
#include <string_view>

namespace RequestInput {

// Nesting deeper than this is refused (no request of the API comes near it).
constexpr int kMaxDepth = 64;

// PText as one JSON value: UTF-8 without a byte order mark, the grammar of RFC 8259
// exactly (no `.5`, `1.`, `+1`, leading zeros, control characters in strings, unknown
// escapes, trailing commas or bytes), every \u escape of a surrogate paired, numbers
// within a double's range. Of two members of one name, the last counts. Empty, with
// PError naming the place ("\"text\"", "\"events\"[2]" or the byte offset), otherwise.
std::optional<QJsonValue> ReadJson(const QByteArray& PText, QString& PError);

// The value of query parameter PName of PTarget (a request target, path and query),
// percent-decoded; the first when it is given more than once. Empty when it is absent
// or, with PError set, when its bytes are not UTF-8 (a '+' stays a '+').
std::optional<QString> QueryValue(const QByteArray& PTarget, std::string_view PName, QString& PError);
bool HasQueryItem(const QByteArray& PTarget, std::string_view PName);

// Whether PBytes are UTF-8 (shortest forms, no surrogates), so text made of them is
// carried unchanged.
bool IsUtf8(const QByteArray& PBytes);

// A whole number written in ASCII digits alone (no sign, space, NUL or other byte),
// from PLow to PHigh; empty otherwise. Every integer a client sends in a query is read
// with this.
std::optional<qint64> WholeNumber(const QString& PText, qint64 PLow, qint64 PHigh);

}  // namespace RequestInput
