// The bot's table of commands held against what must agree with it: the protocol's
// JSON Schemas (docs/protocol/), the gateway's routes and the OpenAPI document. A row
// without its schema, route or operation fails here, and so does a schema, route or
// operation that names no command.

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <gtest/gtest.h>

#include "bot/Bot.h"
#include "gateway/Routes.h"

namespace {

// A file that can't be opened, text that doesn't parse and a top-level array all come back as an
// empty object, so callers detect every one of these with isEmpty().
QJsonObject ReadJson(const QString& PFile) {
  QFile V(PFile);
  if (!V.open(QIODevice::ReadOnly)) return {};
  return QJsonDocument::fromJson(V.readAll()).object();
}

// The length is passed along because a string_view need not end in a NUL.
QString Str(std::string_view P) { return QString::fromLatin1(P.data(), qsizetype(P.size())); }

QSet<QString> Keys(const QJsonObject& P) {
  QSet<QString> V;
  for (const QString& K : P.keys()) V << K;
  return V;
}

// An element that is not a string enters the set as an empty text, so it shows up as a difference
// when the sets are compared. Order and repeats are lost.
QSet<QString> Strings(const QJsonArray& P) {
  QSet<QString> V;
  for (const QJsonValue& S : P) V << S.toString();
  return V;
}

// Sorted because a QSet has no fixed iteration order; the failure messages stay the same from run
// to run.
std::string Join(const QSet<QString>& P) {
  QStringList V = P.values();
  V.sort();
  return V.join(", ").toStdString();
}

// Joined at compile time, so the macro must expand to a string literal.
const QString kProtocol = QStringLiteral(NUNTIO_SOURCE_DIR "/docs/protocol");

// The document's schema at PRef ("#/components/schemas/X"), or P itself.
QJsonObject Resolve(const QJsonObject& PDoc, const QJsonObject& P) {
  // Follows one reference, not a chain. "#/components/schemas/X" loses its "#/" and is walked as
  // "components", "schemas", "X"; a step that doesn't exist ends in an empty object rather than an
  // error.
  const QString VRef = P.value("$ref").toString();
  if (!VRef.startsWith("#/")) return P;
  QJsonValue V = PDoc;
  for (const QString& K : VRef.mid(2).split('/')) V = V.toObject().value(K);
  return V.toObject();
}

}  // namespace

