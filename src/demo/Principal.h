#pragma once

// Main window of the demo program: owns the messaging component TNuntio1, starts and
// ends the session, shows the connection state, runs every operation from buttons,
// lists contacts, chats, groups, participants and administrators, logs incoming
// messages and answers them with the auto-reply menu.

#include "base/Constant.h"
#include "hostkit/HandledMessages.h"

#include <QHash>
#include <QMainWindow>
#include <QPixmap>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <memory>
#include <utility>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QButtonGroup;
class QSystemTrayIcon;
class QTabWidget;
class QTimer;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class QFileDialog;

class TNuntio;
class TChatList;
class TChatClass;
class TMessagesClass;
class TRetornoAllContacts;
class TRetornoAllGroups;
class TRetornoAllGroupAdmins;
class TClassAllGroupContacts;
class TResponseStatusMessage;
class TGetMeClass;
class TReturnCheckNumber;
class TResultQRCodeClass;

namespace Principal {
// Title of the application and of its message boxes.
inline constexpr const char *kAppTitle = "Demo TNuntio";
// File of the "Img" folder sent with the auto-reply menu.
inline constexpr const char *kImagemAutoResposta = "menu.png";
// Status colours: offline orange, online green; warnings black, battery alarm red.
inline constexpr unsigned kCorOffline = 0xFF9428;
inline constexpr unsigned kCorOnline = 0x11AE00;
inline constexpr int kAvisoMs = 4000;
// Entries the "Logs" page keeps, newest first.
inline constexpr int kLogEntriesMax = 500;
// Names the application object (once it exists), as the program does at start.
void NameApplication();
}  // namespace Principal

class TfrmPrincipal : public QMainWindow {
  Q_OBJECT

 public:
  // Creates TNuntio1 (which needs the runtime settings file open: it throws
  // TNuntioException otherwise) and applies its stored settings. PExeFolder holds
  // "Img/", "temp/" and the decryptor; empty: the executable's folder.
  explicit TfrmPrincipal(QWidget *parent = nullptr, const QString &PExeFolder = {});
  ~TfrmPrincipal() override;

  TNuntio *Nuntio() const { return TNuntio1.get(); }
  QComboBox *RecipientCombo() const { return ed_num; }
  // "Enviar PIX / QrCode" on the actions page; the PIX tab connects its handler.
  QPushButton *PixSendButton() const { return btnEnviarQrCode; }
  const QString &mensagem() const { return Fmensagem; }
  const QString &NameContact() const { return FNameContact; }

  // Puts the PIX tab's widgets into the "Pix" page and the shortcut area of the
  // first page; PLoadConfig runs the first time the window is shown (what the user
  // typed stays while the window goes to the tray and back), PSaveConfig when it
  // closes after the component has shut down. Either widget may be null.
  void InstallPixTab(QWidget *PPixPage, QWidget *PPixShortcut, std::function<void()> PLoadConfig,
                     std::function<void()> PSaveConfig);

  // The one place an error escaping a handler ends up: a box with the application's
  // title. The window stays usable.
  static void ShowHandlerError(const QString &PText);
  // Runs PAction and routes whatever it throws to ShowHandlerError (a cancelled
  // confirmation ends silently).
  static void Guard(const std::function<void()> &PAction);

  // The tray: the window hides with its icon shown, and comes back on a click.
  void TrayMinimize();
  void TrayIcon1Click();

 signals:
  // The window has closed for good (component shut down, settings saved): the program
  // ends here. Boxes closing while the window sits in the tray never end it.
  void Closed();

 public:
  // The auto-reply: sends the menu with the "Img" picture to PPhone when PMessage
  // holds a keyword. True when the menu was sent.
  bool VerificaPalavraChave(const QString &PMessage, const QString &PPhone, const QString &PContact,
                            const QString &PUnused = {});

  // Rows of the lists: caption, then caption + "SubItem 1" and caption + "SubItem 2".
  // Contacts and chats shorter than 12 characters get "55" in front.
  void AddContactList(const QString &PText);
  void AddChatList(const QString &PText);
  void AddGroupList(const QString &PText);
  void AddGroupAdmins(const QString &PText);
  void AddGroupContacts(const QString &PText);

