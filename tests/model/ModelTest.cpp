/*
 * Checks how JSON text becomes model objects. Most tests build a class from a literal or a fixture
 * file and look at its fields; for most classes a filled JsonString is the sign that the text was
 * valid and mapped without error. Some call the mapper directly, to compare its copying and its
 * in-place way of decoding strings. The last group covers QR codes, where building an object
 * depends on the code seen before. That last code, the chosen string decoder and the construction
 * wait outlive a single object, so the order of calls matters and tests clear or restore what they
 * change.
 */
#include "model/Classes.h"
#include "model/JsonMapper.h"

#include "ModelTestSupport.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QRandomGenerator>
#include <QThreadPool>

#include <functional>
#include <string>
#include <vector>

namespace {

using TModelMapping = TModelTest;

// One rule of the mapping, shown on a message.
struct TMappingCase {
  // Shown by SCOPED_TRACE when a check of this row fails.
  const char* FName;
  const char* FJson;
  bool FMapped;  // JsonString set (valid and mapped without error)
  // Runs for failed mappings too, where it tells which fields were filled before the error and
  // which were left alone.
  std::function<void(const TMessagesClass&)> FCheck;
};

// Each row states one rule. Two kinds of failure have to be kept apart: a value of the wrong type
// stops the mapping but keeps the fields filled before it, while invalid JSON anywhere leaves no
// field filled, even those that stand before the broken place.
TEST_F(TModelMapping, MessageFieldsFollowTheMappingRule) {
  const TMappingCase LCases[] = {
      {"member names in any letter case",
       R"({"ISGROUPMSG":true,"Body":"x","MediaKey":"k","SIZE":7})", true,
       [](const TMessagesClass& m) {
         EXPECT_TRUE(m.isGroupMsg);
         EXPECT_EQ(m.body, "x");
         EXPECT_EQ(m.mediaKey, "k");
         EXPECT_EQ(m.Size, 7);
       }},
      {"a number given to a text keeps its text", R"({"body":12.50,"id":-3,"to":1e3})", true,
       [](const TMessagesClass& m) {
         // The number's own characters are kept. A detour through a double would turn "12.50" into
         // "12.5" and "1e3" into "1000".
         EXPECT_EQ(m.body, "12.50");
         EXPECT_EQ(m.id, "-3");
         EXPECT_EQ(m.to, "1e3");
       }},
      {"objects and arrays given to a text are ignored",
       R"({"body":{"a":[1,{"b":2}]},"quotedMsgObj":[1,2],"id":"k"})", true,
       [](const TMessagesClass& m) {
         EXPECT_TRUE(m.body.isEmpty());
         EXPECT_TRUE(m.quotedMsgObj.isEmpty());
         EXPECT_EQ(m.id, "k");
       }},
      {"unknown members are ignored, nested ones too",
       R"({"foo":{"id":"no"},"bar":[{"x":null}],"id":"yes"})", true,
       [](const TMessagesClass& m) { EXPECT_EQ(m.id, "yes"); }},
      {"null clears texts, numbers, flags and created parts",
       R"({"body":null,"t":null,"isMedia":null,"sender":null,"labels":null,"buttons":null})", true,
       [](const TMessagesClass& m) {
         EXPECT_TRUE(m.body.isEmpty());
         EXPECT_EQ(m.t, 0);
         EXPECT_FALSE(m.isMedia);
         // The constructor creates the parts of a message before mapping, so a null in the text
         // has to remove an object that already exists.
         EXPECT_EQ(m.sender, nullptr);
         EXPECT_NE(m.chat, nullptr);  // created before the mapping, absent from the text
       }},
      {"escapes and characters beyond the BMP",
       R"({"body":"Ol\u00e1 \ud83d\ude00 \"q\" \\ \/ a\nb","notifyName":"Jos\u00E9 \ud800x"})",
       true,
       [](const TMessagesClass& m) {
         EXPECT_EQ(m.body, QStringLiteral(u"Olá 😀 \"q\" \\ / a\nb"));
         // A high surrogate without its low half becomes U+FFFD, and the "x" after it is kept. The
         // letter case of the hex digits makes no difference.
         EXPECT_EQ(m.notifyName, QStringLiteral(u"José \uFFFDx"));
       }},
      {"text lists take strings, numbers and nulls",
       R"({"labels":["a",1.5,null],"mentionedJidList":[]})", true,
       [](const TMessagesClass& m) {
         // In a text list a null keeps its place as an empty string, so positions still match the
         // source.
         EXPECT_EQ(m.labels, QStringList({"a", "1.5", ""}));
       }},
      {"object arrays leave null elements out", R"({"buttons":[{"ID":"1"},null,{"id":"2"}]})", true,
       [](const TMessagesClass& m) {
         // In an object array a null is dropped instead, so positions shift: the third element of
         // the text is found at index 1. Code that walks the list need not check for null
         // elements.
         ASSERT_EQ(m.buttons.size(), 2u);
         EXPECT_EQ(m.buttons[1]->ID, "2");
       }},
      {"a Boolean given to a text stops the mapping", R"({"id":"a","body":true,"type":"chat"})",
       false,
       [](const TMessagesClass& m) {
         // Members are mapped in the order of the text: "id" comes before the error and stays,
         // "type" comes after it and is not reached.
         EXPECT_EQ(m.id, "a");
         EXPECT_TRUE(m.body.isEmpty());
         EXPECT_TRUE(m.type.isEmpty());  // after the error: not filled
       }},
      {"a text given to a Boolean stops the mapping", R"({"id":"a","isGroupMsg":"yes","body":"b"})",
       false,
       [](const TMessagesClass& m) {
         EXPECT_EQ(m.id, "a");
         EXPECT_FALSE(m.isGroupMsg);
         EXPECT_TRUE(m.body.isEmpty());
       }},
      {"a text given to an object", R"({"sender":"5511@c.us"})", false,
       [](const TMessagesClass&) {}},
      {"an element that is not an object", R"({"buttons":[{"ID":"1"},"x"]})", false,
       [](const TMessagesClass& m) { EXPECT_EQ(m.buttons.size(), 1u); }},
      {"an element of a text list that is an object", R"({"labels":["a",{}]})", false,
       [](const TMessagesClass&) {}},
      {"an array that is not an object", R"([{"id":"a"}])", false,
       [](const TMessagesClass& m) { EXPECT_TRUE(m.id.isEmpty()); }},
      {"invalid: truncated", R"({"id":"a","body":"b)", false,
       [](const TMessagesClass& m) {
         // "id" is complete in the text but is not kept, because the whole text has to be valid.
         // The parts made by the constructor are still there.
         EXPECT_TRUE(m.id.isEmpty());
         EXPECT_NE(m.sender, nullptr);
       }},
      {"invalid: garbage after the value", R"({"id":"a"} x)", false,
       [](const TMessagesClass& m) { EXPECT_TRUE(m.id.isEmpty()); }},
      {"invalid: broken member that is not mapped", R"({"id":"a","foo":[1 2]})", false,
       [](const TMessagesClass& m) { EXPECT_TRUE(m.id.isEmpty()); }},
      {"invalid after a mapping error: nothing kept", R"({"id":"a","isMedia":"no","x":tru})", false,
       [](const TMessagesClass& m) { EXPECT_TRUE(m.id.isEmpty()); }},
      {"invalid: bad escape", R"({"id":"a\q"})", false,
       [](const TMessagesClass& m) { EXPECT_TRUE(m.id.isEmpty()); }},
      {"invalid: empty text", "", false, [](const TMessagesClass&) {}},
  };
  for (const TMappingCase& LCase : LCases) {
    SCOPED_TRACE(LCase.FName);
    const TMessagesClass LMessage(QByteArray(LCase.FJson));
    EXPECT_EQ(!LMessage.JsonString.isEmpty(), LCase.FMapped);
    // The text is kept byte for byte, blanks and letter case included, and is not written anew
    // from the fields.
    if (LCase.FMapped) EXPECT_EQ(LMessage.JsonString, QByteArray(LCase.FJson));
    LCase.FCheck(LMessage);
  }
}

