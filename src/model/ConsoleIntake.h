#pragma once

// The receiving end of the page: takes every console line of the browser, recognises
// the protocol messages ({"name":…,"result":…}), builds the response object that
// belongs to each and delivers it to the component. The console window owns one
// intake and feeds it its lines; what dispatch asks of the console goes through
// TConsoleDispatchHost, so the intake runs and is tested without a browser.
//
// Everything here runs on the main thread, in the order the lines arrived. Building a
// response waits while serving the event loop, and every notification serves it once,
// so a timer or a user action may run in the middle of a dispatch; a later line that
// comes in meanwhile waits until the dispatch under way has ended.

#include "base/Constant.h"
#include "model/Classes.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <deque>
#include <functional>
#include <memory>

// What dispatch asks of the console that hosts the intake. Called on the main thread,
// from inside a dispatch.
class TConsoleDispatchHost {
 public:
  virtual ~TConsoleDispatchHost() = default;
  // The Sender of OnErrorInternal: the console.
  virtual QObject* ConsoleSender() = 0;
  // Hide the login QR code window: any answer other than a QR code ends the login.
  virtual void HideQrCodeForm() = 0;
  // Stop the connect and monitoring timers (the page lost its connection).
  virtual void StopConsoleTimers() = 0;
  // Detach the browser's event handlers: no further console line arrives.
  virtual void ResetEvents() = 0;
  // The console's processing of a QR message. PQrCode.Result is null when the
  // message carried no "result" object.
  virtual void ProcessQrCode(TQrCodeClass& PQrCode) = 0;
  // The owner's OnGetAllContactList, when assigned; `PList` is borrowed for the call.
  virtual void RaiseGetAllContactList(TRetornoAllContacts& PList) = 0;
  // The owner's OnGetInviteGroup, when assigned.
  virtual void RaiseGetInviteGroup(const QString& PInvite) = 0;
};

class TConsoleIntake final {
 public:
  // `PHost` must outlive the intake (the console owns both).
  explicit TConsoleIntake(TConsoleDispatchHost* PHost);
  ~TConsoleIntake();
  TConsoleIntake(const TConsoleIntake&) = delete;
  TConsoleIntake& operator=(const TConsoleIntake&) = delete;

  // Set by the component (through the console).
  TNotificationCenter OnNotificationCenter;
  TOnErroInternal OnErrorInternal;

  // One console line as the browser reports it. Lines that do not begin with {" are
  // logged under "CONSOLE IGNORADO"; the exact empty unread-messages envelope and the
  // exact text {"result":[]} are dropped unlogged; every other line is logged under
  // "CONSOLE", parsed into an envelope and dispatched. Never throws: an exception
  // inside dispatch (a callee's included) only ends that dispatch.
  // The text is released as soon as it is converted.
  void ConsoleMessage(QString PMessage);
  // The same for a UTF-8 line, read in place; handed over (moved in), the line is freed
  // as soon as dispatch no longer needs it.
  void ConsoleMessage(QByteArray PUtf8Line);
  // Forgets the lines waiting for the dispatch under way (the console was detached from
  // its browser: what it still reported is not handled). The intake does it itself when
  // a lost connection or a session ended from the phone detaches the console.
  void DropPendingLines();

  // Dispatches one parsed envelope by its TypeHeader: builds the response object of
  // the header and delivers it (notification, direct callback or the host's owner
  // events). An envelope without JsonString, or with an unknown name, delivers nothing;
  // an unknown name with a result is logged and reported through OnErrorInternal.
  // Dispatch of anything but a QR message empties the envelope's JsonString before it
  // builds the response. Exceptions of callees pass through (ConsoleMessage catches them).
  void ExecuteCommandConsole(TResponseConsoleMessage& PResponse);

  // Records `PHeader` in HeaderAtual, calls OnNotificationCenter (if assigned) with
  // (PHeader, empty text, PObj), then serves pending events once.
  void SendNotificationCenterDirect(TTypeHeader PHeader, TClassBase* PObj = nullptr);

  // The header of the last notification sent through SendNotificationCenterDirect.
  TTypeHeader HeaderAtual() const { return FHeaderAtual; }
  // The last complete chat list (nullptr before the first). Replaced by the next one;
  // a list still being delivered when it is replaced lives until that delivery ends.
  TChatList* ChatList() const { return FChatList.get(); }
  std::shared_ptr<TChatList> ChatListShared() const { return FChatList; }
  // Asks the page for the chat list unless a request is on its way: `PSend` makes the
  // page call. A call that throws did not leave and holds up no later request.
  void RequestChats(const std::function<void()>& PSend);
  // Chats pending: set when a chat list is requested, cleared by its answer.
  bool GettingChats() const { return FgettingChats; }
  void SetGettingChats(bool PValue) { FgettingChats = PValue; }

 private:
  void Notify(TTypeHeader PHeader, const QString& PValue, TClassBase* PObj);
  void DispatchLine(QByteArray PUtf8Line);
  // The host's ResetEvents, and the lines waiting are dropped.
  void Detach();

  TConsoleDispatchHost* FHost;
  TTypeHeader FHeaderAtual = Th_None;
  std::shared_ptr<TChatList> FChatList;
  bool FgettingChats = false;
  // Expires with the intake: a callee may end the console in the middle of a dispatch.
  std::shared_ptr<int> FAlive = std::make_shared<int>(0);
  // A line is being dispatched; the lines that came in meanwhile, oldest first.
  bool FDispatching = false;
  std::deque<QByteArray> FPending;
};