TEST(BotCommandTable, SchemasNameEveryCommandAndNothingElse) {
  QSet<QString> VNames;
  // This loop also collects the names that the later checks, from files, enum and README back to
  // the table, are measured against.
  for (const TBotCommandRow& R : TNuntioBot::Commands()) {
    const QString VName = QString::fromLatin1(R.Name);
    // Has to come before the insertion, since the set would silently merge a repeated name.
    EXPECT_FALSE(VNames.contains(VName)) << "twice: " << R.Name;
    VNames << VName;
    const QJsonObject VSchema = ReadJson(kProtocol + "/commands/" + VName + ".schema.json");
    // Ends the test at once: every check below would fail on an empty schema and bury the real
    // cause.
    ASSERT_FALSE(VSchema.isEmpty()) << "no schema docs/protocol/commands/" << R.Name
                                    << ".schema.json";
    EXPECT_EQ(VSchema["$id"].toString(), "urn:tnuntio:bot:1:command:" + VName);
    EXPECT_EQ(VSchema["properties"]["cmd"]["const"].toString(), VName);
    QSet<QString> VArgs, VRequired;
    for (const BotCommands::TArg& A : R.Args) {
      VArgs << QString::fromLatin1(A.Name);
      if (A.Required) VRequired << QString::fromLatin1(A.Name);
    }
    // "id" and "cmd" belong to the command line itself and are not in the row's arguments, so they
    // are taken out of both sets before comparing.
    const QSet<QString> VSchemaArgs = Keys(VSchema["properties"].toObject()) - QSet<QString>{"id", "cmd"};
    const QSet<QString> VSchemaRequired = Strings(VSchema["required"].toArray()) - QSet<QString>{"id", "cmd"};
    EXPECT_EQ(VSchemaArgs, VArgs) << R.Name << ": the schema has " << Join(VSchemaArgs)
                                  << ", the table " << Join(VArgs);
    EXPECT_EQ(VSchemaRequired, VRequired) << R.Name << ": the schema requires "
                                          << Join(VSchemaRequired) << ", the table "
                                          << Join(VRequired);
    // The default of true makes a schema that leaves the member out fail as well; only a literal
    // false passes.
    EXPECT_FALSE(VSchema["additionalProperties"].toBool(true)) << R.Name;
  }
  // The opposite direction: "abc.schema.json" loses its 12-character ending and "abc" must be a
  // name from the table.
  for (const QString& VFile : QDir(kProtocol + "/commands").entryList({"*.schema.json"}))
    EXPECT_TRUE(VNames.contains(VFile.chopped(int(strlen(".schema.json")))))
        << VFile.toStdString() << " names no command of the table";
  // The schema of any command line lists each and refers to its own.
  const QJsonObject VAny = ReadJson(kProtocol + "/command.schema.json");
  EXPECT_EQ(Strings(VAny["properties"]["cmd"]["enum"].toArray()), VNames);
  QSet<QString> VReferred;
  // Each entry pairs an "if" on the command's name with a "then" referring to its schema. An entry
  // of another shape yields an empty name, which fails the comparison after the loop.
  for (const QJsonValue& V : VAny["allOf"].toArray()) {
    const QString VCmd = V["if"]["properties"]["cmd"]["const"].toString();
    EXPECT_EQ(V["then"]["$ref"].toString(), "urn:tnuntio:bot:1:command:" + VCmd);
    VReferred << VCmd;
  }
  EXPECT_EQ(VReferred, VNames);

  // The README's table of commands links each one's schema, and every event's.
  QFile VReadme(NUNTIO_SOURCE_DIR "/README.md");
  ASSERT_TRUE(VReadme.open(QIODevice::ReadOnly));
  const QString VText = QString::fromUtf8(VReadme.readAll());
  // arg() fills both places of %1, so the link's label and its target must carry the same name.
  for (const QString& VName : VNames)
    EXPECT_TRUE(VText.contains(QStringLiteral("[`%1`](docs/protocol/commands/%1.schema.json)").arg(VName)))
        << "the README's table of commands lacks " << VName.toStdString();
  // Events are checked from the schema files to the README, and only by link target, whatever the
  // label.
  for (const QString& VFile : QDir(kProtocol + "/events").entryList({"*.schema.json"}))
    EXPECT_TRUE(VText.contains("(docs/protocol/events/" + VFile + ")"))
        << "the README's table of events lacks " << VFile.toStdString();
}