  // Settings of the two settings groups into the component (ignored while creating).
  void Edt_DDIPDRExit();

  // Recipient combo handlers; the PIX tab routes its recipient box here too.
  // Text changed: with "Auto Procurar" the drop-down is emptied, the text kept.
  void ed_numChange();
  // Entry PIndex picked from the drop-down (ignored without "Auto Procurar").
  void ed_numSelect(int PIndex);

  // Loads Qt's own translations (box buttons) for PLanguage; English removes them.
  static void AplicaTraducaoQt(TLanguageNuntio PLanguage);
  // Puts PEntry on top of the "Logs" history (newest first, at most kLogEntriesMax).
  void AddLog(const QString &PEntry);

 protected:
  void showEvent(QShowEvent *event) override;
  void closeEvent(QCloseEvent *event) override;
  void changeEvent(QEvent *event) override;
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  void BuildWindow();
  QWidget *BuildAutenticacao();
  QWidget *BuildAcoes();
  QWidget *BuildLogs();
  QWidget *BuildGrupos();
  QTreeWidget *NewList(const QString &PName);
  QPushButton *NewButton(const QString &PName, const QString &PCaption,
                         const std::function<void()> &PAction);
  void AddRow(QTreeWidget *PList, const QString &PText, int PImage);
  void ApplyStoredSettings();
  void BindEvents();
  void SetPagesVisible(bool PVisible);
  void ShowMessage(const QString &PText);
  void SendButton(const std::function<void()> &PAction);
  // Guard for component events: nothing once the window is being destroyed.
  void Handle(const std::function<void()> &PAction);

  void FormCreate();
  void FormShow();
  bool FormClose();
  void SpeedButton1Click();
  void SpeedButton3Click();
  void whatsOnClick();
  void ArrumaNavegador();
  void OpenLink(const QString &PUrl);

  void TNuntio1GetStatus();
  void TNuntio1ErroAndWarning(const QString &PError, const QString &PInfo);
  // The page script's version and what it lacks, in the status bar.
  void ShowPageScriptFit();
  void TNuntio1LowBattery();
  void Timer2Timer();
  void TNuntio1GetBatteryLevel();
  void TNuntio1GetMyNumber();
  void TNuntio1IsConnected(bool PConnected);
  void TNuntio1DisconnectedBrute();
  void TNuntio1GetAllContactList(const TRetornoAllContacts &PContacts);
  void TNuntio1GetChatList(const TChatList &PChats);
  void TNuntio1GetAllGroupList(const TRetornoAllGroups &PGroups);
  void TNuntio1GetAllGroupAdmins(const TRetornoAllGroupAdmins &PAdmins);
  void TNuntio1GetAllGroupContacts(const TClassAllGroupContacts &PContacts);
  void TNuntio1NewGetNumber(const TReturnCheckNumber &PCheck);
  void TNuntio1GetCheckIsValidNumber(const QString &PNumber, bool PValid);
  void TNuntio1GetStatusMessage(const TResponseStatusMessage &PStatus);
  void TNuntio1GetInviteGroup(const QString &PInvite);
  void TNuntio1GetMe(const TGetMeClass &PMe);
  void TNuntio1GetProfilePicThumb(const QString &PBase64);
  void TNuntio1GetUnReadMessages(const TChatList &PChats);
  void TNuntio1GetQrCode(const TResultQRCodeClass &PQrCode);
  // After leaving or deleting PGroup: its row, members and selection are dropped.
  void GrupoSaiu(const QString &PGroup);
  // No group picked any more: label, members and the list's highlight cleared.
  void GrupoSelecaoLimpa();
  // True when a group is picked; otherwise says so.
  bool GrupoEscolhido();
  // The group's name and id when its name is known, else its id.
  QString GrupoNome(const QString &PGroup) const;
  // An invite link ("https://host/<code>") or a bare code of letters, digits, "_", "-".
  static bool ConviteValido(const QString &PLink);
  // A warning box, then the focus to PBox (may be null).
  void Avisa(QWidget *PBox, const QString &PText);
  // False, after a warning with PText, when PBox (combo, line or memo) holds only blanks.
  bool Preenchido(QWidget *PBox, const QString &PText);
  // The person's answer to PText; No unless Yes is chosen.
  bool Confirma(const QString &PText);
  void HandleUnreadMessage(const TChatClass &PChat, const TMessagesClass &PMessage);

