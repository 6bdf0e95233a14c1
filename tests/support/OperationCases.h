#pragma once

// One table of the component's operations for the tests that drive them end to end:
// each case as a bot command and as a gateway route, the page function the simulator
// must record with exactly the arguments its command template gives (numbers
// normalized, texts as data), and the fields the answer carries. The bot's tests and
// the gateway's run the same rows against the simulated page.

namespace OperationCases {

inline constexpr char kGroup[] = "120363000000000001@g.us";
// The group the simulated account joins by its invite link, then leaves and deletes.
inline constexpr char kInviteGroup[] = "120363000000000002@g.us";
inline constexpr char kInviteLink[] = "https://chat.sim.invalid/SimConvite0001";
// A picture address nothing answers on: the page draws a stand-in.
inline constexpr char kPictureUrl[] = "http://127.0.0.1:9/p.jpg";

struct TCase {
  const char* Command;   // the bot command's members after "id"
  const char* Method;    // the gateway's route, below /api/sessions/{name}
  const char* Path;
  const char* Body;      // JSON, or nullptr
  const char* Function;  // the page function called
  const char* Args;      // its arguments, as a JSON array
  const char* Fields;    // members the answer has besides "ok", space-separated
};

// In an order the page keeps: queries first, then the changes (a group change's
// follow-up list is awaited before the group's lists are asked for again).
inline constexpr TCase kCases[] = {
    {R"("cmd":"send_contact","to":"11987654321","contact":"5521912345678","name":"Bruno")",
     "POST", "/messages/contact",
     R"({"to":"11987654321","contact":"5521912345678@c.us","name":"Bruno"})", "sendVCard",
     R"(["5511987654321@c.us","BEGIN:VCARD\nVERSION:3.0\nN:;0;;;\nFN:Bruno\nTEL;type=CELL;waid=5521912345678:5521912345678\nEND:VCARD"])",
     ""},
    {R"("cmd":"send_link","to":"5511987654321@c.us","url":"https://example.invalid/a?b=1","text":"veja \"isto\"")",
     "POST", "/messages/link",
     R"({"to":"5511987654321@c.us","url":"https://example.invalid/a?b=1","text":"veja \"isto\""})",
     "sendLinkWithAutoPreview",
     R"(["5511987654321@c.us","https://example.invalid/a?b=1","veja \"isto\""])", ""},
    {R"("cmd":"get_groups")", "GET", "/groups", nullptr, "getAllGroups", "[]", "groups"},
    {R"("cmd":"group_members","group":"120363000000000001@g.us")", "GET",
     "/groups/120363000000000001@g.us/members", nullptr, "getGroupParticipantIDs",
     R"(["120363000000000001@g.us"])", "group members admins"},
    {R"("cmd":"check_number","number":"21912345678")", "GET", "/numbers/21912345678", nullptr,
     "checkNumberStatus", R"(["5521912345678@c.us"])", "number valid"},
    {R"("cmd":"check_number","number":"5521912345678@c.us","form":"exists")", "GET",
     "/numbers/5521912345678@c.us?form=exists", nullptr, "isValidNumber",
     R"(["5521912345678@c.us"])", "number valid"},
    {R"("cmd":"contact_status","contact":"5531998765432")", "GET",
     "/contacts/5531998765432/status", nullptr, "getStatus", R"(["5531998765432@c.us"])",
     "contact statusText"},
    {R"("cmd":"get_me")", "GET", "/me", nullptr, "getMe", "[]", "me"},
    {R"("cmd":"battery")", "GET", "/battery", nullptr, "getBatteryLevel", "[]", "battery"},
    {R"("cmd":"is_connected")", "GET", "/connection", nullptr, "isConnected", "[]", "connected"},
    {R"("cmd":"check_delivered")", "GET", "/delivered", nullptr, "getDelivered", "[]",
     "delivered"},
    {R"("cmd":"profile_picture","url":"http://127.0.0.1:9/p.jpg")", "GET",
     "/profile-picture?url=http%3A%2F%2F127.0.0.1%3A9%2Fp.jpg", nullptr, "teste",
     R"(["http://127.0.0.1:9/p.jpg"])", "mimetype data"},
    {R"("cmd":"get_unread")", "GET", "/unread", nullptr, "getAllChats", "[]", "chats"},
    {R"("cmd":"set_profile_name","name":"Loja \"Sol\" \\ '); x")", "PUT", "/me/name",
     R"({"name":"Loja \"Sol\" \\ '); x"})", "setMyName", R"(["Loja \"Sol\" \\ '); x"])", ""},
    {R"("cmd":"set_profile_status","status":"Aberto até às 18h")", "PUT", "/me/status",
     R"({"status":"Aberto até às 18h"})", "setMyStatus", R"(["Aberto até às 18h"])", ""},
    {R"("cmd":"clear_chat","chat":"5511987654321@c.us")", "DELETE",
     "/chats/5511987654321@c.us/messages", nullptr, "clearChat", R"(["5511987654321@c.us"])", ""},
    {R"("cmd":"group_add","group":"120363000000000001@g.us","number":"31998765432")", "POST",
     "/groups/120363000000000001@g.us/members/31998765432", nullptr, "addParticipant",
     R"(["120363000000000001@g.us","5531998765432@c.us"])", ""},
    {R"("cmd":"group_promote","group":"120363000000000001@g.us","number":"5531998765432@c.us")",
     "POST", "/groups/120363000000000001@g.us/admins/5531998765432@c.us", nullptr,
     "promoteParticipant", R"(["120363000000000001@g.us","5531998765432@c.us"])", ""},
    {R"("cmd":"group_demote","group":"120363000000000001@g.us","number":"5531998765432")",
     "DELETE", "/groups/120363000000000001@g.us/admins/5531998765432", nullptr,
     "demoteParticipant", R"(["120363000000000001@g.us","5531998765432@c.us"])", ""},
    {R"("cmd":"group_remove","group":"120363000000000001@g.us","number":"5531998765432")",
     "DELETE", "/groups/120363000000000001@g.us/members/5531998765432", nullptr,
     "removeParticipant", R"(["120363000000000001@g.us","5531998765432@c.us"])", ""},
    {R"("cmd":"group_revoke_link","group":"120363000000000001@g.us")", "DELETE",
     "/groups/120363000000000001@g.us/invite", nullptr, "revokeGroupInviteLink",
     R"(["120363000000000001@g.us"])", ""},
    {R"("cmd":"create_group","name":"Novo Grupo","participant":"21912345678")", "POST", "/groups",
     R"({"name":"Novo Grupo","participant":"21912345678"})", "createGroup",
     R"(["Novo Grupo","5521912345678@c.us"])", ""},
    {R"("cmd":"group_join","link":"https://chat.sim.invalid/SimConvite0001")", "POST",
     "/groups/join", R"({"link":"https://chat.sim.invalid/SimConvite0001"})", "joinGroupViaLink",
     R"(["https://chat.sim.invalid/SimConvite0001"])", ""},
    {R"("cmd":"group_leave","group":"120363000000000002@g.us")", "POST",
     "/groups/120363000000000002@g.us/leave", nullptr, "leaveGroup",
     R"(["120363000000000002@g.us"])", ""},
    {R"("cmd":"group_delete","group":"120363000000000002@g.us")", "DELETE",
     "/groups/120363000000000002@g.us", nullptr, "deleteConversation",
     R"(["120363000000000002@g.us"])", ""},
    // Last: the bot's test keeps an invite request the page never answers in flight
    // meanwhile, and this one waits behind it.
    {R"("cmd":"group_invite_link","group":"120363000000000001@g.us")", "GET",
     "/groups/120363000000000001@g.us/invite", nullptr, "getGroupInviteLink",
     R"(["120363000000000001@g.us"])", "group link"},
};

// Refused before the page: the command, the route, and the code both give.
struct TRefused {
  const char* Command;
  const char* Method;
  const char* Path;
  const char* Body;
  const char* Code;
};

inline constexpr TRefused kRefused[] = {
    // A group where a contact belongs, and the reverse.
    {R"("cmd":"send_contact","to":"11987654321","contact":"120363000000000001@g.us","name":"G")",
     "POST", "/messages/contact", R"({"to":"11987654321","contact":"120363000000000001@g.us","name":"G"})",
     "invalid_number"},
    {R"("cmd":"group_add","group":"5511987654321@c.us","number":"5531998765432")", "POST",
     "/groups/5511987654321@c.us/members/5531998765432", nullptr, "invalid_argument"},
    {R"("cmd":"group_add","group":"120363000000000001@g.us","number":"120363000000000001@g.us")",
     "POST", "/groups/120363000000000001@g.us/members/120363000000000001@g.us", nullptr,
     "invalid_number"},
    {R"("cmd":"group_members","group":"Grupo Teste")", "GET", "/groups/Grupo%20Teste/members",
     nullptr, "invalid_argument"},
    // A line break would add lines to the card.
    {R"("cmd":"send_contact","to":"11987654321","contact":"5521912345678","name":"B\nTEL:1")",
     "POST", "/messages/contact", R"({"to":"11987654321","contact":"5521912345678","name":"B\nTEL:1"})",
     "invalid_argument"},
    {R"x("cmd":"send_link","to":"11987654321","url":"javascript:alert(1)","text":"x")x", "POST",
     "/messages/link", R"x({"to":"11987654321","url":"javascript:alert(1)","text":"x"})x",
     "invalid_argument"},
    {R"("cmd":"send_link","to":"11987654321","url":"https://example.invalid","text":"  ")", "POST",
     "/messages/link", R"({"to":"11987654321","url":"https://example.invalid","text":"  "})",
     "invalid_argument"},
    {R"("cmd":"create_group","name":" ","participant":"21912345678")", "POST", "/groups",
     R"({"name":" ","participant":"21912345678"})", "invalid_argument"},
    {R"("cmd":"group_join","link":"https://chat.sim.invalid/a/b?c")", "POST", "/groups/join",
     R"({"link":"https://chat.sim.invalid/a/b?c"})", "invalid_argument"},
    {R"("cmd":"group_join","link":"não é um convite")", "POST", "/groups/join",
     R"({"link":"não é um convite"})", "invalid_argument"},
    {R"("cmd":"check_number","number":"123")", "GET", "/numbers/123", nullptr, "invalid_number"},
    {R"("cmd":"check_number","number":"21912345678","form":"maybe")", "GET",
     "/numbers/21912345678?form=maybe", nullptr, "invalid_argument"},
    {R"("cmd":"clear_chat","chat":"Ana")", "DELETE", "/chats/Ana/messages", nullptr,
     "invalid_argument"},
    {R"("cmd":"set_profile_name","name":"")", "PUT", "/me/name", R"({"name":""})",
     "invalid_argument"},
    {R"("cmd":"profile_picture","url":"file:///etc/passwd")", "GET",
     "/profile-picture?url=file%3A%2F%2F%2Fetc%2Fpasswd", nullptr, "invalid_argument"},
};

// The page functions the refused rows would have called: none may be recorded.
inline constexpr const char* kRefusedFunctions[] = {
    "sendVCard",   "addParticipant",   "getGroupParticipantIDs", "sendLinkWithAutoPreview",
    "createGroup", "joinGroupViaLink", "checkNumberStatus",      "clearChat",
    "setMyName",   "teste"};

}  // namespace OperationCases