TEST(BotCommandTable, RoutesAndOperationsNameEveryCommandOverHttp) {
  const QJsonObject VDoc = ReadJson(NUNTIO_SOURCE_DIR "/docs/openapi.json");
  ASSERT_FALSE(VDoc.isEmpty());
  // "METHOD /path" of every operation that names a command, with that command.
  QHash<QString, QString> VOperations;
  const QJsonObject VPaths = VDoc["paths"].toObject();
  for (auto P = VPaths.begin(); P != VPaths.end(); ++P)
    for (const QString& VMethod : P.value().toObject().keys()) {
      // A path item may also hold members that are not operations, such as the "parameters" array;
      // toObject() turns that into an empty object, which the next test skips.
      const QJsonObject VOp = P.value()[VMethod].toObject();
      if (VOp.contains("x-bot-command"))
        VOperations.insert(VMethod.toUpper() + ' ' + P.key(), VOp["x-bot-command"].toString());
    }

  QSet<QString> VRouted;
  for (const TRoute& R : Routes()) {
    // A route without a command has nothing to compare with the table.
    if (R.Command.empty()) continue;
    const QString VCmd = Str(R.Command);
    const QString VOperation = Str(R.Method) + ' ' + Str(R.Path);
    // Must stop the test when null, because the row is dereferenced from here on.
    const TBotCommandRow* VRow = TNuntioBot::FindCommand(VCmd);
    ASSERT_TRUE(VRow) << VOperation.toStdString() << " sends \"" << R.Command
                      << "\", which the bot does not know";
    EXPECT_TRUE(VRow->OverHttp) << VRow->Name << " is not meant to be routed";
    // An operation missing from the document gives an empty text here and fails too. The path has
    // to be spelled alike in both places, placeholders included.
    EXPECT_EQ(VOperations.value(VOperation), VCmd)
        << VOperation.toStdString() << ": the document's operation does not name \"" << R.Command
        << "\" (x-bot-command)";
    VRouted << VCmd;

    // Each argument is one of the command's, every required one is given (an upload
    // gives its file), and the document lists it where the route takes it from.
    QSet<QString> VGiven;
    // OpenAPI writes methods in lower case, while the keys of VOperations are in upper case.
    const QJsonObject VOp = VPaths[Str(R.Path)][Str(R.Method).toLower()].toObject();
    QSet<QString> VQueryParams, VPathParams;
    for (const QJsonArray& VList :
         {VPaths[Str(R.Path)]["parameters"].toArray(), VOp["parameters"].toArray()})
      for (const QJsonValue& V : VList) {
        // OpenAPI lets parameters stand on the path, shared by its operations, or on one
        // operation, and either may be a reference; both lists are merged.
        const QJsonObject VParam = Resolve(VDoc, V.toObject());
        (VParam["in"] == "query" ? VQueryParams : VPathParams) << VParam["name"].toString();
      }
    const QJsonObject VBody =
        Resolve(VDoc, VOp["requestBody"]["content"]["application/json"]["schema"].toObject());
    for (const TRouteArg& A : R.Args) {
      const QString VArg = Str(A.Arg), VKey = Str(A.Key);
      const auto VDeclared = std::find_if(VRow->Args.begin(), VRow->Args.end(), [&](const auto& D) {
        return VArg == QLatin1String(D.Name);
      });
      EXPECT_NE(VDeclared, VRow->Args.end()) << VOperation.toStdString() << ": " << A.Arg;
      VGiven << VArg;
      switch (A.From) {
        case TArgFrom::Path:
          // Two separate conditions: the route's own path has the placeholder, and the document
          // describes it.
          EXPECT_GE(PathParamIndex(R, A.Key), 0) << VOperation.toStdString() << ": {" << A.Key << "}";
          EXPECT_TRUE(VPathParams.contains(VKey)) << VOperation.toStdString() << ": {" << A.Key
                                                  << "} is not documented";
          break;
        case TArgFrom::Query:
          EXPECT_TRUE(VQueryParams.contains(VKey))
              << VOperation.toStdString() << ": the query parameter " << A.Key << " is not documented";
          break;
        case TArgFrom::Body:
          EXPECT_TRUE(VBody["properties"].toObject().contains(VKey))
              << VOperation.toStdString() << ": the body member " << A.Key << " is not documented";
          break;
      }
    }
    // An upload supplies "file" without a TRouteArg, so it is added by hand before the required
    // arguments are checked.
    if (R.Body == TBodyKind::Upload) VGiven << "file";
    // Optional arguments may be left out by a route.
    for (const BotCommands::TArg& D : VRow->Args)
      if (D.Required)
        EXPECT_TRUE(VGiven.contains(QString::fromLatin1(D.Name)))
            << VOperation.toStdString() << " does not give " << VRow->Name << "'s " << D.Name;
  }

  // Compares both ways: a command meant for HTTP needs at least one route, and any other must have
  // none.
  for (const TBotCommandRow& R : TNuntioBot::Commands())
    EXPECT_EQ(VRouted.contains(QString::fromLatin1(R.Name)), R.OverHttp)
        << R.Name << (R.OverHttp ? " has no gateway route" : " must not be routed");
  for (auto It = VOperations.begin(); It != VOperations.end(); ++It) {
    EXPECT_TRUE(TNuntioBot::FindCommand(It.value()))
        << It.key().toStdString() << " names \"" << It.value().toStdString() << "\", no command";
    const QStringList VParts = It.key().split(' ');
    // The documented path template is matched as if it were a request, so a placeholder segment
    // such as "{x}" stands for its own value. The route is tested for null before its command is
    // read.
    const TRouteMatch VMatch = MatchRoute(VParts[0].toStdString(), VParts[1].toStdString());
    EXPECT_TRUE(VMatch.Route && Str(VMatch.Route->Command) == It.value())
        << It.key().toStdString() << " is documented with a command its route does not send";
  }
}