// The limits are those of a 32-bit int: 2147483648 is one too large and is refused rather than
// wrapped. Fractions and numbers in quotes are refused as well, and the field then stays 0.
TEST_F(TModelMapping, IntegersMustBe32BitWholeNumbers) {
  struct {
    const char* FJson;
    bool FMapped;
    int FHeight;
  } const LCases[] = {
      {R"({"fullHeight":1280})", true, 1280},
      {R"({"fullHeight":-2147483648})", true, -2147483647 - 1},
      {R"({"fullHeight":2147483648})", false, 0},
      {R"({"fullHeight":1.5})", false, 0},
      {R"({"fullHeight":"1280"})", false, 0},
  };
  for (const auto& LCase : LCases) {
    SCOPED_TRACE(LCase.FJson);
    const TMediaDataClass LMedia(QByteArray(LCase.FJson));
    EXPECT_EQ(!LMedia.JsonString.isEmpty(), LCase.FMapped);
    EXPECT_EQ(LMedia.fullHeight, LCase.FHeight);
    // The preview is made at construction, so it is there even when the mapping failed.
    EXPECT_NE(LMedia.preview, nullptr);
  }
}

// Checks both sides of the nesting limit: far beyond it the text has to be refused without using
// up the stack, and a deep but allowed text has to be mapped.
TEST_F(TModelMapping, NestingBeyondTheLimitIsInvalidNotACrash) {
  QByteArray LDeep;
  // Each turn opens two objects and an array, 300,000 levels in all.
  for (int i = 0; i < 100000; ++i) LDeep += R"({"chat":{"messages":[)";
  const TMessagesClass LMessage(LDeep);
  EXPECT_TRUE(LMessage.JsonString.isEmpty());
  QByteArray LNested = R"({"id":"x","chat":)";
  // Each turn adds three levels, so with the outer object and the innermost {} the text is 182
  // levels deep and still has to map.
  for (int i = 0; i < 60; ++i) LNested += R"({"messages":[{"chat":)";
  LNested += "{}";
  for (int i = 0; i < 60; ++i) LNested += "}]}";
  LNested += "}";
  const TMessagesClass LOk(LNested);
  EXPECT_EQ(LOk.id, "x");
}

