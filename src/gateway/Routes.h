#pragma once

// Every route the gateway answers, in one table: the HTTP server matches requests
// against it, the API handles each by its id, the metrics label requests with its path
// template, and a test holds it against the OpenAPI document and the bot's commands.
// A route that carries a bot command names it and says where each of its arguments
// comes from; one handler (TGatewayApi) serves all of them.

#include <span>
#include <string>
#include <string_view>
#include <vector>

enum class TRouteId {
  Health,
  Metrics,
  OpenApi,
  Page,
  PageFile,
  CreateTicket,
  ListSessions,
  CreateSession,
  GetSession,
  DeleteSession,
  StartSession,
  StopSession,
  LogoutSession,
  QrText,
  QrPng,
  SendText,
  SendFile,
  SendLocation,
  MarkRead,
  Chats,
  Contacts,
  SendContact,
  SendLink,
  Unread,
  ClearChat,
  Groups,
  CreateGroup,
  JoinGroup,
  DeleteGroup,
  LeaveGroup,
  GroupMembers,
  AddMember,
  RemoveMember,
  PromoteAdmin,
  DemoteAdmin,
  GetInvite,
  RevokeInvite,
  CheckNumber,
  ContactStatus,
  Me,
  SetProfileName,
  SetProfileStatus,
  Delivered,
  Battery,
  Connection,
  ProfilePicture,
  Media,
  GetWebhook,
  SetWebhook,
  DeleteWebhook,
  Deliveries,
  Events,
  MoveSession,
  DrainNode,
};

// What a route's request may carry, and so its size limit: nothing, a JSON object, the
// bytes of an uploaded file; or a WebSocket upgrade, after which the connection streams.
enum class TBodyKind { None, Json, Upload, Stream };

// Where a command's argument comes from: a "{x}" segment of the path, a query
// parameter, a member of the JSON body.
enum class TArgFrom { Path, Query, Body };
// What the gateway requires of it before the bot checks it further: a string (maybe
// empty), a non-empty string, a number, true or false.
enum class TArgType { Text, Id, Number, Bool };

struct TRouteArg final {
  std::string_view Arg;  // the command's argument
  TArgFrom From;
  std::string_view Key;  // the segment's name (without braces), the parameter or the member
  TArgType Type;
  bool Required;
};

struct TRoute final {
  TRouteId Id;
  std::string_view Method;
  std::string_view Path;  // template: a segment "{x}" takes any one non-empty segment
  TBodyKind Body;
  bool Public;  // answered without the API key
  std::string_view Command = {};  // the bot command it sends; empty: the gateway's own
  std::span<const TRouteArg> Args = {};
};

std::span<const TRoute> Routes();

struct TRouteMatch final {
  const TRoute* Route = nullptr;    // null: no route
  bool OtherMethod = false;         // the path has routes, none for this method
  std::string Allow;                // their methods, for a 405 answer
  std::vector<std::string> Params;  // the "{x}" segments in order, percent-decoded
};

// Matches a request's method and path (the target without its query).
TRouteMatch MatchRoute(std::string_view PMethod, std::string_view PPath);

// The position of "{PName}" among PRoute's segments in braces, or -1.
int PathParamIndex(const TRoute& PRoute, std::string_view PName);
