/*
 * Checks the panel's raw test pages. It covers the helpers that parse byte lists and whole
 * numbers, the raw command buttons against the simulated unit, and the refusal of bad fields
 * before anything is sent. It also covers turning a formatted value into bytes, and the property
 * page reading from the cached configuration or from the unit. The TestPages fixture connects the
 * panel to a simulated unit whose trace feeds a RequestLog. Each case then compares log.take()
 * with the exact requests sent since the previous take.
 */
#include "TestPages.h"
#include "Configmodule.h"
#include "PanelFixture.h"
#include "RequestLog.h"
#include "ui_Maindromifoc.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace qz;
using namespace qz::test;

namespace {

TEST(TestPageFields, ByteListsAndTexts)
{
    const struct {
        QString text;
        std::vector<std::uint8_t> bytes;
        bool ok;
    } cases[] = {
        {"100 10", {100, 10}, true},
        {"  1   2 ", {1, 2}, true},
        {"", {}, true},
        {"256 -1 511", {0, 255, 255}, true}, // the low 8 bits of each
        {"1 x", {}, false},
        {"1.5", {}, false},
        {QString("1 ").repeated(101), {}, false}, // at most 100 values
    };
    // Each value keeps only its low 8 bits: 256 (0x100) gives 0, -1 gives 255 and 511 (0x1FF)
    // gives 255. A value that is not a whole number empties the list and sets an error.
    for (const auto& c : cases) {
        const core::ByteList l = core::ParseByteList(c.text);
        EXPECT_EQ(l.bytes, c.bytes) << c.text.toStdString();
        EXPECT_EQ(l.error.isEmpty(), c.ok) << c.text.toStdString();
    }
    // Exactly 100 values are accepted, so the 101 in the table is the first count refused.
    EXPECT_EQ(core::ParseByteList(QString("7 ").repeated(100)).bytes.size(), 100u);

    const std::uint8_t reply[] = {0x00, 0xFF, 0x2C};
    // Each byte is written as a space followed by two upper-case hex digits, and zero bytes give
    // an empty text.
    EXPECT_EQ(core::RawBytesText(reply, 3), " 00 FF 2C");
    EXPECT_EQ(core::RawBytesText(reply, 0), "");
    // A false outcome is printed as 0, and the two error codes follow as given.
    EXPECT_EQ(core::RawOutcomeText(false, 7, 2), "Esito: 0 - Last error: 7 - Last dev error: 2");
    EXPECT_EQ(core::ParseWhole(" 12 ", 0, 255), 12);
    // The bounds are inclusive, so 255 would pass, while 256 and the empty text give no value.
    EXPECT_EQ(core::ParseWhole("256", 0, 255), std::nullopt);
    EXPECT_EQ(core::ParseWhole("", 0, 255), std::nullopt);
}

class TestPages : public ::testing::Test {
protected:
    void SetUp() override
    {
        qzsim::Options o;
        o.sleepAfter = qzsim::Millis(-1);
        log.attach(o);
        ASSERT_EQ(f.startConnected(o), "");
        // The requests sent while connecting are dropped, so the first case sees only its own.
        log.take();
    }
    Ui::TDromiFoc& ui() { return f.panel->form(); }
    // Declared before f, so it is destroyed after f. The trace handed to the unit through f holds
    // a pointer to this log, and must never run once the log is gone.
    RequestLog log;
    PanelFixture f;
};

TEST_F(TestPages, RawCommandsShowTheirOutcomeAndTheReply)
{
    // Element 1 holds 300 = 0x012C. Reading code 10 (0x0A), element 1, therefore sends 80 0A 01
    // and gets back 01 2C. That decodes to 300 as U16 and to 1 as I8, which takes only the first
    // byte.
    f.unit->setParameter("backlash_steps", 1, 300);
    struct Case {
        QPushButton* button;
        QString code, element, bytes, format;
        Requests requests;
        QString outcome, raw, formatted;
    };
    // The write case sends code 0A, element 00 and the bytes 0 and 37 (0x25); the check after the
    // loop finds 37 in element 0. Code 200 is C8, and 255 246 is FF F6.
    const Case cases[] = {
        {ui().b, "4", "0", "", "I16", {"84 04"}, "Esito: 1 - Last error: 0 - Last dev error: 0", "", ""},
        {ui().Button4,
         "10",
         "1",
         "",
         "U16",
         {"80 0A 01"},
         "Esito: 1 - Last error: 0 - Last dev error: 0",
         " 01 2C",
         "300"},
        {ui().Button4,
         "10",
         "1",
         "",
         "I8",
         {"80 0A 01"},
         "Esito: 1 - Last error: 0 - Last dev error: 0",
         " 01 2C",
         "1"},
        {ui().Button5,
         "10",
         "0",
         "0 37",
         "U16",
         {"81 0A 00 00 25"},
         "Esito: 1 - Last error: 0 - Last dev error: 0",
         "",
         ""},
        // An unknown code: both attempts refused with "unknown parameter".
        {ui().Button3,
         "200",
         "0",
         "255 246",
         "U16",
         {"83 C8 FF F6", "83 C8 FF F6"},
         "Esito: 0 - Last error: 7 - Last dev error: 2",
         "",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button->text().toStdString() + " " + c.format.toStdString());
        ui().IDDato->setText(c.code);
        ui().Riga->setText(c.element);
        ui().DatoScritto->setText(c.bytes);
        ui().FormatoValore->setCurrentText(c.format);
        // Both fields are primed beforehand, so each case shows whether the click overwrote or
        // cleared them.
        ui().DatoLetto->setText("stale");
        ui().DatiLettiFormat->clear();
        c.button->click();
        // take() also empties the log, so each case compares only the requests its own click
        // produced.
        EXPECT_EQ(log.take(), c.requests);
        EXPECT_EQ(ui().EsitoOperazione->text(), c.outcome);
        if (!c.raw.isEmpty()) {
            EXPECT_EQ(ui().DatoLetto->text(), c.raw);
            EXPECT_EQ(ui().DatiLettiFormat->text(), c.formatted);
        } else if (c.outcome.startsWith("Esito: 0")) {
            EXPECT_EQ(ui().DatoLetto->text(), "");
        }
    }
    EXPECT_EQ(f.unit->parameter("backlash_steps", 0), 37);
    EXPECT_TRUE(f.dialogs.boxes.empty());

    // The temperature (I16) as the unit has it, read raw and decoded.
    const std::int32_t t = *f.unit->parameter("temperature", 0);
    ui().IDDato->setText("4");
    ui().FormatoValore->setCurrentText("I16");
    // Button b with code 4 reads the temperature. The decoded I16 must equal whatever value the
    // simulator holds.
    ui().b->click();
    EXPECT_EQ(ui().DatiLettiFormat->text(), QString::number(t));
}

TEST_F(TestPages, FieldsWithoutANumberSendNothing)
{
    const struct {
        QPushButton* button;
        QString code, element, bytes;
        QString box;
    } cases[] = {
        {ui().b, "abc", "0", "", "\"IDDato\": a whole number from 0 to 255 is needed, not \"abc\""},
        {ui().b, "256", "0", "", "\"IDDato\": a whole number from 0 to 255 is needed, not \"256\""},
        {ui().Button4, "10", "", "", "\"Row (0-based)\": a whole number from 0 to 255 is needed, not \"\""},
        {ui().Button3, "10", "0", "1 x", "\"Data to write\": Not a decimal byte value: x"},
        {ui().Button5, "10", "0", QString("1 ").repeated(101), "\"Data to write\": At most 100 values can be written"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.box.toStdString());
        // Boxes are cleared each round, so exactly one refusal box is expected per case.
        f.dialogs.clear();
        ui().IDDato->setText(c.code);
        ui().Riga->setText(c.element);
        ui().DatoScritto->setText(c.bytes);
        // The stale outcome must come back empty, which shows the refused click reset the field.
        ui().EsitoOperazione->setText("stale");
        c.button->click();
        EXPECT_EQ(f.dialogs.boxTexts(), QStringList{c.box});
        EXPECT_EQ(ui().EsitoOperazione->text(), "");
        // A refused field sends no request at all.
        EXPECT_TRUE(log.take().empty());
    }
}

TEST_F(TestPages, FormattedValueBecomesTheBytesToWrite)
{
    const struct {
        QString typed, format, bytes;
    } cases[] = {
        {"300", "U8", "44"},
        {"-2", "I16", "255 254"},
        {"65534.9", "U16", "255 254"},
        {"-1.7", "I32", "255 255 255 255"},
        {"70000", "U32", "0 1 17 112"},
    };
    // The bytes are big-endian. 300 as U8 keeps its low byte, 44. -2 as I16 is 0xFFFE. 65534.9
    // drops its fraction to 0xFFFE. -1.7 becomes -1, which is all 0xFF. 70000 as U32 is
    // 0x00011170, giving 0 1 17 112.
    for (const auto& c : cases) {
        ui().DatoScrittoFormat->setText(c.typed);
        ui().FormatoValore->setCurrentText(c.format);
        ui().Button6->click();
        EXPECT_EQ(ui().DatoScritto->text(), c.bytes) << c.typed.toStdString() << " " << c.format.toStdString();
    }
    EXPECT_TRUE(f.dialogs.boxes.empty());
    // Each refusal shows one box and leaves DatoScritto as the last table case (70000 as U32) set
    // it.
    for (const QString bad : {"abc", "", "3e10"}) {
        f.dialogs.clear();
        ui().DatoScrittoFormat->setText(bad);
        ui().Button6->click();
        EXPECT_EQ(f.dialogs.boxes.size(), 1u) << bad.toStdString();
        EXPECT_EQ(ui().DatoScritto->text(), "0 1 17 112"); // unchanged
    }
}

TEST_F(TestPages, PropertyPageReadsTheCacheOrTheUnitAndWrites)
{
    // The cache holds 300 while the unit holds 42, so the value shown tells which source was read.
    ASSERT_TRUE(f.panel->conf().SetDeviceValue("QZ", "backlash_steps", 0, 1, 300));
    f.unit->setParameter("backlash_steps", 1, 42);
    struct Case {
        const char* name;
        QPushButton* button;
        bool live;
        QString mname, id, row, col;
        QString value;
        QStringList boxes;
        Requests requests;
    };
    const Case cases[] = {
        {"cached by name", ui().Button1, false, "BACKLASH_STEPS", "", "0", "1", "300", {}, {}},
        {"cached zero", ui().Button1, false, "backlash_steps", "", "0", "0", "0", {"NULL"}, {}},
        {"cached, column not a number", ui().Button1, false, "backlash_steps", "", "x", "x", "0", {"NULL"}, {}},
        {"cached, no such property", ui().Button1, false, "nope", "", "0", "0", "0", {"NULL"}, {}},
        {"live by name", ui().Button1, true, "backlash_steps", "", "5", "1", "42", {}, {"80 0A 01"}},
        {"live, no such property", ui().Button1, true, "nope", "", "0", "0", "", {"Property not found (QZ/nope)"}, {}},
        {"cached by code", ui().Button10, false, "", "10", "0", "1", "42", {}, {}}, // the live read stored 42
        {"by code while live is ticked", ui().Button10, true, "", "10", "0", "1", "", {}, {}},
        {"code not a number",
         ui().Button10,
         false,
         "",
         "ten",
         "0",
         "1",
         "keep",
         {"\"Property ID\": a whole number from 0 to 255 is needed, not \"ten\""},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        f.dialogs.clear();
        // CheckAccediDevice chooses between reading the unit and reading the cache.
        ui().CheckAccediDevice->setChecked(c.live);
        ui().PropName->setText(c.mname);
        ui().PropID->setText(c.id);
        ui().DataRow->setText(c.row);
        ui().DataCol->setText(c.col);
        // A preset value shows whether a case overwrote the field, emptied it or left it.
        ui().PropVal->setText("keep");
        c.button->click();
        EXPECT_EQ(ui().PropVal->text(), c.value);
        EXPECT_EQ(f.dialogs.boxTexts(), c.boxes);
        EXPECT_EQ(log.take(), c.requests);
    }

    // Writing by name goes to the unit; a value that is no number sends nothing.
    f.dialogs.clear();
    ui().PropName->setText("backlash_steps");
    ui().DataRow->setText("0");
    ui().DataCol->setText("1");
    ui().PropVal->setText("55");
    ui().BitBtn5->click();
    // 55 is 0x37, written to element 1 as two bytes.
    EXPECT_EQ(log.take(), Requests{"81 0A 01 00 37"});
    EXPECT_EQ(f.unit->parameter("backlash_steps", 1), 55);
    ui().PropVal->setText("5x");
    ui().BitBtn5->click();
    EXPECT_EQ(f.dialogs.boxTexts(),
              QStringList{"\"Value\": a whole number from -2147483648 to 2147483647 is needed, not \"5x\""});
    ui().PropName->setText("nope");
    ui().PropVal->setText("1");
    ui().BitBtn5->click();
    // The "5x" refusal is still the first box, because the list was not cleared in between.
    EXPECT_EQ(f.dialogs.boxTexts().value(1), "Property not found (QZ/nope)");
    // Neither refused write sent a request.
    EXPECT_TRUE(log.take().empty());

    // The tree is emptied first, so any item found afterwards comes from Button9.
    ui().TreeView1->clear();
    ui().Button9->click();
    EXPECT_GT(ui().TreeView1->topLevelItemCount(), 0);
}

} // namespace