// Maps random results with escapes, valid and made invalid at one place, copied and in
// place, and checks what they decode to.
void DecodeEscapedResults() {
  struct TPiece {
    const char* FEscaped;
    const char* FDecoded;
  };
  // Half the results hold only the escapes of a text carried in a string, which take the
  // quick way, the others every kind.
  const TPiece LPieces[] = {
      {R"(\")", "\""},      {R"(\/)", "/"},       {"\xC3\xA9", "\xC3\xA9"},
      {"/", "/"},           {R"(\\)", "\\"},     {R"(\\\")", "\\\""},
      {R"(\n)", "\n"},      {R"(\t)", "\t"},      {R"(\u00e9)", "\xC3\xA9"},
      {R"(\ud83d)", "\xEF\xBF\xBD"},             {R"(\ud83d\ude00)", "\xF0\x9F\x98\x80"},
  };
  // The number of pieces at the head of the table that belong to the quick way. A new piece of
  // another kind has to go behind them, or the even cases would stop testing that way.
  constexpr int kQuotedOnly = 4;
  QRandomGenerator LRandom(20240611);
  for (int LCase = 0; LCase < 400; ++LCase) {
    QByteArray LBody;
    QByteArray LDecoded;
    // Offsets between pieces, start and end included. A fault is put in only at one of these, so
    // it cannot split an escape or be swallowed by a backslash before it.
    std::vector<qsizetype> LBoundaries{0};  // where an escape may not be cut
    const int LLength = LRandom.bounded(40, 400);
    for (; LBody.size() < LLength; LBoundaries.push_back(LBody.size())) {
      if (LRandom.bounded(2) == 0) {
        // Runs of 0 to 69 equal letters push the escapes to changing offsets within the decoder's
        // blocks.
        const QByteArray LPlain(LRandom.bounded(70), char('a' + LCase % 26));
        LBody += LPlain;
        LDecoded += LPlain;
      } else {
        // Even cases draw from the first four pieces, odd ones from the whole table.
        const int LKinds = LCase % 2 == 0 ? kQuotedOnly : int(std::size(LPieces));
        const TPiece& LPiece = LPieces[LRandom.bounded(LKinds)];
        LBody += LPiece.FEscaped;
        LDecoded += LPiece.FDecoded;
      }
    }
    const QByteArray LHead = R"({"name":"getAllChats","result":")";
    const QByteArray LLine = LHead + LBody + R"("})";
    SCOPED_TRACE(LLine.toStdString());
    // The same line made invalid at one place of its result.
    const qsizetype LAt =
        LHead.size() + LBoundaries[std::size_t(LRandom.bounded(int(LBoundaries.size())))];
    QByteArray LBroken = LLine;
    // Cases 0 and 1 of each four get a raw control character from 1 to 31, cases 2 and 3 the
    // unknown escape \x. As even and odd choose the pieces, both faults meet both kinds of text.
    if (LCase % 4 < 2)
      LBroken.insert(LAt, char(1 + LRandom.bounded(31)));
    else
      LBroken.insert(LAt, R"(\x)");
    for (const bool LValid : {true, false}) {
      const QByteArray& LText = LValid ? LLine : LBroken;
      TResponseConsoleMessage LCopied;
      EXPECT_EQ(nuntio::json::MapJson(LCopied, LText).FStatus,
                LValid ? nuntio::json::TMapStatus::Mapped : nuntio::json::TMapStatus::InvalidJson);
      TResponseConsoleMessage LInPlace;
      // A deep copy, because the reusing call may write into the buffer it is given, and LText
      // refers to a line that is still needed.
      QByteArray LOwn(LText.constData(), LText.size());
      EXPECT_EQ(nuntio::json::MapJsonReusing(LInPlace, LOwn).FStatus,
                LValid ? nuntio::json::TMapStatus::Mapped : nuntio::json::TMapStatus::InvalidJson);
      // A broken text has to leave the result empty, not filled up to the fault.
      EXPECT_EQ(LCopied.Result, LValid ? LDecoded : QByteArray());
      EXPECT_EQ(LInPlace.Result, LCopied.Result);
      // The name stands before the broken place and is valid by itself, yet it must not be kept
      // either.
      EXPECT_EQ(LInPlace.Name, LValid ? "getAllChats" : "");
    }
  }
}

// A JSON text carried in a string (a large answer's result) is decoded in blocks of
// bytes, in place or into a copy, in each way the processor offers: escapes of every
// kind, at every offset within a block (across its end too) and next to the closing
// quote, decode the same every way, and a control character or a bad escape anywhere
// makes the text invalid.
TEST_F(TModelMapping, EscapedResultDecodesAlikeInPlaceAndCopied) {
  using nuntio::json::detail::TStringDecoder;
  // Remembers the decoder in use, so that the last line can put it back; the cap set in the loop
  // applies beyond this test.
  const TStringDecoder LWidest = nuntio::json::detail::StringDecoder();
  for (const TStringDecoder LDecoder :
       {TStringDecoder::Plain, TStringDecoder::Shuffle, TStringDecoder::Compress}) {
    // The call returns the decoder that is really in force. If the processor lacks the one asked
    // for, another comes back and the round is left out, as it would only repeat a different one.
    if (nuntio::json::detail::CapStringDecoder(LDecoder) != LDecoder) continue;
    SCOPED_TRACE(int(LDecoder));
    DecodeEscapedResults();
  }
  nuntio::json::detail::CapStringDecoder(LWidest);
}

