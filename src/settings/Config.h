#pragma once

#include <QObject>
#include <QString>
#include <functional>

#include "../Export.h"
#include "../base/Types.h"  // TNotificationCenter

/// \file
/// The component's behaviour settings, TNuntio::Config().

/// The component's behaviour settings. Written on the main thread; worker threads
/// read nothing from here (they take AutoDelay when they are dispatched).
class NUNTIO_EXPORT TNuntioConfig final {
 public:
  /// Writes one key of the runtime settings file's "Path Defines" section.
  using TPathDefinesWriter = std::function<void(const QString& PKey, const QString& PValue)>;

  /// PExeFolder: the program's folder; the attachment folder is created below it
  /// at once (its name is "TNuntioAnexos", in English "TNuntioAttachment") and both
  /// "Path Defines" keys are written through PWriter (may be empty: nothing is
  /// written). With PDesigning no folder is created.
  /// Throws TNuntioException (the text "cannot create the folder" and the folder) when
  /// the folder cannot be created. The component creates its own settings object; a
  /// host reads and changes it through TNuntio::Config().
  TNuntioConfig(QObject* AOwner, const QString& PExeFolder, TPathDefinesWriter PWriter,
                bool PDesigning = false);

  /// Whether a host should hold back repeated sends (default true). Kept for hosts: the
  /// component does not act on it.
  ///@{
  bool ControlSend() const { return FControlSend; }
  void SetControlSend(bool v) { FControlSend = v; }
  ///@}

  /// Seconds; values below 3 are stored as 3 (default 8). Kept for hosts: the
  /// component does not act on it.
  ///@{
  qint16 ControlSendTimeSec() const { return FControlSendTimeSec; }
  void SetControlSendTimeSec(qint16 v);
  ///@}

  /// Whether TNuntio::Loaded starts the session (default false).
  ///@{
  bool AutoStart() const { return FAutoStart; }
  void SetAutoStart(bool v) { FAutoStart = v; }
  ///@}

  /// Milliseconds: upper bound (exclusive) of the random wait of delayed operations
  /// (default 1000); 0 or less: no wait.
  ///@{
  int AutoDelay() const { return FAutoDelay; }
  void SetAutoDelay(int v) { FAutoDelay = v; }
  ///@}

  /// Off by default: each delayed send waits its random part of AutoDelay() on its own,
  /// so sends to one chat may reach the page in another order than they were made, as a
  /// person's clicks would. On: sends to one chat reach the page in the order they were
  /// made, each after its random wait counted from the one before it (sends to different
  /// chats still wait side by side). For programs, where "step 1, step 2" must not
  /// arrive as "step 2, step 1".
  ///@{
  bool SendsInOrder() const { return FSendsInOrder; }
  void SetSendsInOrder(bool v) { FSendsInOrder = v; }
  ///@}

  /// Whether TNuntio::ReadMessages also deletes the chat's messages (default false).
  ///@{
  bool AutoDelete() const { return FAutoDelete; }
  void SetAutoDelete(bool v) { FAutoDelete = v; }
  ///@}

  /// Off by default: a session ended by a lost connection (or a dead page) stays ended.
  /// On: the component starts it again by itself, with the stored login, after 1 s, 2 s,
  /// 4 s ... at most 60 s between tries, until a session is up again.
  ///@{
  bool AutoReconnect() const { return FAutoReconnect; }
  void SetAutoReconnect(bool v) { FAutoReconnect = v; }
  ///@}

  /// Writing the stored value does nothing. Switching on with an empty path sets
  /// the path to the program's folder first. Writes "Auto Receiver attached"
  /// ("-1" on, "0" off).
  ///@{
  bool ReceiveAttachmentAuto() const { return FReceiveAttachmentAuto; }
  void SetReceiveAttachmentAuto(bool v);
  ///@}

  /// Where received attachments go. Stored as v + "/" + the attachment folder's name
  /// ("TNuntioAnexos" in Portuguese, "TNuntioAttachment" in English) + "/"; the folder is
  /// created with its parents and "Auto Receiver attached Path" receives v as written.
  /// Throws TNuntioException (the text "cannot create the folder" and the folder)
  /// when the folder cannot be created; the stored path then stays.
  ///@{
  QString ReceiveAttachmentPath() const { return FReceiveAttachmentPath; }
  void SetReceiveAttachmentPath(const QString& v);
  ///@}

  /// Browser zoom of the console page in zoom steps, -5 to 0 (default -1): a positive
  /// value is negated, below -5 becomes -5. A change calls
  /// OnNotificationCenter(Th_AlterConfig, "", nullptr).
  ///@{
  qint16 Zoom() const { return FZoom; }
  void SetZoom(qint16 v);
  ///@}

  /// Low-battery threshold of TNuntio::OnLowBattery: percent, 5 to 90 (default 30).
  /// Throws TNuntioException (the text "out of range") for other values; the stored
  /// value then stays.
  ///@{
  qint16 LowBatteryIs() const { return FLowBattery; }
  void SetLowBatteryIs(qint16 v);
  ///@}

  /// Interval of the page's monitor, which reports unread messages, in seconds
  /// (default 3); 0 or negative is stored as 3.
  ///@{
  int SecondsMonitor() const { return FSecondsMonitor; }
  void SetSecondsMonitor(int v);
  ///@}

  /// Whether a host should keep its contacts in step (default true). Kept for hosts: the
  /// component does not act on it.
  ///@{
  bool SyncContacts() const { return FSyncContacts; }
  void SetSyncContacts(bool v) { FSyncContacts = v; }
  ///@}
  /// Whether a host should show random hints (default true). Kept for hosts: the
  /// component does not act on it.
  ///@{
  bool ShowRandom() const { return FShowRandom; }
  void SetShowRandom(bool v) { FShowRandom = v; }
  ///@}

  /// Set by the component: told of changes it must act on (Zoom).
  TNotificationCenter OnNotificationCenter;

  /// The component that owns the settings.
  QObject* Owner() const { return FOwner; }

 private:
  void WritePathDefine(const QString& PKey, const QString& PValue) const;

  bool FControlSend = true;
  bool FAutoStart = false;
  int FSecondsMonitor = 3;
  bool FAutoDelete = false;
  bool FSendsInOrder = false;
  bool FAutoReconnect = false;
  int FAutoDelay = 2500;
  bool FSyncContacts = true;
  bool FShowRandom = true;
  qint16 FLowBattery = 30;
  qint16 FControlSendTimeSec = 8;
  QString FReceiveAttachmentPath;
  QObject* FOwner = nullptr;
  bool FReceiveAttachmentAuto = false;
  qint16 FZoom = -1;
  QString FExeFolder;
  TPathDefinesWriter FWriter;
  bool FDesigning = false;
};
