#pragma once

// The demo's PIX workflow: the "Pix" page, where a static PIX payment code is composed,
// shown as a QR symbol, saved, copied, checked and sent, and its smaller copy with the
// sending controls on the window's first page. Both places share one state and one set
// of handlers, which always work on the "Pix" page's picture and code box. Main thread
// only; every message goes through the dialog service with the application's title.

#include <QComboBox>
#include <QImage>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include <functional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QTabWidget;
class TNuntio;
class TfrmPrincipal;

namespace nuntio {
// The picture written beside the executable at each generation and save.
inline constexpr const char kPixQrCodeFileName[] = "Qrcode.png";
// What the picture shows when the builder refused the fields.
inline constexpr const char16_t kPixInvalido[] = u"Pix inválido !";
// Length of the merchant-account template without description, beyond the key.
inline constexpr int kPixTemplateFixed = 22;
// Template budget for key plus description (77 - 22 = 55 characters).
inline constexpr int kPixTemplateBudget = 77;
inline constexpr int kPixMerchantMax = 25;
inline constexpr int kPixTxidMax = 25;
inline constexpr int kPixCityMax = 15;
// Input masks of the key boxes ('0' optional digit, '9' required digit in Qt's mask
// language); the boxes' text is read back as digits only.
inline constexpr const char kPixMaskTelefone[] = "(00)99999-9999;_";
inline constexpr const char kPixMaskCPF[] = "999.999.999-99;_";
inline constexpr const char kPixMaskCNPJ[] = "99.999.999/9999-99;_";
}  // namespace nuntio

// The phone key: every "(", ")" and "-" removed, then "+55" in front unless the text
// already holds "+55" anywhere. "(11)90000-0000" -> "+5511900000000".
QString CleanFoneNumber(const QString& mFone);

// Cash-register entry for an amount box: digits enter from the right with two fixed
// decimals in the default locale ("1", "8", "9" -> "0,01", "0,18", "1,89" with ","). Only
// Backspace (u'\b'), Tab (u'\t') and "0" to "9" are processed; `Key` is set to a null
// QChar when the box must not handle it (every other key, and a digit, which is already
// in the text). Backspace and Tab stay for the box. Does nothing when `Componente` is
// not a QLineEdit. A text whose digits do not form a number below 10^15 is left as it
// is and the digit discarded.
void FormatarComoMoeda(QObject* Componente, QChar& Key);

class TPixTab final : public QWidget {
  Q_OBJECT

 public:
  // `PExeFolder` holds "Qrcode.png" and "Tnuntio.cfg"; empty means the executable's
  // folder. The first-page copy is created with the page (Shortcut()).
  explicit TPixTab(QWidget* parent = nullptr, const QString& PExeFolder = {});
  ~TPixTab() override;

  // The copy on the first page ("QrCodeImg2", "cbEnviarPix", "btnEnviarPix", ...): a
  // separate widget for the host to place; its buttons run this tab's handlers.
  QWidget* Shortcut() const { return FShortcut; }

  // The component whose Auth and SendFile the send buttons call, and the main number
  // box and button ("Enviar PIX / QrCode") of the host. Not owned; may stay null, in
  // which case sending only reports "Pix enviado" without a component.
  void SetNuntio(TNuntio* PNuntio) { FNuntio = PNuntio; }
  void SetMainRecipient(QComboBox* Ped_num) { Fed_num = Ped_num; }
  void SetMainSendButton(QPushButton* PButton);

  // The fields from "Tnuntio.cfg" (defaults when missing), then the four counters.
  void LoadConfig();
  // The twelve fields into "Tnuntio.cfg", masked boxes as digits only.
  void SaveConfig();
  // What the window does when first shown, before LoadConfig: symbol colour black,
  // background white, key pages on their first page.
  void PresetForShow();

  // Window operations, in the order the workflow uses them.
  void CalcChaveLivre(const QString& Chave, const QString& Livre);
  // The payload up to "6304" without its CRC, or empty after telling the user why.
  QString MontaPixRapido(const QString& pmChave, const QString& pmDescritivo,
                         const QString& pmValorPix, const QString& pmTXID,
                         const QString& pmMerchant, const QString& pmCidade);
  void GeraPix(bool mAviso);
  void GerQrCodeImage(const QString& mText);