// A text whose buffer ends with the text (what remove() from the front leaves, and raw
// data): the mapper reads blocks of bytes at a time, never past the end, which the
// sanitizer build would catch as a heap overflow.
TEST_F(TModelMapping, TextIsNotReadPastItsEnd) {
  const QByteArray LText = R"({"size":1.5,"fullHeight":7,"aspectRatio":0.12345678901})";
  QByteArray LShifted;
  // With the room reserved up front, the text is appended right behind the 128 blanks in one
  // buffer. Removing the blanks from the front lets the text keep its place at the back.
  LShifted.reserve(128 + LText.size());
  LShifted.append(QByteArray(128, ' ')).append(LText);
  LShifted.remove(0, 128);
  // The free bytes that capacity() counts now lie before the text. A reader that took them as room
  // behind the text would run past the buffer, which is the mistake this test is meant to show.
  ASSERT_GE(LShifted.capacity() - LShifted.size(), 64);  // the room capacity() reports

  TMediaDataClass LMedia;
  ASSERT_EQ(nuntio::json::MapJson(LMedia, LShifted).FStatus, nuntio::json::TMapStatus::Mapped);
  EXPECT_EQ(LMedia.size, 1.5);
  EXPECT_EQ(LMedia.fullHeight, 7);
  EXPECT_DOUBLE_EQ(LMedia.aspectRatio, 0.12345678901);
  // A long string running to the last byte of an allocation, escaped and not.
  for (const QByteArray& LBody : {QByteArray(40, 'a'), QByteArray(40, 'a') + R"(\\)"}) {
    const QByteArray LText = R"({"type":")" + LBody + R"("})";
    // The vector holds exactly the text's bytes, without the terminating zero that a QByteArray of
    // its own would add.
    const std::vector<char> LExact(LText.begin(), LText.end());
    TMediaDataClass LRawMedia;
    // fromRawData does not copy, so LExact has to outlive LRaw and the mapping reads straight from
    // the vector's memory.
    const QByteArray LRaw = QByteArray::fromRawData(LExact.data(), qsizetype(LExact.size()));
    ASSERT_EQ(nuntio::json::MapJson(LRawMedia, LRaw).FStatus, nuntio::json::TMapStatus::Mapped);
    // The raw literal holds two backslashes, which are one escape: 42 bytes in the text decode to
    // 41 characters.
    EXPECT_EQ(LRawMedia.type.size(), LBody.endsWith('\\') ? 41 : 40);
  }
}

// TContactClass has a field "name" of its own besides the inherited "Name". Matching ignores
// letter case, so both would fit, and the class's own field wins. Without such a field the member
// goes to the inherited one, as the status message shows.
TEST_F(TModelMapping, OwnNameFieldTakesTheMemberAndBaseNameStaysEmpty) {
  const TContactClass LContact(R"({"name":"Ana","id":"5511987654321@c.us"})");
  EXPECT_EQ(LContact.name, "Ana");
  EXPECT_TRUE(LContact.Name.isEmpty());
  EXPECT_EQ(LContact.TypeHeader, Th_None);
  const TResponseStatusMessage LStatus(R"({"name":"getStatus","id":"1","status":"ok"})");
  EXPECT_EQ(LStatus.Name, "getStatus");
  EXPECT_EQ(LStatus.TypeHeader, Th_GetStatusMessage);
}

// Follows a whole chat list down to its deepest parts. Objects made by the mapper for list
// elements or members do not go through the steps of a construction from own text, so some values
// differ from those of the same class built directly.
TEST_F(TModelMapping, RealisticChatListWithEveryMediaType) {
  const TChatList LList(Fixture("chats_result.json"));
  ASSERT_FALSE(LList.JsonString.isEmpty());
  // An ASSERT, because the elements 0 to 2 are accessed further down without another check.
  ASSERT_EQ(LList.Result.size(), 3u);

  const TChatClass& LChat = *LList.Result[0];
  EXPECT_EQ(LChat.KindTypeNumber, TypUndefined);  // created inside a list
  EXPECT_EQ(LChat.unreadCount, 9);
  ASSERT_NE(LChat.lastReceivedKey, nullptr);
  EXPECT_EQ(LChat.lastReceivedKey->_serialized, "false_5511987654321@c.us_3EB0A1");
  ASSERT_NE(LChat.contact, nullptr);
  EXPECT_EQ(LChat.contact->labels, QStringList({"cliente", "vip"}));
  ASSERT_NE(LChat.contact->profilePicThumbObj, nullptr);
  EXPECT_EQ(LChat.contact->profilePicThumbObj->tag, "1669812345");
  // The same member is created when a chat is built from its own text; here it exists only if the
  // text holds it.
  EXPECT_EQ(LChat.groupMetadata, nullptr);  // absent member, no own construction
  ASSERT_NE(LChat.presence, nullptr);
  EXPECT_EQ(LChat.presence->chatstates.size(), 1u);
  EXPECT_TRUE(LChat.presence->Result.empty());  // sharing is an own-construction step
  ASSERT_EQ(LChat.messages.size(), 9u);

  QStringList LTypes;
  for (const auto& LMessage : LChat.messages) LTypes << LMessage->type;
  // Compares all nine types at once and so fixes the positions that the checks below rely on, such
  // as 5 for the document and 7 for the location.
  EXPECT_EQ(LTypes, QStringList({"chat", "image", "video", "audio", "ptt", "document", "sticker",
                                 "location", "vcard"}));
  const TMessagesClass& LText = *LChat.messages[0];
  EXPECT_EQ(LText.body, QStringLiteral(u"Olá! Quero um orçamento 😀"));
  ASSERT_NE(LText.sender, nullptr);
  EXPECT_EQ(LText.sender->pushname, "Ana Souza");
  EXPECT_EQ(LText.sender->profilePicThumbObj->eurl, "https://pps.example/v/t61/ana.jpg");
  ASSERT_NE(LText.chat, nullptr);
  // The chat inside a message is an object of its own, filled from the message's text, and not a
  // link back to the chat around it.
  EXPECT_EQ(LText.chat->unreadCount, 9);
  EXPECT_EQ(LText.mediaData, nullptr);

  const TMessagesClass& LImage = *LChat.messages[1];
  EXPECT_EQ(LImage.Caption, "Foto do produto");
  EXPECT_EQ(LImage.Size, 48213);
  EXPECT_EQ(LImage.labels, QStringList({"foto"}));
  ASSERT_NE(LImage.mediaData, nullptr);
  EXPECT_EQ(LImage.mediaData->fullHeight, 1280);
  EXPECT_DOUBLE_EQ(LImage.mediaData->aspectRatio, 0.5625);
  EXPECT_TRUE(LImage.mediaData->mediaBlob.isEmpty());
  ASSERT_NE(LImage.mediaData->preview, nullptr);
  EXPECT_EQ(LImage.mediaData->preview->_b64, "iVBORw0KGgo=");
  EXPECT_DOUBLE_EQ(LChat.messages[2]->mediaData->animationDuration, 12.5);
  EXPECT_TRUE(LChat.messages[2]->mediaData->preview->released);
  EXPECT_EQ(LChat.messages[5]->pageCount, 3);
  EXPECT_DOUBLE_EQ(LChat.messages[7]->lat, -23.5505199);
  EXPECT_EQ(LChat.messages[7]->content, "Av. Paulista, 1000");
  const TMessagesClass& LCard = *LChat.messages[8];
  // The line breaks arrive as \n escapes in the JSON and have to be real ones here, or the card
  // could not be read line by line.
  EXPECT_TRUE(LCard.body.contains("\nFN:Bruno\n"));
  ASSERT_EQ(LCard.buttons.size(), 2u);
  EXPECT_EQ(LCard.buttons[1]->DisplayText, QStringLiteral(u"Não"));

  const TChatClass& LGroup = *LList.Result[1];
  EXPECT_TRUE(LGroup.isGroup);
  ASSERT_NE(LGroup.groupMetadata, nullptr);
  ASSERT_EQ(LGroup.groupMetadata->participants.size(), 3u);
  EXPECT_TRUE(LGroup.groupMetadata->participants[0]->isSuperAdmin);
  EXPECT_EQ(LGroup.groupMetadata->participants[2]->id, "5521912345678@c.us");
  EXPECT_TRUE(LGroup.groupMetadata->pendingParticipants.empty());
  EXPECT_EQ(LGroup.messages[0]->mentionedJidList, QStringList({"5511900000001@c.us"}));
  // The chat in the message names one participant, the group around it three: neither is completed
  // from the other.
  EXPECT_EQ(LGroup.messages[0]->chat->groupMetadata->participants.size(), 1u);
  EXPECT_EQ(LList.Result[2]->muteExpiration, -1);
}

