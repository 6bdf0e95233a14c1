#include "gateway/Routes.h"

#include <QByteArray>

namespace {

using F = TArgFrom;
using T = TArgType;
constexpr TRouteArg kSendText[] = {{"to", F::Body, "to", T::Id, true},
                                   {"text", F::Body, "text", T::Text, true}};
constexpr TRouteArg kSendFile[] = {{"to", F::Query, "to", T::Id, true},
                                   {"text", F::Query, "caption", T::Text, false}};
constexpr TRouteArg kSendLocation[] = {{"to", F::Body, "to", T::Id, true},
                                       {"lat", F::Body, "lat", T::Number, true},
                                       {"lng", F::Body, "lng", T::Number, true},
                                       {"text", F::Body, "text", T::Text, false},
                                       {"name", F::Body, "name", T::Text, false}};
constexpr TRouteArg kMarkRead[] = {{"chat", F::Body, "chat", T::Id, true}};
constexpr TRouteArg kSendContact[] = {{"to", F::Body, "to", T::Id, true},
                                      {"contact", F::Body, "contact", T::Id, true},
                                      {"name", F::Body, "name", T::Id, true}};
constexpr TRouteArg kSendLink[] = {{"to", F::Body, "to", T::Id, true},
                                   {"url", F::Body, "url", T::Id, true},
                                   {"text", F::Body, "text", T::Text, true}};
constexpr TRouteArg kChatInPath[] = {{"chat", F::Path, "id", T::Id, true}};
constexpr TRouteArg kCreateGroup[] = {{"name", F::Body, "name", T::Text, true},
                                      {"participant", F::Body, "participant", T::Id, true}};
constexpr TRouteArg kJoinGroup[] = {{"link", F::Body, "link", T::Id, true}};
constexpr TRouteArg kGroupInPath[] = {{"group", F::Path, "id", T::Id, true}};
constexpr TRouteArg kGroupMember[] = {{"group", F::Path, "id", T::Id, true},
                                      {"number", F::Path, "number", T::Id, true}};
constexpr TRouteArg kCheckNumber[] = {{"number", F::Path, "number", T::Id, true},
                                      {"form", F::Query, "form", T::Id, false}};
constexpr TRouteArg kContactStatus[] = {{"contact", F::Path, "id", T::Id, true}};
constexpr TRouteArg kProfileName[] = {{"name", F::Body, "name", T::Text, true}};
constexpr TRouteArg kProfileStatus[] = {{"status", F::Body, "status", T::Text, true}};
constexpr TRouteArg kProfilePicture[] = {{"url", F::Query, "url", T::Id, true}};

constexpr TRoute kRoutes[] = {
    {TRouteId::Health, "GET", "/health", TBodyKind::None, true},
    {TRouteId::Metrics, "GET", "/metrics", TBodyKind::None, false},
    {TRouteId::OpenApi, "GET", "/openapi.json", TBodyKind::None, false},
    {TRouteId::Page, "GET", "/", TBodyKind::None, true},
    {TRouteId::PageFile, "GET", "/ui/{file}", TBodyKind::None, true},
    {TRouteId::CreateTicket, "POST", "/api/tickets", TBodyKind::None, false},
    {TRouteId::ListSessions, "GET", "/api/sessions", TBodyKind::None, false},
    {TRouteId::CreateSession, "POST", "/api/sessions", TBodyKind::Json, false},
    {TRouteId::GetSession, "GET", "/api/sessions/{name}", TBodyKind::None, false},
    {TRouteId::DeleteSession, "DELETE", "/api/sessions/{name}", TBodyKind::None, false},
    {TRouteId::StartSession, "POST", "/api/sessions/{name}/start", TBodyKind::None, false},
    {TRouteId::StopSession, "POST", "/api/sessions/{name}/stop", TBodyKind::None, false},
    {TRouteId::LogoutSession, "POST", "/api/sessions/{name}/logout", TBodyKind::None, false,
     "logout"},
    {TRouteId::QrText, "GET", "/api/sessions/{name}/qr", TBodyKind::None, false},
    {TRouteId::QrPng, "GET", "/api/sessions/{name}/qr.png", TBodyKind::None, false},
    {TRouteId::SendText, "POST", "/api/sessions/{name}/messages/text", TBodyKind::Json, false,
     "send", kSendText},
    // The file is the body; the bot reads it from the session's send folder.
    {TRouteId::SendFile, "POST", "/api/sessions/{name}/messages/file", TBodyKind::Upload, false,
     "send_file", kSendFile},
    {TRouteId::SendLocation, "POST", "/api/sessions/{name}/messages/location", TBodyKind::Json,
     false, "send_location", kSendLocation},
    {TRouteId::MarkRead, "POST", "/api/sessions/{name}/read", TBodyKind::Json, false, "mark_read",
     kMarkRead},
    {TRouteId::Chats, "GET", "/api/sessions/{name}/chats", TBodyKind::None, false, "get_chats"},
    {TRouteId::Contacts, "GET", "/api/sessions/{name}/contacts", TBodyKind::None, false,
     "get_contacts"},
    {TRouteId::SendContact, "POST", "/api/sessions/{name}/messages/contact", TBodyKind::Json,
     false, "send_contact", kSendContact},
    {TRouteId::SendLink, "POST", "/api/sessions/{name}/messages/link", TBodyKind::Json, false,
     "send_link", kSendLink},
    {TRouteId::Unread, "GET", "/api/sessions/{name}/unread", TBodyKind::None, false, "get_unread"},
    {TRouteId::ClearChat, "DELETE", "/api/sessions/{name}/chats/{id}/messages", TBodyKind::None,
     false, "clear_chat", kChatInPath},
    {TRouteId::Groups, "GET", "/api/sessions/{name}/groups", TBodyKind::None, false, "get_groups"},
    {TRouteId::CreateGroup, "POST", "/api/sessions/{name}/groups", TBodyKind::Json, false,
     "create_group", kCreateGroup},
    // Before "/groups/{id}": "join" is no group id.
    {TRouteId::JoinGroup, "POST", "/api/sessions/{name}/groups/join", TBodyKind::Json, false,
     "group_join", kJoinGroup},
    {TRouteId::DeleteGroup, "DELETE", "/api/sessions/{name}/groups/{id}", TBodyKind::None, false,
     "group_delete", kGroupInPath},
    {TRouteId::LeaveGroup, "POST", "/api/sessions/{name}/groups/{id}/leave", TBodyKind::None,
     false, "group_leave", kGroupInPath},
    {TRouteId::GroupMembers, "GET", "/api/sessions/{name}/groups/{id}/members", TBodyKind::None,
     false, "group_members", kGroupInPath},
    {TRouteId::AddMember, "POST", "/api/sessions/{name}/groups/{id}/members/{number}",
     TBodyKind::None, false, "group_add", kGroupMember},
    {TRouteId::RemoveMember, "DELETE", "/api/sessions/{name}/groups/{id}/members/{number}",
     TBodyKind::None, false, "group_remove", kGroupMember},
    {TRouteId::PromoteAdmin, "POST", "/api/sessions/{name}/groups/{id}/admins/{number}",
     TBodyKind::None, false, "group_promote", kGroupMember},
    {TRouteId::DemoteAdmin, "DELETE", "/api/sessions/{name}/groups/{id}/admins/{number}",
     TBodyKind::None, false, "group_demote", kGroupMember},
    {TRouteId::GetInvite, "GET", "/api/sessions/{name}/groups/{id}/invite", TBodyKind::None, false,
     "group_invite_link", kGroupInPath},
    {TRouteId::RevokeInvite, "DELETE", "/api/sessions/{name}/groups/{id}/invite", TBodyKind::None,
     false, "group_revoke_link", kGroupInPath},
    {TRouteId::CheckNumber, "GET", "/api/sessions/{name}/numbers/{number}", TBodyKind::None, false,
     "check_number", kCheckNumber},
    {TRouteId::ContactStatus, "GET", "/api/sessions/{name}/contacts/{id}/status", TBodyKind::None,
     false, "contact_status", kContactStatus},
    {TRouteId::Me, "GET", "/api/sessions/{name}/me", TBodyKind::None, false, "get_me"},
    {TRouteId::SetProfileName, "PUT", "/api/sessions/{name}/me/name", TBodyKind::Json, false,
     "set_profile_name", kProfileName},
    {TRouteId::SetProfileStatus, "PUT", "/api/sessions/{name}/me/status", TBodyKind::Json, false,
     "set_profile_status", kProfileStatus},
    {TRouteId::Delivered, "GET", "/api/sessions/{name}/delivered", TBodyKind::None, false,
     "check_delivered"},
    {TRouteId::Battery, "GET", "/api/sessions/{name}/battery", TBodyKind::None, false, "battery"},
    {TRouteId::Connection, "GET", "/api/sessions/{name}/connection", TBodyKind::None, false,
     "is_connected"},
    {TRouteId::ProfilePicture, "GET", "/api/sessions/{name}/profile-picture", TBodyKind::None,
     false, "profile_picture", kProfilePicture},
    // A received file, by the id its message event gave.
    {TRouteId::Media, "GET", "/api/sessions/{name}/media/{id}", TBodyKind::None, false},
    {TRouteId::GetWebhook, "GET", "/api/sessions/{name}/webhook", TBodyKind::None, false},
    {TRouteId::SetWebhook, "PUT", "/api/sessions/{name}/webhook", TBodyKind::Json, false},
    {TRouteId::DeleteWebhook, "DELETE", "/api/sessions/{name}/webhook", TBodyKind::None, false},
    {TRouteId::Deliveries, "GET", "/api/sessions/{name}/deliveries", TBodyKind::None, false},
    {TRouteId::Events, "GET", "/api/events", TBodyKind::Stream, false},
    // A cluster's: answered by TCluster in front of the API.
    {TRouteId::MoveSession, "POST", "/api/sessions/{name}/move", TBodyKind::Json, false},
    {TRouteId::DrainNode, "POST", "/api/nodes/{node}/drain", TBodyKind::None, false},
};

// Cuts at each slash and keeps empty segments: "/api/sessions/" gives "api", "sessions" and "", so
// a trailing slash makes a different path. A path that does not begin with a slash gives no
// segments. The views point into the caller's text, which must outlive them.
std::vector<std::string_view> Split(std::string_view P) {
  std::vector<std::string_view> V;
  if (P.empty() || P.front() != '/') return V;
  P.remove_prefix(1);
  for (;;) {
    const size_t VSlash = P.find('/');
    V.push_back(P.substr(0, VSlash));
    if (VSlash == std::string_view::npos) break;
    P.remove_prefix(VSlash + 1);
  }
  return V;
}

bool Matches(const std::vector<std::string_view>& PTemplate,
             const std::vector<std::string_view>& PPath, std::vector<std::string>* PParams) {
  if (PTemplate.size() != PPath.size()) return false;
  std::vector<std::string> VParams;
  for (size_t i = 0; i < PTemplate.size(); ++i) {
    const std::string_view T = PTemplate[i];
    if (T.size() > 2 && T.front() == '{' && T.back() == '}') {
      if (PPath[i].empty()) return false;
      // Decoding comes after the split, so an encoded slash cannot add a segment: "a%2Fb" is one
      // parameter, "a/b". Literal segments are compared as sent, without decoding.
      const QByteArray VDecoded =
          QByteArray::fromPercentEncoding(QByteArray(PPath[i].data(), qsizetype(PPath[i].size())));
      VParams.emplace_back(VDecoded.constData(), size_t(VDecoded.size()));
    } else if (T != PPath[i]) {
      return false;
    }
  }
  // The output is written only on a full match; a failed one leaves it untouched.
  if (PParams) *PParams = std::move(VParams);
  return true;
}

}  // namespace