  void listaChatsClick();
  void listaChatsDblClick();
  void listaContatosClick();
  void listaContatosDblClick();
  void listaGruposClick();
  void listaParticipantesClick(QTreeWidget *PList);


  QString FExeFolder;
  std::unique_ptr<TNuntio> TNuntio1;
  bool FIniciando = true;
  bool FStatus = false;
  bool FAutoCompleteOn = true;
  bool FClosing = false;
  bool FPixLoaded = false;
  bool FDestroying = false;
  QString FNameContact;
  // Group names by group id, from the chat lists (the group list carries ids only).
  QHash<QString, QString> FGroupNames;
  QString Fmensagem;
  QStringList FLogEntries;
  int FErrorCount = 0;
  // Incoming messages waiting for the running unread-messages handler, and the messages
  // handled lately, so a message reported again before its chat was marked read is
  // neither saved nor answered twice.
  std::deque<std::pair<std::shared_ptr<TChatClass>, std::shared_ptr<TMessagesClass>>> FUnreadQueue;
  bool FHandlingUnread = false;
  THandledMessages FHandledMessages;
  std::unique_ptr<QPixmap> QRCodeBitmap;
  std::function<void()> FPixLoadConfig;
  std::function<void()> FPixSaveConfig;

  QTabWidget *PageControl1 = nullptr;
  QWidget *TabSheet1 = nullptr, *TabSheet2 = nullptr, *TabSheet3 = nullptr, *TabSheet4 = nullptr,
          *Pix = nullptr;
  QLabel *Lbl_Avisos = nullptr;
  QLabel *StatusPanel0 = nullptr, *StatusPanel1 = nullptr, *StatusPanel2 = nullptr;
  QTimer *Timer2 = nullptr;
  QFileDialog *OpenDialog1 = nullptr;
  QSystemTrayIcon *TrayIcon1 = nullptr;

  // First page
  QToolButton *SpeedButton1 = nullptr, *SpeedButton3 = nullptr, *whatsOn = nullptr;
  QToolButton *SpeedButton2 = nullptr, *SpeedButton4 = nullptr;
  QGroupBox *Rdb_FormaConexao = nullptr;
  QButtonGroup *FFormaConexao = nullptr;
  QLabel *lblStatus = nullptr, *whatsOff = nullptr, *Label3 = nullptr, *Image1 = nullptr;
  QLineEdit *LabeledEdit1 = nullptr, *LabeledEdit2 = nullptr;
  QCheckBox *chk_AutoResposta = nullptr, *CheckBox4 = nullptr;
  QComboBox *ComboBox1 = nullptr;
  QLineEdit *Edt_LengDDI = nullptr, *Edt_LengDDD = nullptr, *Edt_LengFone = nullptr,
            *Edt_DDIPDR = nullptr;
  QWidget *Pnl_PixAtalho = nullptr;
  QLabel *QrCodeManual = nullptr;

  // Actions page
  QComboBox *ed_num = nullptr;
  QCheckBox *CheckBox5 = nullptr;
  QPlainTextEdit *mem_message = nullptr;
  QLineEdit *ed_videoLink = nullptr, *ed_profileData = nullptr;
  QPushButton *btStatusBat = nullptr, *btnEnviarQrCode = nullptr;
  QLabel *lblNumeroConectado = nullptr, *lblContactNumber = nullptr, *lblContactStatus = nullptr;
  QTreeWidget *listaContatos = nullptr, *listaChats = nullptr;

  // Logs page
  QCheckBox *chk_apagarMsg = nullptr;
  QPlainTextEdit *memo_unReadMessage = nullptr;
  QLineEdit *ed_profilePicThumbURL = nullptr;
  QLabel *Image2 = nullptr;

  // Group page
  QLineEdit *edt_nomeGrupo = nullptr, *edt_foneParticipante = nullptr, *ed_idParticipant = nullptr,
            *edt_groupInviteLink = nullptr;
  QLabel *lbl_idGroup = nullptr, *lbl_idParticipant = nullptr;
  QTreeWidget *listaGrupos = nullptr, *listaAdministradores = nullptr, *listaParticipantes = nullptr;
};