// Only "chat" and "group", in any letter case, have a type of their own; anything else ends as
// TypList. The last row shows that this step and the creation of the parts happen even when the
// text is not JSON.
TEST_F(TModelMapping, ChatKindGivesTheNumberType) {
  const struct {
    const char* FJson;
    TTypeNumber FType;
  } LCases[] = {
      {R"({"kind":"chat"})", TypContact},
      {R"({"kind":"Group"})", TypGroup},
      {R"({"kind":"broadcast"})", TypList},
      {R"({"id":"x"})", TypList},
      {"not json", TypList},
  };
  for (const auto& LCase : LCases) {
    SCOPED_TRACE(LCase.FJson);
    const TChatClass LChat(QByteArray(LCase.FJson));
    EXPECT_EQ(LChat.KindTypeNumber, LCase.FType);
    EXPECT_NE(LChat.lastReceivedKey, nullptr);
    EXPECT_NE(LChat.contact, nullptr);
    EXPECT_NE(LChat.groupMetadata, nullptr);
  }
  const TChatClass LFilled(R"({"contact":{"name":"Ana"},"IsGroup":true,"isReadOnly":null})");
  EXPECT_EQ(LFilled.contact->name, "Ana");
  EXPECT_EQ(LFilled.contact->profilePicThumbObj, nullptr);  // a member's object: no own steps
  EXPECT_TRUE(LFilled.isGroup);
  // A null counts as false and, unlike a value of the wrong type, does not stop the mapping.
  EXPECT_FALSE(LFilled.isReadOnly);
}

// "{}" is a valid answer: the list is empty but JsonString is set, and this is how a caller tells
// it from a failed mapping.
TEST_F(TModelMapping, EmptyObjectGivesAnEmptyListAndIsLogged) {
  EnableLog();
  const TChatList LList("{}");
  EXPECT_TRUE(LList.Result.empty());
  EXPECT_EQ(LList.JsonString, "{}");
  EXPECT_TRUE(LogText().contains(" - TChatList]  \r\n{"));
}

TEST_F(TModelMapping, MappingErrorIsLoggedUnderTheClassNameInvalidJsonIsNot) {
  EnableLog();
  // The field battery takes a number, so this text is valid JSON that fails in the mapping.
  const TGetMeClass LMe(R"({"battery":"high"})");
  EXPECT_NE(LMe.phone, nullptr);
  const QString LLog = LogText();
  EXPECT_TRUE(LLog.contains(" - ERROR TGetMeClass]  \r\n")) << LLog.toStdString();
  EXPECT_TRUE(LLog.contains("battery"));
  const TGetMeClass LInvalid(R"({"battery":)");
  // The log has to be unchanged after the invalid text: a failure of that kind is told only by the
  // empty JsonString.
  EXPECT_EQ(LogText(), LLog);
}

