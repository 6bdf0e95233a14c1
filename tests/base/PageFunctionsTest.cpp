#include "base/PageFunctions.h"

#include "base/Constant.h"

#include <gtest/gtest.h>

// Readable failure messages.
inline void PrintTo(const QString& PText, std::ostream* POut) {
  *POut << '"' << PText.toStdString() << '"';
}
inline void PrintTo(const QStringList& PList, std::ostream* POut) {
  *POut << '[' << PList.join(QStringLiteral(", ")).toStdString() << ']';
}

namespace {

// What a template needs of the page script, read from its text: WAPI with or without
// "window.", the page's modules, the script's own globals; never the browser's functions.
TEST(PageFunctions, ReadFromTheTemplatesText) {
  const struct {
    const QString* FTemplate;
    QStringList FFunctions;
    const char* FName;
  } cases[] = {
      {&FrmConsole_JS_VAR_SendMsg,
       {"Store.WapQuery.sendChatstateComposing", "WAPI.sendMessageToID"},
       "sendMessageToID"},
      {&FrmConsole_JS_VAR_SendContact,
       {"Store.WapQuery.sendChatstateComposing", "WAPI.sendVCard"},
       "sendVCard"},
      {&FrmConsole_JS_IsLoggedIn, {"WAPI.isLoggedIn"}, "isLoggedIn"},
      {&FrmConsole_JS_VAR_CheckIsValidNumber,
       {"WAPI.isValidNumber", "SetConsoleMessage"},
       "isValidNumber"},
      {&FrmConsole_JS_VAR_groupAddParticipant,
       {"WAPI.addParticipant", "WAPI.getGroupParticipantIDs"},
       "addParticipant"},
      {&FrmConsole_JS_VAR_StartMonitor, {"startMonitor"}, "startMonitor"},
      {&FrmConsole_JS_GetMyNumber, {"getMyNumber"}, "getMyNumber"},
      {&FrmConsole_JS_monitorQRCode, {}, ""},
      {&FrmConsole_JS_refreshOnlyQRCode, {}, ""},
      {&FrmConsole_JS_VAR_Logout, {}, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PageFunctionsOf(*c.FTemplate), c.FFunctions) << c.FTemplate->toStdString();
    EXPECT_EQ(CommandNameOf(*c.FTemplate), QLatin1String(c.FName)) << c.FTemplate->toStdString();
  }
  // A call on another object, or a name that merely ends like one, is not the page's.
  EXPECT_EQ(PageFunctionsOf("x.getMyNumber(); myWAPI.f(); a.Store.M.g(); WAPI.h ()"),
            QStringList{"WAPI.h"});
}

// Every template counts: the requirements hold each page function of each template once.
TEST(PageFunctions, RequirementsCoverEveryTemplate) {
  const QStringList& all = PageScriptRequirements();
  for (const QString* command : CommandTemplates())
    for (const QString& name : PageFunctionsOf(*command))
      EXPECT_TRUE(all.contains(name)) << name.toStdString();
  QStringList once = all;
  EXPECT_EQ(once.removeDuplicates(), 0);
  for (const char* name : {"startMonitor", "stopMonitor", "getMyNumber", "SetConsoleMessage",
                           "WAPI.revokeGroupInviteLink", "WAPI.teste"})
    EXPECT_TRUE(all.contains(QLatin1String(name))) << name;
}

// A missing object takes everything below it; a longer name with the same start does not.
TEST(PageFunctions, MissingNamesCoverWhatLiesBelowThem) {
  const QStringList needed{"Store.WapQuery.sendChatstateComposing", "WAPI.sendLocation"};
  const struct {
    QStringList FMissing;
    QStringList FTaken;
  } cases[] = {
      {{}, {}},
      {{"WAPI.sendLocation"}, {"WAPI.sendLocation"}},
      {{"WAPI"}, {"WAPI"}},
      {{"Store.WapQuery", "WAPI.getStatus"}, {"Store.WapQuery"}},
      {{"WAPI.send", "WAPI.sendLocationX", "Store.Wap"}, {}},
      {{"getMyNumber", "Store", "WAPI.sendLocation"}, {"Store", "WAPI.sendLocation"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MissingOf(needed, c.FMissing), c.FTaken) << c.FMissing.join(u',').toStdString();
}

}  // namespace