std::span<const TRoute> Routes() { return kRoutes; }

int PathParamIndex(const TRoute& PRoute, std::string_view PName) {
  int VIndex = 0;
  for (const std::string_view VSegment : Split(PRoute.Path)) {
    if (VSegment.size() < 3 || VSegment.front() != '{' || VSegment.back() != '}') continue;
    if (VSegment.substr(1, VSegment.size() - 2) == PName) return VIndex;
    ++VIndex;
  }
  return -1;
}

TRouteMatch MatchRoute(std::string_view PMethod, std::string_view PPath) {
  TRouteMatch VMatch;
  const std::vector<std::string_view> VPath = Split(PPath);
  for (const TRoute& R : kRoutes) {
    std::vector<std::string> VParams;
    if (!Matches(Split(R.Path), VPath, &VParams)) continue;
    if (R.Method == PMethod) {
      VMatch.Route = &R;
      VMatch.OtherMethod = false;
      VMatch.Allow.clear();
      VMatch.Params = std::move(VParams);
      return VMatch;
    }
    // The path fits but the method does not. The search goes on, since a later row may have the
    // method: PUT on "/api/sessions/x" ends with Allow as "GET, DELETE", in table order.
    VMatch.OtherMethod = true;
    if (!VMatch.Allow.empty()) VMatch.Allow += ", ";
    VMatch.Allow += R.Method;
  }
  return VMatch;
}