TEST_F(TModelMapping, PresenceSharesItsStatesWithResult) {
  const TPresenceClass LPresence(R"({"id":"x","chatstates":[{"teste":"a"},{"teste":"b"}]})");
  ASSERT_EQ(LPresence.Result.size(), 2u);
  // Comparing addresses shows that both lists hold the same objects, so a change made through one
  // is seen through the other.
  EXPECT_EQ(LPresence.Result[1].get(), LPresence.chatstates[1].get());
  EXPECT_EQ(LPresence.Result[1]->teste, "b");
}

TEST_F(TModelMapping, OwnProfileFillsItsPartsAndKeepsTheToken) {
  const QByteArray LResult = Fixture("getme_result.json");
  // The fixture wraps the profile as {"result":...}. The head has 10 characters and the closing
  // brace 1, so the length is the trimmed size less 11. This holds only while the file starts with
  // exactly that head.
  const TGetMeClass LMe(LResult.mid(10, LResult.trimmed().size() - 11));
  ASSERT_FALSE(LMe.JsonString.isEmpty());
  EXPECT_EQ(LMe.battery, 87);
  EXPECT_TRUE(LMe.plugged);
  // The object keeps the token in full; hiding it is the business of the log.
  EXPECT_EQ(LMe.serverToken, "1@SrvTok3n/Secr3tValue+AbCdEf==");
  EXPECT_EQ(LMe.phone->device_model, "moto g(8)");
  EXPECT_EQ(LMe.phone->mcc, "724");
  EXPECT_EQ(LMe.status->status, QStringLiteral(u"Disponível"));
  EXPECT_FALSE(LMe.phone->NuntioWorking);
}

// Each class takes its value out of the answer in its own way, so the rules differ from one to the
// next and JsonString is not a sign of success for all of them.
TEST_F(TModelMapping, AnswerClassesDeriveTheirValues) {
  EXPECT_EQ(TResponseMyNumber(R"({"result":"5511900000001@c.us"})").Result, "5511900000001");
  // The number is what stands before the "@"; without one the result is empty, not the whole text.
  EXPECT_EQ(TResponseMyNumber(R"({"result":"5511900000001"})").Result, "");
  EXPECT_EQ(TResponseBattery(R"({"result":85})").Result, "85");
  EXPECT_TRUE(TOnChangeConnect(R"({"result":true})").Result);
  const TResponseCheckIsValidNumber LCheck(R"({"result":true,"Number":"5511987654321"})");
  EXPECT_TRUE(LCheck.Result);
  EXPECT_EQ(LCheck.Number, "5511987654321");

  const QByteArray LPicture = R"({"result":"data:image/png;base64,iVBORw0KGgoAAAANSUhEUg=="})";
  const TResponseGetProfilePicThumb LThumb(LPicture);
  EXPECT_EQ(LThumb.Base64, "iVBORw0KGgoAAAANSUhEUg==");
  // The picture class fills Base64 without keeping the text, so Base64 is the field to test for
  // success.
  EXPECT_TRUE(LThumb.JsonString.isEmpty());
  EXPECT_TRUE(LThumb.Name.isEmpty());
  EXPECT_TRUE(TResponseGetProfilePicThumb("short").Base64.isEmpty());

  // The result is itself JSON text carried in a string. One level of escaping is removed and the
  // rest stays text; ToJsonString puts that level back.
  const TClassAllGroupContacts LContacts(R"({"result":"[\"5511@c.us\",\"5521@c.us\"]"})");
  EXPECT_EQ(LContacts.result, R"(["5511@c.us","5521@c.us"])");
  EXPECT_EQ(TClassAllGroupContacts::FromJsonString(R"({"RESULT":"x"})")->result, "x");
  // Text that cannot be read still gives an object, with an empty result and not a null pointer.
  EXPECT_TRUE(TClassAllGroupContacts::FromJsonString("nope")->result.isEmpty());
  EXPECT_EQ(LContacts.ToJsonString(), R"({"result":"[\"5511@c.us\",\"5521@c.us\"]"})");
}

// The numbers are cut out of the text rather than read by a parser, so the text has to be compact.
// The rows with a blank show the effect: after a comma it stays in the number, and after the
// opening brace the head is not recognised and remains in the first entry.
TEST_F(TModelMapping, GroupListsAreCutOutOfTheCompactText) {
  const TRetornoAllGroups LGroups(
      R"({"result":["120363000000000001@g.us","120363000000000002@g.us"]})");
  EXPECT_EQ(LGroups.Numbers, QStringList({"120363000000000001@g.us", "120363000000000002@g.us"}));
  EXPECT_EQ(TRetornoAllGroups(R"({"result":["120363000000000001@g.us"]})").Numbers,
            QStringList({"120363000000000001@g.us"}));
  EXPECT_TRUE(TRetornoAllGroups(R"({"result":[]})").Numbers.isEmpty());
  EXPECT_TRUE(TRetornoAllGroups("not json").Numbers.isEmpty());
  EXPECT_EQ(TRetornoAllGroups(R"({"result":["a@g.us", "b@g.us"]})").Numbers,
            QStringList({"a@g.us", " b@g.us"}));
  EXPECT_EQ(TRetornoAllGroups(R"({ "result":["a@g.us"]})").Numbers,
            QStringList({"{ result:[a@g.us"}));

  const TRetornoAllGroupAdmins LAdmins(R"({"result":["5511900000001@c.us","5511987654321@c.us"]})");
  EXPECT_EQ(LAdmins.Numbers, QStringList({"5511900000001@c.us", "5511987654321@c.us"}));
}

