#pragma once

// The message catalogue: every user-visible text of the component, its console and the
// provisioning, in Portuguese, English and Spanish. One process-wide table, switched
// as a whole by TTranslatorNuntio; each entry is read as Txt_Xxx().
//
// Before any language is applied every entry is empty except Txt_Console_Caption
// ("TNuntio component"). Switching happens on the main thread; readers on any thread
// get either the old or the new text of an entry, never a mixture.

#include "base/Constant.h"

#include <QString>
#include <QStringList>

#include <cstdint>

// X(entry, Portuguese, English, Spanish). nullptr for Spanish keeps the Portuguese
// text; nullptr in all three marks the two entries built around a configured address.
// "%s" marks an argument (see FormatCatalogueText).
#define NUNTIO_CATALOGUE(X) \
  X(Txt_CEF_AfterInitForbidden, u"Não é possível realizar essa operação após a inicialização do componente", u"It is not possible to perform this operation after the component has been initialized", u"No se puede realizar esta operación después de la inicialización del componente") \
  X(Txt_Console_BrowserCreateError, u"Erro ao criar browser no CEF", u"Error creating browser in CEF", u"Error al crear el navegador en CEF") \
  X(Txt_Console_PageUnreachable, u"Página do cliente web não respondeu:", u"The web client page did not answer:", u"La página del cliente web no respondió:") \
  X(Txt_Console_NotConnected, u"Você não está conectado ao Servidor de serviço", u"You are not connected to the service server", u"No estás conectado al servidor de servicio") \
  X(Txt_Console_ScriptNotReady, u"Console ainda não obteve os comandos de NUNTIO JS", u"Console has not yet obtained the commands for NUNTIO JS", u"La consola aún no ha obtenido los comandos para NUNTIO JS") \
  X(Txt_CEF_VersionIncompatible, nullptr, nullptr, nullptr) \
  X(Txt_Config_LowBatteryRange, u"O valor deve estar entre 5 e 90", u"Value must be between 5 and 90", u"El valor debe estar entre 5 y 90") \
  X(Txt_Component_AfterInitForbidden, u"Não é possível realizar essa operação após a inicialização do componente", u"It is not possible to perform this operation after the component has been initialized", u"No se puede realizar esta operación después de la inicialización del componente") \
  X(Txt_Script_ComponentVersionIncompatible, nullptr, nullptr, nullptr) \
  X(Txt_Console_UnknownReturn, u"Retorno JS.ABR não conhecido", u"Unknown JS.ABR return", u"Devuelve JS.ABR desconocido") \
  X(Txt_Script_FunctionsMissing, u"O script da página (versão %s) não oferece: %s", u"The page script (version %s) does not provide: %s", u"El script de la página (versión %s) no ofrece: %s") \
  X(Txt_Script_CommandUnsupported, u"O script da página não oferece o que este comando usa: %s", u"The page script does not provide what this command uses: %s", u"El script de la página no ofrece lo que este comando usa: %s") \
  X(Txt_Script_CommandFailed, u"O comando %s falhou na página: %s", u"The command %s failed in the page: %s", u"El comando %s falló en la página: %s") \
  X(Txt_Console_QrCodeEventMissing, u"OnGetQrCode não foi definido", u"OnGetQrCode has not been defined", u"OnGetQrCode no se ha establecido") \
  X(Txt_ShutDown_Caption, u"Aguarde.. Finalizando o serviço..", u"Wait.. TNuntio is Terminating..", u"Espere... Terminando TNuntio..") \
  X(Txt_ShutDown_Label, u"Finalizando todas as threads com segurança", u"Terminating all threads safely", u"Terminar todos los threads de forma segura") \
  X(Txt_ShutDown_Confirm, u"Deseja Finalizar a aplicação?", u"Do you want to close the application?", u"¿Quieres terminar la aplicación?") \
  X(Txt_Demo_ConfirmCleanChat, u"Apagar todas as mensagens da conversa com %s?", u"Delete every message of the chat with %s?", u"¿Borrar todos los mensajes de la conversación con %s?") \
  X(Txt_Demo_ConfirmDeleteGroup, u"Deletar o grupo %s? Não é possível desfazer.", u"Delete the group %s? This cannot be undone.", u"¿Eliminar el grupo %s? No se puede deshacer.") \
  X(Txt_Demo_ConfirmLogout, u"Desconectar este aparelho? Para entrar de novo será preciso ler o código QR.", u"Log this device out? Logging in again needs the QR code scanned.", u"¿Desconectar este dispositivo? Para entrar de nuevo habrá que leer el código QR.") \
  X(Txt_Demo_NoGroupSelected, u"Selecione um grupo na lista de grupos", u"Select a group in the group list", u"Seleccione un grupo en la lista de grupos") \
  X(Txt_Demo_InviteLinkInvalid, u"Link de convite inválido: %s", u"Invalid invite link: %s", u"Enlace de invitación no válido: %s") \
  X(Txt_QrCode_Loading, u"Carregando QR Code...", u"Loading QRCode...", u"Capturando QRCode...") \
  X(Txt_QrCode_PointPhone, u"Aponte seu celular agora!", u"Point your phone now!", u"¡Apunte su teléfono ahora!") \
  X(Txt_QrCode_CancelLogin, u"Cancelar entrada ao Servidor de serviço?", u"Cancel service server? connection", u"¿Darse de baja del servidor de servicio?") \
  X(Txt_Number_Invalid, u"Número inválido", u"Invalid Number", u"Número inválido") \
  X(Txt_Script_DesignerReadOnly, u"Não é possível modificar em Modo Designer", u"It is not possible to modify in Designer Mode", u"No se puede modificar en modo de desarrollo") \
  X(Txt_Path_Invalid, u"O caminho %s é inválido", u"The path %s is invalid", u"La ruta %s no es válida") \
  X(Txt_Console_GlobalCEFMissing, u"Classe GLOBALCEF não definida no DPR", u"GLOBALCEF class has not been defined in DPR", u"Clase GLOBALCEF no definida en .DPR") \
  X(Txt_Disconnect_Busy, u"Aguarde... Finalizando aplicação", u"Wait... closing application", u"Por favor espere... Finalizando la aplicación") \
  X(Txt_Error_Unknown, u"Erro Desconhecido", u"Unknown error", u"Error desconocido") \
  X(Txt_Console_Caption, u"Componente TNuntio Brasil", u"Brazil TNuntio Component", u"Componente TNuntio Brasil") \
  X(Txt_Console_UnknownClass, u"Classe Desconhecida", u"Unknown class", u"Clase desconocida") \
  X(Txt_Http_SslLibrariesMissing, u"Seu computador não possui as DLLs \"libeay32.dll\" e \"ssleay32.dll\". Para continuar coloque as DLL na pasta system ou dentro do diretório da aplicação.", u"Your computer does not have the \"libeay32.dll\" and \"ssleay32.dll\" DLLs. To continue place the DLLs in the system folder or in the application directory.", u"Su computadora no tiene los archivos DLL \"libeay32.dll\" y \"ssleay32.dll\". Para continuar, coloque las DLL en la carpeta del sistema o dentro del directorio de la aplicación.") \
  X(Txt_Start_PreviousSessionClosing, u"A sessão anterior ainda está sendo finalizada, tente novamente mais tarde", u"A previous session is still running, please try again later", u"La sesión anterior aún está terminando, intente nuevamente más tarde.") \
  X(Txt_Status_Initialized, u"Conectado com sucesso ao Servidor de serviço", u"TNuntio connected successfully to the service server", u"TNuntio se conectó correctamente al servidor de servicio") \
  X(Txt_Status_Initializing, u"Inicializando Servidor de serviço", u"Initializing TNuntio to service server", u"Inicializando TNuntio al servidor de servicio") \
  X(Txt_Status_Disconnected, u"Não Conectado ao Servidor de serviço e TNuntio", u"Not connected to service server and TNuntio", u"No conectado al servicio y al servidor TNuntio") \
  X(Txt_Status_Disconnecting, u"Desconectado do Servidor de serviço e TNuntio ", u"Disconnected from service server and TNuntio ", u"Desconectado del servidor de servicio y TNuntio ") \
  X(Txt_Status_Connected, u"Servidor de serviço Conectado", u"Connected to service server", u"Servidor de servicio conectado") \
  X(Txt_Status_ConnectedDown, u"Sessão finalizada via Celular", u"Session terminated via Mobile", u"Sesión finalizada a través del teléfono") \
  X(Txt_Status_Connecting, u"Aguarde, Conectando ao Servidor de serviço", u"Wait, connecting to service server", u"Espera, conectando al servidor de servicio") \
  X(Txt_Status_ConnectingNoPhone, u"Erro ao conectar, Telefone desligado", u"Error connecting, phone is turned off", u"Error al conectar, teléfono apagado") \
  X(Txt_Status_ConnectingReaderCode, u"Aguardando leitura QR Code", u"Waiting QR code scan", u"En espera a leer el código QR") \
  X(Txt_Status_TimeOut, u"Erro ao conectar (TimeOut)", u"Unabke to connect (TimeOut)", u"Error al conectar (TimeOut)") \
  X(Txt_Status_Destroying, u"Destruindo e fechando Tnuntio", u"Destroying and closing the TNuntio", u"Destruyendo y cerrando la aplicación") \
  X(Txt_Status_Destroy, u"TNuntio finalizado", u"TNuntio has been terminated", u"TNuntio terminado") \
  X(Txt_Content_Empty, u"Não existe nenhum conteúdo a ser enviado na mensagem", u"There is no content to send in this message", u"No hay contenido para enviar en el mensaje") \
  X(Txt_File_Error, u"Erro no arquivo repassado (%s)", u"Error on selected file (%s)", u"Error de archivo aprobado (%s)") \
  X(Txt_Developer_Warning, u"Aviso ao Desenvolvedor VIA IDE", u"Developer notice (IDE)", u"Aviso del desarrollador através de IDE") \
  X(Txt_Attachment_Folder, u"TNuntioAnexos", u"TNuntioAttachment", nullptr) \
  X(Txt_Attachment_FolderError, u"Erro ao criar diretório em ", u"Error creating directory in ", nullptr) \
  X(Txt_Component_GlobalCEFMissing, u"Componente GlobalCEFApp não foi inicializado em seu .DPR (Verifique o .DPR da aplicação DEMO para melhor entendimento)", u"Component GlobalCEFApp has not been initialized in your application (Check DPR of DEMO app)", nullptr) \
  X(Txt_Memory_Used, u"Memória usada pela Aplicação: ", u"Total memory used by this application: ", u"Memoria total utilizada por esta aplicación: ") \
  X(Txt_Memory_Total, u"Memória total: ", u"Total system memory: ", u"Memoria total del sistema: ") \
  X(Txt_Memory_Available, u"Memória física disponível: ", u"Available physical memory: ", u"Memoria física disponible: ") \
  X(Txt_Memory_Load, u"Mémoria Carregada: ", u"Memory load: ", u"Carga de memoria: ") \
  X(Txt_Net_LanSettings, u"Configuração de LAN", u"LAN configuration", u"Configuración LAN") \
  X(Txt_Net_Type, u"Tipo:", u"Type:", u"Tipo:") \
  X(Txt_Net_Server, u"Servidor:", u"Server:", u"Servidor:") \
  X(Txt_Net_Port, u"Porta:", u"Port:", u"Port:") \
  X(Txt_Net_User, u"Usuário:", u"Username:", u"Nombre usuario:") \
  X(Txt_Net_Password, u"Senha:", u"Password:", u"Contraseña:") \
  X(Txt_Net_AutoConfigScript, u"Script de Configuração Automática:", u"Automatic Configuration Script:", u"Script de configuración automática:") \
  X(Txt_Net_ProxyBypass, u"Não usar proxy nos endereços: (use ponto-e-vírgula para separar entradas)", u"Do not proxy addresses: (use semicolons to separate entries)", u"No proxy direcciones: (use punto y coma para separar las entradas)") \
  X(Txt_Net_MaxConnections, u"Número máximo de conexões por proxy:", u"Maximum connections per proxy:", u"Conexiones máximas por proxy:") \
  X(Txt_Net_CustomHeaders, u"Personalização de Cabeçalhos:", u" Custom header: ", u" Cabeceras personalizadas: ") \
  X(Txt_Net_HeaderName, u"Nome \"Variável\":", u"Name \"Variable\":", u"Nombre \"variable\":") \
  X(Txt_Net_HeaderValue, u"Valor \"Variável\":", u"Value \"Variable\":", u"Valor \"Variable\":") \
  X(Txt_Net_Save, u"Salvar", u"Save", u"Guardar") \
  X(Txt_Net_Cancel, u"Cancelar", u"Cancel", u"Cancelar") \
  X(Txt_Net_ConfirmApply, u"Deseja realmente aplicar essas configurações?", u"Do you really want to apply these settings?", u"¿Realmente quieres aplicar esta configuración?") \
  X(Txt_Net_Protocol, u"Protocolo:", u"Protocol:", u"Protocolo:")

