/*
 * Implements the two service pages. Free helpers format raw outcomes and bytes and parse typed
 * numbers and byte lists. TestPages is bound once to the window's buttons and turns each click
 * into one property call on the configuration or one raw command on the communication object. Each
 * handler reads its inputs from the generated form through the panel context and checks them with
 * field(), which reports the first bad one in an error box. Only then does it talk to the unit,
 * and results go back into form fields.
 */
#include "TestPages.h"

#include "Communicationobjects.h"
#include "Configmodule.h"
#include "Dialogs.h"
#include "DocumentValues.h"
#include "PanelContext.h"
#include "Translator.h"
#include "ui_Maindromifoc.h"

#include <QMainWindow>

#include <cmath>
#include <limits>

namespace qz::core {

namespace {

// Row and column of a property read: anything that is no number reads as 0.
int indexOrZero(const QString& text)
{
    // Out-of-range text also reads as 0: "300" and "abc" both give 0, while " 7 " gives 7.
    return ParseWhole(text, 0, 255).value_or(0);
}

// A cached value counts as 0 when it is a number equal to 0.
bool isZero(const QVariant& v)
{
    bool ok = false;
    const double d = v.toString().trimmed().toDouble(&ok);
    return ok && d == 0;
}

void showMessage(const QString& text, QWidget* parent)
{
    ShowMessageBox(text, ApplicationTitle, box::Ok, parent);
}

} // namespace

QString RawOutcomeText(bool ok, int lastError, int deviceError)
{
    return QStringLiteral("Esito: ") + QString::number(ok ? 1 : 0) + QStringLiteral(" - Last error: ") +
           QString::number(lastError) + QStringLiteral(" - Last dev error: ") + QString::number(deviceError);
}

QString RawBytesText(const std::uint8_t* bytes, int n)
{
    QString text;
    // Each byte is printed in base 16, padded to two digits with '0' and upper-cased, so 10 and
    // 255 become " 0A FF"; n of 0 gives an empty string.
    for (int i = 0; i < n; ++i)
        text += QLatin1Char(' ') + QStringLiteral("%1").arg(bytes[i], 2, 16, QLatin1Char('0')).toUpper();
    return text;
}

std::optional<int> ParseWhole(const QString& text, int min, int max)
{
    bool ok = false;
    // Parsing as 64-bit first means a value beyond int, such as 3000000000, fails the range test
    // instead of wrapping.
    const qlonglong v = text.trimmed().toLongLong(&ok);
    if (!ok || v < min || v > max)
        return std::nullopt;
    return static_cast<int>(v);
}

ByteList ParseByteList(const QString& text)
{
    ByteList out;
    const QStringList values = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // The count is checked before any value is parsed, so 101 values fail on count even if some
    // are not numbers.
    if (values.size() > MaxRawBytes) {
        out.error = QStringLiteral("At most %1 values can be written").arg(MaxRawBytes);
        return out;
    }
    for (const QString& v : values) {
        bool ok = false;
        // Any whole decimal is taken, negatives and values above 255 included; only the low 8 bits
        // are kept below, so "300" becomes 44 and "-1" becomes 255.
        const qlonglong n = v.toLongLong(&ok);
        if (!ok) {
            // Clearing keeps bytes empty whenever error is set.
            out.bytes.clear();
            out.error = QStringLiteral("Not a decimal byte value: ") + v;
            return out;
        }
        out.bytes.push_back(static_cast<std::uint8_t>(n & 0xFF));
    }
    return out;
}

TestPages::TestPages(PanelContext& panel) : p_(panel) {}

void TestPages::bind()
{
    const Ui::TDromiFoc& ui = *p_.ui;
    // Each row pairs a form button with the handler its click runs. The handler pointer is copied
    // into the lambda, and the window as context object ends the connection when the window is
    // destroyed.
    const std::pair<QPushButton*, void (TestPages::*)()> buttons[] = {{ui.Button1, &TestPages::Button1Click},
                                                                      {ui.Button10, &TestPages::Button10Click},
                                                                      {ui.BitBtn5, &TestPages::BitBtn5Click},
                                                                      {ui.Button9, &TestPages::Button9Click},
                                                                      {ui.b, &TestPages::bClick},
                                                                      {ui.Button4, &TestPages::Button4Click},
                                                                      {ui.Button3, &TestPages::Button3Click},
                                                                      {ui.Button5, &TestPages::Button5Click},
                                                                      {ui.Button6, &TestPages::Button6Click}};
    for (const auto& [button, handler] : buttons)
        QObject::connect(button, &QPushButton::clicked, p_.window, [this, handler = handler] { (this->*handler)(); });
}

std::optional<int> TestPages::field(const QString& text, const QString& caption, int min, int max)
{
    const std::optional<int> v = ParseWhole(text, min, max);
    // The message names the field by its label text and quotes the trimmed input; callers send
    // nothing when this returns empty.
    if (!v)
        ShowErrorBox(QStringLiteral("\"%1\": a whole number from %2 to %3 is needed, not \"%4\"")
                         .arg(caption)
                         .arg(min)
                         .arg(max)
                         .arg(text.trimmed()),
                     p_.window);
    return v;
}

void TestPages::Button1Click()
{
    Ui::TDromiFoc& ui = *p_.ui;
    const QString name = ui.PropName->text().trimmed();
    // Column serves both paths, but row only serves the cached read: the live read always asks for
    // row 0.
    const int column = indexOrZero(ui.DataCol->text());
    QVariant value;
    if (ui.CheckAccediDevice->isChecked()) {
        std::int32_t v = 0;
        const QString e = p_.conf->ReadProperty(device::DeviceName, name, 0, column, v);
        if (!e.isEmpty()) {
            // The reason, not a bare marker, is what the service engineer needs.
            ui.PropVal->clear();
            showMessage(e, p_.window);
            return;
        }
        value = v;
    } else {
        value = p_.conf->GetDeviceValue(device::DeviceName, name, indexOrZero(ui.DataRow->text()), column);
    }
    // A zero value gives a "NULL" notice, but the value is still put into the field below.
    if (isZero(value))
        showMessage(QStringLiteral("NULL"), p_.window);
    ui.PropVal->setText(value.toString());
}

void TestPages::Button10Click()
{
    Ui::TDromiFoc& ui = *p_.ui;
    // With the live box ticked this button only empties the value field; reading by code goes to
    // the cache alone.
    if (ui.CheckAccediDevice->isChecked()) {
        ui.PropVal->clear();
        return;
    }
    // Only the code is checked strictly; row and column fall back to 0 through indexOrZero.
    const std::optional<int> code = field(ui.PropID->text(), ui.LabPropID->text(), 0, 255);
    if (!code)
        return;
    ui.PropVal->setText(p_.conf
                            ->GetDeviceValueByCode(device::DeviceName, *code, indexOrZero(ui.DataRow->text()),
                                                   indexOrZero(ui.DataCol->text()))
                            .toString());
}

void TestPages::BitBtn5Click()
{
    Ui::TDromiFoc& ui = *p_.ui;
    // A write goes to the unit: every field must say exactly what to write where.
    const std::optional<int> row = field(ui.DataRow->text(), ui.LabDataRow->text(), 0, 255);
    if (!row)
        return;
    const std::optional<int> column = field(ui.DataCol->text(), ui.LabDataCol->text(), 0, 255);
    if (!column)
        return;
    const std::optional<int> value =
        field(ui.PropVal->text(), ui.LabPropVal->text(), std::numeric_limits<std::int32_t>::min(),
              std::numeric_limits<std::int32_t>::max());
    if (!value)
        return;
    // An empty returned string means the write went through; otherwise it is the reason shown.
    const QString e = p_.conf->WriteProperty(device::DeviceName, ui.PropName->text().trimmed(), *row, *column, *value);
    if (!e.isEmpty())
        ShowErrorBox(e, p_.window);
}

void TestPages::Button9Click()
{
    p_.conf->RefreshTree();
}

void TestPages::bClick()
{
    runRaw(Raw::ReadSingle);
}
void TestPages::Button4Click()
{
    runRaw(Raw::ReadVector);
}
void TestPages::Button3Click()
{
    runRaw(Raw::WriteSingle);
}
void TestPages::Button5Click()
{
    runRaw(Raw::WriteVector);
}

void TestPages::runRaw(Raw kind)
{
    Ui::TDromiFoc& ui = *p_.ui;
    // Both result fields are emptied first, so a refused field or failed command leaves no earlier
    // result on screen.
    ui.EsitoOperazione->clear();
    ui.DatoLetto->clear();

    const std::optional<int> code = field(ui.IDDato->text(), ui.LabIDDato->text(), 0, 255);
    if (!code)
        return;
    int element = 0;
    // Only the vector commands take an element index; for single commands it stays 0 unchecked.
    if (kind == Raw::ReadVector || kind == Raw::WriteVector) {
        const std::optional<int> e = field(ui.Riga->text(), ui.LabRiga->text(), 0, 255);
        if (!e)
            return;
        element = *e;
    }
    ByteList data;
    // Only the writes parse the bytes field; for reads data stays empty and n is 0.
    if (kind == Raw::WriteSingle || kind == Raw::WriteVector) {
        data = ParseByteList(ui.DatoScritto->text());
        if (!data.error.isEmpty()) {
            ShowErrorBox(QStringLiteral("\"%1\": ").arg(ui.LabDatoScritto->text()) + data.error, p_.window);
            return;
        }
    }

    CommObjClass& comm = *p_.comm;
    const auto c = static_cast<std::uint8_t>(*code);
    const auto el = static_cast<std::uint8_t>(element);
    const int n = static_cast<int>(data.bytes.size());
    bool ok = false;
    switch (kind) {
    case Raw::ReadSingle: ok = comm.ReadSingle(c); break;
    case Raw::ReadVector: ok = comm.ReadVectorElement(c, el); break;
    case Raw::WriteSingle: ok = comm.WriteSingle(c, data.bytes.data(), n); break;
    case Raw::WriteVector: ok = comm.WriteVectorElement(c, el, data.bytes.data(), n); break;
    }
    // The outcome line is shown whether or not the command succeeded; reply bytes follow only on
    // success.
    ui.EsitoOperazione->setText(RawOutcomeText(ok, comm.GetLastError(), comm.GetDeviceError()));
    if (!ok)
        return;
    ui.DatoLetto->setText(RawBytesText(comm.GetReplyData(), comm.GetReplyLength()));
    // The reply is also decoded as one number, using the size and sign of the format chosen in
    // FormatoValore.
    const PropertyInfo format = TConf::DescribeFormat(ui.FormatoValore->currentText());
    ui.DatiLettiFormat->setText(QString::number(
        CommObjClass::DecodeValue(comm.GetReplyData(), comm.GetReplyLength(), format.size, format.isSigned)));
}

void TestPages::Button6Click()
{
    Ui::TDromiFoc& ui = *p_.ui;
    bool ok = false;
    const double typed = ui.DatoScrittoFormat->text().trimmed().toDouble(&ok);
    // Truncation toward zero turns 3.9 into 3 and -2.7 into -2 before the range test; a NaN fails
    // that test because both comparisons are false.
    const double whole = std::trunc(typed);
    if (!ok ||
        !(whole >= std::numeric_limits<std::int32_t>::min() && whole <= std::numeric_limits<std::int32_t>::max())) {
        ShowErrorBox(QStringLiteral("\"%1\": a number from %2 to %3 is needed, not \"%4\"")
                         .arg(ui.LabDatoScrittoFormat->text())
                         .arg(std::numeric_limits<std::int32_t>::min())
                         .arg(std::numeric_limits<std::int32_t>::max())
                         .arg(ui.DatoScrittoFormat->text().trimmed()),
                     p_.window);
        return;
    }
    const PropertyInfo format = TConf::DescribeFormat(ui.FormatoValore->currentText());
    const std::vector<std::uint8_t> bytes =
        CommObjClass::EncodeValue(static_cast<std::int32_t>(whole), format.size, format.isSigned);
    // When the encoder gives no bytes, a notice is shown and the bytes field is left as it was.
    if (bytes.empty()) {
        showMessage(QStringLiteral("errore"), p_.window);
        return;
    }
    QStringList values;
    for (std::uint8_t b : bytes)
        values << QString::number(b);
    // Decimals separated by blanks are the form ParseByteList reads, so a following raw write
    // sends exactly these bytes.
    ui.DatoScritto->setText(values.join(QLatin1Char(' ')));
}

} // namespace qz::core