// The wait is a static setting, in milliseconds, that applies to each object built from its own
// text from then on. A valid text has to take at least that long, while an invalid one returns
// without waiting.
TEST_F(TModelMapping, BuildingFromOwnTextWaitsTheConstructionTime) {
  TClassPadrao::SetConstructionWait(10);
  QElapsedTimer LTimer;
  LTimer.start();
  const TResponseCheckIsConnected LCheck(R"({"result":true})");
  EXPECT_GE(LTimer.elapsed(), 10);
  // A wait far longer than a busy machine's pause, so that "no wait" cannot be missed.
  TClassPadrao::SetConstructionWait(3000);
  LTimer.restart();
  const TResponseCheckIsConnected LInvalid("{");
  EXPECT_LT(LTimer.elapsed(), 3000);
}

// Writes a message out and maps it again, so that the test depends on the values and not on the
// layout of the text. The quote in the id shows that strings are escaped on the way out.
TEST_F(TModelMapping, ToJsonStringWritesTheFieldsBack) {
  const TMessagesClass LMessage(
      R"({"id":"a\"b","t":5,"labels":["x"],"sender":{"id":"s"},"buttons":[{"ID":"1"}]})");
  const TMessagesClass LAgain(LMessage.ToJsonString());
  EXPECT_EQ(LAgain.id, "a\"b");
  EXPECT_EQ(LAgain.t, 5);
  EXPECT_EQ(LAgain.labels, QStringList({"x"}));
  EXPECT_EQ(LAgain.sender->id, "s");
  ASSERT_EQ(LAgain.buttons.size(), 1u);
  EXPECT_EQ(LAgain.buttons[0]->ID, "1");
}

// A data URI of a PNG whose Base64 payload is comfortably above 3000 characters.
QString QrDataUri(quint32 PSeed) {
  // 64 x 64 pixels of 3 bytes are 12,288 bytes of noise, which hardly compress and give about
  // 16,400 Base64 characters. Each seed gives another picture and so another code.
  QImage LImage(64, 64, QImage::Format_RGB32);
  QRandomGenerator LRandom(PSeed);
  for (int y = 0; y < LImage.height(); ++y)
    for (int x = 0; x < LImage.width(); ++x) LImage.setPixel(x, y, LRandom.generate() & 0xFFFFFF);
  QByteArray LPng;
  QBuffer LBuffer(&LPng);
  LBuffer.open(QIODevice::WriteOnly);
  LImage.save(&LBuffer, "PNG");
  return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(LPng.toBase64());
}

// Writes the compact form with the result as a nested object. The two-argument arg() fills both
// places in one pass, so a "%" in a value would not be taken for a place.
QByteArray QrLine(const QString& PName, const QString& PUri) {
  return QStringLiteral(R"({"name":"%1","result":{"AQrCode":"%2"}})").arg(PName, PUri).toUtf8();
}

TEST_F(TModelMapping, QrCodeIsDecodedOncePerNewCode) {
  const QString LUri = QrDataUri(1);
  // 22 is the length of the prefix "data:image/png;base64,"; the payload has to be long enough for
  // the code to be decoded at all.
  ASSERT_GT(LUri.size() - 22, 3000);
  auto LFirst = TQrCodeClass::Create(QrLine("getQrCode", LUri));
  ASSERT_NE(LFirst, nullptr);
  EXPECT_EQ(LFirst->Tags, TQrCodeRets({TQR_Data}));
  EXPECT_EQ(LFirst->TypeHeader, Th_GetQrCodeForm);
  ASSERT_NE(LFirst->Result, nullptr);
  EXPECT_TRUE(LFirst->Result->AQrCodeSucess);
  EXPECT_TRUE(LFirst->Result->AImageDif);
  EXPECT_TRUE(LFirst->Result->AQrCodeQuestion());
  EXPECT_EQ(LFirst->Result->AQrCodeImage.size(), QSize(64, 64));
  // The code just built is remembered globally, and the next one is compared with it.
  EXPECT_EQ(FUltimoQrCode, LUri);

  auto LSame = TQrCodeClass::Create(QrLine("getQrCode", LUri));
  // For a repeated code nothing is decoded: the difference and success flags are both off and the
  // picture is null, so the caller has to keep the one it already shows.
  EXPECT_FALSE(LSame->Result->AImageDif);
  EXPECT_FALSE(LSame->Result->AQrCodeSucess);
  EXPECT_TRUE(LSame->Result->AQrCodeImage.isNull());

  // Forgetting the last code makes the same URI count as new once more.
  ClearLastQrcodeCtr();
  EXPECT_TRUE(TQrCodeClass::Create(QrLine("getQrCode", LUri))->Result->AQrCodeQuestion());

  // The web mode's name shifts the text: no tag.
  auto LWeb = TQrCodeClass::Create(QrLine("getQrCodeWEB", QrDataUri(2)));
  EXPECT_TRUE(LWeb->Tags.IsEmpty());
  EXPECT_EQ(LWeb->TypeHeader, Th_GetQrCodeWEB);
  EXPECT_TRUE(LWeb->Result->AQrCodeQuestion());
}