enum class TCatalogueEntry : std::uint16_t {
#define NUNTIO_CATALOGUE_ENUM(name, pt, en, es) name,
  NUNTIO_CATALOGUE(NUNTIO_CATALOGUE_ENUM)
#undef NUNTIO_CATALOGUE_ENUM
};

namespace nuntio {
inline constexpr int kCatalogueEntryCount = 0
#define NUNTIO_CATALOGUE_COUNT(name, pt, en, es) +1
    NUNTIO_CATALOGUE(NUNTIO_CATALOGUE_COUNT)
#undef NUNTIO_CATALOGUE_COUNT
    ;
// Defaults of the two addresses inside Txt_CEF_VersionIncompatible and
// Txt_Script_ComponentVersionIncompatible, until settings provide them.
inline constexpr const char kDefaultRuntimeReleasesUrl[] = "https://tnuntio.example/runtime";
inline constexpr const char kDefaultComponentSiteUrl[] = "https://tnuntio.example/";
}  // namespace nuntio

// The current text of an entry, in the language last applied.
QString CatalogueText(TCatalogueEntry PEntry);
// The entry's name, e.g. "Txt_Number_Invalid".
QString CatalogueEntryName(TCatalogueEntry PEntry);

// One reader per entry: Txt_Number_Invalid() and so on.
#define NUNTIO_CATALOGUE_READER(name, pt, en, es) \
  inline QString name() { return CatalogueText(TCatalogueEntry::name); }