  // Handlers (buttons and key boxes). Errors they raise (not logged in, a picture that
  // cannot be written) propagate to the caller; the buttons route them to the window's
  // error box.
  void btnGerarPixClick();
  void btnSalvarQrCodeClick();
  void btrnCopyQrCodeCodeClick();
  void btrnCopyQrCodeImgClick();
  void btnValidarClick();
  void btnEnviarPixClick();
  // Sends the saved picture with the code to PNumber. False, after saying why, when
  // no code was generated or the component refused the send.
  bool EnviaPix(const QString& PNumber);
  void btnEnviarQrCodeClick();
  void edEmailExit();
  void edTelefoneExit();
  void edCPFExit();
  void edCnpjExit();
  void edChaveAleatoriaExit();
  void edDescritivoExit();

  const QString& ChavePix() const { return mChavePix; }
  int TamChave() const { return mTamChave; }
  int TextoLivre() const { return mTextoLivre; }
  const QString& QrCodePix() const { return mQrCodePix; }
  const QString& CRCPIX() const { return mCRCPIX; }
  const QString& FilePixQrCode() const { return mFilePixQrCode; }
  // Full path of "Qrcode.png".
  QString QrCodeFilePath() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildPage();
  void BuildShortcut();
  QPushButton* NewButton(QWidget* PParent, const QString& PName, const QString& PCaption,
                         void (TPixTab::*PHandler)());
  void TakeKey(const QString& PKey);
  void SaveQrCodeFile();
  void ShowMessage(const QString& PText);
  // Returns true when the key must be discarded.
  bool edDescritivoKeyPress(QChar Key);
  bool LimitedKeyPress(QLineEdit* PEdit, QLabel* PCounter, QChar Key, int PMax, int PRedFrom);
  void UpdateCounters();

  QString FExeFolder;
  TNuntio* FNuntio = nullptr;
  QPointer<QComboBox> Fed_num;
  QPointer<QWidget> FShortcut;
  QImage FPicture;

  QString mChavePix;
  int mTamChave = 0;
  int mTextoLivre = 0;
  QString mQrCodePix;
  QString mCRCPIX;
  QString mFilePixQrCode;
  // The amount the last code built carries ("12.50"); empty when it failed.
  QString mValorCodigo;
  QString mAvisoCodigo;  // "Atenção: " and the builder's warning; empty when none

  QTabWidget* PagePix = nullptr;
  QLineEdit *edEmail = nullptr, *edTelefone = nullptr, *edCPF = nullptr, *edCnpj = nullptr,
            *edChaveAleatoria = nullptr;
  QLineEdit *edChavePixMonitor = nullptr, *edValorPix = nullptr, *edDescritivo = nullptr,
            *edPagador = nullptr, *EdTEXID = nullptr, *edCidade = nullptr, *EditResultPix = nullptr;
  QLabel *plTextoLivre = nullptr, *plMarchant = nullptr, *plTXID = nullptr, *plCidade = nullptr;
  QPushButton* btnGerarPix = nullptr;
  QLabel* QrCodeImg = nullptr;
  // The amount of the code shown, on both places.
  QLabel *lblValorPix = nullptr, *lblValorPix2 = nullptr;
  // The builder's doubt about the key of the code on show (check digits); hidden when none.
  QLabel *lblAvisoPix = nullptr, *lblAvisoPix2 = nullptr;
  QComboBox *qrsymbolColor = nullptr, *qrBGColor = nullptr;
  QCheckBox* cbCheckBox = nullptr;
  QPushButton *btnSalvarQrCode = nullptr, *btrnCopyQrCodeCode = nullptr,
              *btrnCopyQrCodeImg = nullptr, *btnValidar = nullptr;

  // First-page copy (children of FShortcut).
  QLabel* QrCodeImg2 = nullptr;
  QLineEdit* EditResultPix2 = nullptr;
  QPushButton *btnSalvarQrCode2 = nullptr, *btrnCopyQrCodeCode2 = nullptr,
              *btrnCopyQrCodeImg2 = nullptr, *btnValidar2 = nullptr, *btnEnviarPix = nullptr;
  QComboBox* cbEnviarPix = nullptr;
  QPointer<QPushButton> btnEnviarQrCode;
};

// Creates the PIX tab for `PWindow`, wires it to the window's component, number box and
// "Enviar PIX / QrCode" button, and hands both places with LoadConfig (after the colour
// and page presets) and SaveConfig to the window. The tab is owned by the window.
TPixTab* InstallPixTabs(TfrmPrincipal* PWindow);