// A code's picture decoded ahead while its line goes through the intake is the picture
// of that very code: a picture decoded for another code is never taken.
TEST_F(TModelMapping, QrPictureDecodedAheadIsTakenOnlyForItsOwnCode) {
  const QString LUriA = QrDataUri(11);
  const QString LUriB = QrDataUri(12);
  // Decodes the URI separately from the code under test, to have a picture to compare with.
  const auto Picture = [](const QString& PUri) {
    QImage LImage;
    LImage.loadFromData(QByteArray::fromBase64(PUri.mid(22).toLatin1()));
    return LImage;
  };
  // FAhead is the code decoded in advance and FBuilt the one then built. In the second and third
  // rows they differ, so a picture of the wrong code lies ready and must be left alone.
  const struct {
    const char* FCase;
    QString FAhead, FBuilt;
  } LCases[] = {{"same code", LUriA, LUriA}, {"another code", LUriA, LUriB}, {"then the first again", LUriB, LUriA}};
  // Without an application nothing would wait for a decoding as the process ends: none is
  // started.
  ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(10000));
  PrefetchQrPicture(QrLine("getQrCode", LUriA));
  EXPECT_EQ(QThreadPool::globalInstance()->activeThreadCount(), 0);
  // QCoreApplication keeps references to argc and argv, so they are declared before it and live
  // longer.
  int LArgc = 1;
  char LName[] = "model";
  char* LArgv[] = {LName, nullptr};
  const QCoreApplication LApp(LArgc, LArgv);
  for (const auto& LCase : LCases) {
    // Without this the last code could equal the one about to be built, which would then count as
    // a repeat and carry no picture.
    ClearLastQrcodeCtr();
    PrefetchQrPicture(QrLine("getQrCode", LCase.FAhead));
    // Waits until the decoding in the thread pool is done, so that its picture is ready when
    // Create looks for one. Otherwise the outcome would depend on timing.
    ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(10000));
    auto LQr = TQrCodeClass::Create(QrLine("getQrCode", LCase.FBuilt));
    ASSERT_NE(LQr->Result, nullptr) << LCase.FCase;
    EXPECT_TRUE(LQr->Result->AQrCodeQuestion()) << LCase.FCase;
    EXPECT_EQ(LQr->Result->AQrCodeImage, Picture(LCase.FBuilt)) << LCase.FCase;
    EXPECT_EQ(LQr->Result->AQrCodeImageStream, QByteArray::fromBase64(LCase.FBuilt.mid(22).toLatin1()))
        << LCase.FCase;
  }
  // A line whose text is escaped, or of another form, is decoded when built, as before.
  ClearLastQrcodeCtr();
  QString LEscaped = LUriB;
  // "\/" is a valid JSON escape for "/", so the line differs in its bytes but stands for the same
  // URI.
  LEscaped.replace(u'/', QStringLiteral("\\/"));
  const QByteArray LEscapedLine = QrLine("getQrCodeWEB", LEscaped);
  PrefetchQrPicture(LEscapedLine);
  ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(10000));
  auto LQr = TQrCodeClass::Create(LEscapedLine);
  // The code has to come out without the escapes, though the line carried them.
  EXPECT_EQ(LQr->Result->AQrCode, LUriB);
  EXPECT_EQ(LQr->Result->AQrCodeImage, Picture(LUriB));
}

TEST_F(TModelMapping, QrCodeEdgeCases) {
  // A payload of 2998 characters plus its line break is too short to decode.
  const QString LShort = QStringLiteral("data:image/png;base64,") + QString(2998, u'A');
  auto LQr = TQrCodeClass::Create(QrLine("getQrCode", LShort));
  // A code that is new but cannot be shown: the difference flag is set, success is not. The two
  // have to be looked at together.
  EXPECT_TRUE(LQr->Result->AImageDif);
  EXPECT_FALSE(LQr->Result->AQrCodeSucess);
  EXPECT_TRUE(LQr->Result->AQrCodeImageStream.isEmpty());
  // Long enough but not a picture.
  auto LJunk = TQrCodeClass::Create(
      QrLine("getQrCode", QStringLiteral("data:image/png;base64,") + QString(4000, u'A')));
  EXPECT_TRUE(LJunk->Result->AImageDif);
  EXPECT_FALSE(LJunk->Result->AQrCodeSucess);

  // The second argument lists tags that the text has to carry, and all of them are required: Data
  // with Img gives null as well, since only Data is found. Callers that ask for tags have to check
  // for null.
  EXPECT_EQ(TQrCodeClass::Create(QrLine("getQrCode", LShort), {TQR_Http}), nullptr);
  EXPECT_EQ(TQrCodeClass::Create(QrLine("getQrCode", LShort), {TQR_Data, TQR_Img}), nullptr);
  ClearLastQrcodeCtr();
  auto LRequired = TQrCodeClass::Create(QrLine("getQrCode", LShort), {TQR_Data});
  ASSERT_NE(LRequired, nullptr);
  EXPECT_TRUE(LRequired->Tags.Contains(TQR_Data));

  auto LNoResult = TQrCodeClass::Create(R"({"name":"getQrCode"})");
  ASSERT_NE(LNoResult, nullptr);
  // A line without a result still gives an object, but its Result is null and has to be checked
  // before use.
  EXPECT_EQ(LNoResult->Result, nullptr);

  // An empty result is valid and leaves both flags off, so it is neither a new code nor an error.
  const TResultQRCodeClass LClear(R"({"result":[]})");
  EXPECT_FALSE(LClear.AQrCodeSucess);
  EXPECT_FALSE(LClear.AImageDif);
  EXPECT_TRUE(LClear.AQrCodeImage.isNull());
  EXPECT_EQ(LClear.JsonString, R"({"result":[]})");
}

}  // namespace