NUNTIO_CATALOGUE(NUNTIO_CATALOGUE_READER)
#undef NUNTIO_CATALOGUE_READER

// Fills the "%s" marks of a catalogue text with `PArgs`, in order, each inserted as it
// stands (never searched again). Surplus marks stay; surplus arguments are ignored.
QString FormatCatalogueText(const QString& PText, const QStringList& PArgs);

// Sets the two addresses the version-incompatibility texts carry (from the runtime
// settings) and rebuilds those two entries in the language in force. Empty values
// restore the defaults.
void SetCatalogueAddresses(const QString& PRuntimeReleasesUrl, const QString& PComponentSiteUrl);

// Switches the process-wide catalogue. Stateless: every instance acts on the one table.
// Call from the main thread.
class TTranslatorNuntio final {
 public:
  // LanguageDefault, then the language's own texts; Farsi shows Portuguese.
  void SetTranslator(TLanguageNuntio PLanguage);
  // Every entry to its Portuguese text.
  void LanguageDefault();
  // The entries with an English (Spanish) text; the others keep their current text.
  void LanguageEnglish();
  void LanguageEspanol();
  // Sets nothing.
  void LanguageFarsi();
  // Replaces the current text of one entry until the next language switch.
  static void SetResourceString(TCatalogueEntry PEntry, const QString& PText);
};
