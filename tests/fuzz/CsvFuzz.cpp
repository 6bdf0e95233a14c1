// CSV import: any text, any separator. What is accepted keeps its promises: every
// value within the column width, every column found by its name.

#include "FuzzSupport.h"
#include "provisioning/CSVImport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* PData, std::size_t PSize) {
  if (PSize < 1 || PSize > 8192) return 0;
  TCSVImport LCsv;
  LCsv.SetSeparador(QChar(PData[0] < 0x80 ? PData[0] : ';'));
  const QString LText = DecodeTextBytes(QByteArray(reinterpret_cast<const char*>(PData + 1),
                                                   qsizetype(PSize - 1)));
  if (!LCsv.ImportarCSV_viaTexto(LText)) {
    fuzz::Check(LCsv.Registros().RecordCount() == 0 && LCsv.Registros().FieldNames().isEmpty(),
                "refused text leaves an empty table");
    return 0;
  }
  const TCSVTable& LTable = LCsv.Registros();
  for (qsizetype LRow = 0; LRow < LTable.RecordCount(); ++LRow) {
    for (const QString& LName : LTable.FieldNames()) {
      fuzz::Check(LTable.FieldIndex(LName) >= 0, "column found by its name", LName);
      const QString LValue = LTable.FieldByName(LRow, LName);
      fuzz::Check(LValue.size() <= TCSVTable::TamPdr, "value within the column width", LValue);
    }
  }
  return 0;
}
