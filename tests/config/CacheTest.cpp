// Finding parameters and reading/writing the values cached in the document.
// No link: the live operations here fail before anything would be sent.

#include "ConfigFixtures.h"
#include "Configmodule.h"

#include <gtest/gtest.h>

using namespace qz;
using namespace qz::test;

namespace {

// Each test gets a fresh temporary directory and a TConf loaded with one document whose properties
// are looked up under device QZ. Each property exercises one edge case: hex cells, a mixed row,
// text cells, a bad hex, a matrix, an unknown format X9, an empty vector, code 300, and a code
// that is not a number.
class Cache : public ::testing::Test {
protected:
    void SetUp() override
    {
        // "nocode" is built with code -1 and then gets the text "abc" as its code. The replace
        // only works if property() writes the attribute literally as code="-1".
        const QString xml =
            document(property("status_register", 12, "no", "single", "U16", "<c f=\"hex\">x0000001F</c>") +
                     property("first12", 12, "no", "single", "U8", "<c>1</c>") +
                     property("mixed", 20, "no", "vector", "I32",
                              "<c f=\"hex\">x00000001</c><c>2</c><c f=\"string\">3</c><c>4</c>") +
                     property("plain", 21, "yes", "vector", "I16", "<c>-5</c><c>abc</c>") +
                     property("badhex", 22, "no", "single", "U8", "<c f=\"hex\">zz</c>") +
                     property("grid", 23, "yes", "matrix", "U8", "<c>1</c>") +
                     property("nosize", 24, "yes", "single", "X9", "<c>1</c>") +
                     property("novalues", 25, "yes", "vector", "U8", "") +
                     property("absurd", 300, "yes", "single", "U8", "<c>1</c>") +
                     property("nocode", -1, "yes", "single", "U8", "<c>1</c>").replace("code=\"-1\"", "code=\"abc\""));
        // LoadConfiguration returns an empty string on success and the error text otherwise, so a
        // bad document stops the test here with the reason shown.
        ASSERT_EQ(conf.LoadConfiguration(writeFile(dir, "c.xml", xml)), QString());
    }

    // dir is declared before conf, so conf is destroyed first and the file it loaded still exists
    // while it is torn down.
    TempDir dir;
    TConf conf;
};

// With code 0, the lookup goes by name and ignores case. With a nonzero code and an empty name, it
// goes by code. An unknown code, device or name gives a null node.
TEST_F(Cache, FindPropertyByNameWithoutCaseOrByCode)
{
    EXPECT_EQ(TConf::AttributeOf(conf.FindProperty("QZ", 0, "STATUS_REGISTER"), "mname"), "status_register");
    EXPECT_EQ(TConf::AttributeOf(conf.FindProperty("QZ", 12, ""), "mname"), "status_register");
    EXPECT_EQ(TConf::AttributeOf(conf.FindProperty("QZ", 21, ""), "mname"), "plain");
    EXPECT_FALSE(conf.FindProperty("QZ", 99, ""));
    EXPECT_FALSE(conf.FindProperty("XY", 0, "plain"));
    EXPECT_FALSE(conf.FindProperty("QZ", 0, "nothing"));
}

// Size and sign follow the format: U16 gives 2, I32 gives 4 and signed, U8 gives 1. The unknown X9
// gives size 0 and counts as signed. Code 300 and the unparsable "abc" both come out as -1, so an
// out-of-range code is treated like a missing one.
TEST_F(Cache, DescribeProperty)
{
    const struct {
        const char* mname;
        int code;
        PropShape shape;
        int size;
        bool isSigned;
    } cases[] = {
        {"status_register", 12, PropShape::Single, 2, false},
        {"mixed", 20, PropShape::Vector, 4, true},
        {"plain", 21, PropShape::Vector, 2, true},
        {"grid", 23, PropShape::Matrix, 1, false},
        {"nosize", 24, PropShape::Single, 0, true},
        {"absurd", -1, PropShape::Single, 1, false},
        {"nocode", -1, PropShape::Single, 1, false},
    };
    for (const auto& c : cases) {
        const PropertyInfo info = TConf::DescribeProperty(conf.FindProperty("QZ", 0, c.mname));
        EXPECT_EQ(info.code, c.code) << c.mname;
        EXPECT_EQ(info.shape, c.shape) << c.mname;
        EXPECT_EQ(info.size, c.size) << c.mname;
        EXPECT_EQ(info.isSigned, c.isSigned) << c.mname;
    }
}

// The f attribute carries along the row until a cell sets another one. Cell 0 is hex, cell 1
// inherits hex, cell 2 switches to string, and cell 3 inherits string, so it is not hex. Only row
// 0 exists.
TEST_F(Cache, CellRepresentationCarriesAlongTheRow)
{
    const XmlNode row = TConf::FindRow(conf.FindProperty("QZ", 0, "mixed").child("deviceData"), 0);
    const bool hex[] = {true, true, false, false};
    for (int i = 0; i < 4; ++i) {
        const auto cell = TConf::FindCell(row, i);
        ASSERT_TRUE(cell) << i;
        EXPECT_EQ(cell->hex, hex[i]) << i;
    }
    EXPECT_FALSE(TConf::FindCell(row, 4));
    EXPECT_FALSE(TConf::FindCell(row, -1));
    EXPECT_FALSE(TConf::FindRow(row.parent(), 1));
    EXPECT_EQ(TConf::VectorLength(conf.FindProperty("QZ", 0, "mixed")), 4);
    // A null node has no cells, so its length is 0 rather than an error.
    EXPECT_EQ(TConf::VectorLength(XmlNode()), 0);
}

// The type id is checked as well as the value. Hex cells come back as qint64: x0000001F gives 31.
// Cells without hex come back as their text, even "-5". A missing cell or row and the unparsable
// "zz" give an empty QString. An unknown property gives int 0.
TEST_F(Cache, GetDeviceValue)
{
    const struct {
        const char* mname;
        int row, column;
        QVariant expected;
    } cases[] = {
        {"status_register", 0, 0, QVariant(qint64(31))},
        {"mixed", 0, 1, QVariant(qint64(2))}, // hex by inheritance
        {"mixed", 0, 2, QVariant(QString("3"))},
        {"plain", 0, 0, QVariant(QString("-5"))},
        {"plain", 0, 1, QVariant(QString("abc"))},
        {"plain", 0, 2, QVariant(QString())},
        {"plain", 1, 0, QVariant(QString())},
        {"badhex", 0, 0, QVariant(QString())},
        {"missing", 0, 0, QVariant(0)},
    };
    for (const auto& c : cases) {
        const QVariant v = conf.GetDeviceValue("QZ", c.mname, c.row, c.column);
        EXPECT_EQ(v, c.expected) << c.mname << " " << c.row << "," << c.column;
        EXPECT_EQ(v.typeId(), c.expected.typeId()) << c.mname;
    }
    // Code 20 is "mixed", whose first cell is x00000001.
    EXPECT_EQ(conf.GetDeviceValueByCode("QZ", 20, 0, 0), QVariant(qint64(1)));
    EXPECT_EQ(conf.GetDeviceValueByCode("QZ", 99, 0, 0), QVariant(0));
}

// Hex cells are written as x with at least eight uppercase digits, and more when needed:
// 0x1234567890 becomes x1234567890. Negatives use all sixteen digits of the 64-bit two's
// complement, so -2 becomes xFFFFFFFFFFFFFFFE. Text input is parsed as hex after an x ("x1f") or
// as decimal ("12" becomes x0000000C). Unparsable text is stored as is. Cells that are not hex
// take decimal text.
TEST_F(Cache, SetDeviceValueTextForms)
{
    const struct {
        const char* mname;
        int column;
        QVariant value;
        const char* text;
    } cases[] = {
        {"status_register", 0, 31, "x0000001F"},
        {"status_register", 0, qint64(0x1234567890), "x1234567890"},
        {"status_register", 0, -2, "xFFFFFFFFFFFFFFFE"},
        {"status_register", 0, QString("x1f"), "x0000001F"},
        {"status_register", 0, QString("12"), "x0000000C"},
        {"status_register", 0, QString("n/a"), "n/a"},
        {"mixed", 1, 65534, "x0000FFFE"},
        {"mixed", 2, -2, "-2"},
        {"plain", 0, 42, "42"},
    };
    // Several cases write the same status_register cell, and each one overwrites and checks the
    // text of the one before.
    for (const auto& c : cases) {
        ASSERT_TRUE(conf.SetDeviceValue("QZ", c.mname, 0, c.column, c.value)) << c.text;
        const XmlNode row = TConf::FindRow(conf.FindProperty("QZ", 0, c.mname).child("deviceData"), 0);
        EXPECT_EQ(TConf::TextOf(TConf::FindCell(row, c.column)->cell), c.text);
    }
    // Read back through the cache, -2 survives the sixteen-digit form.
    conf.SetDeviceValue("QZ", "status_register", 0, 0, -2);
    EXPECT_EQ(conf.GetDeviceValue("QZ", "status_register", 0, 0), QVariant(qint64(-2)));

    // A write never creates a property, a column or a row. Column 2 and row 1 of "plain" do not
    // exist, so both are refused.
    EXPECT_FALSE(conf.SetDeviceValue("QZ", "missing", 0, 0, 1));
    EXPECT_FALSE(conf.SetDeviceValue("QZ", "plain", 0, 2, 1));
    EXPECT_FALSE(conf.SetDeviceValue("QZ", "plain", 1, 0, 1));
}

// Everything here is refused before the link would be used (none is set).
TEST_F(Cache, LiveAccessRefusals)
{
    // The output value must still be 77 after every failure, which shows that a failed read never
    // stores into it.
    std::int32_t value = 77;
    EXPECT_EQ(conf.ReadProperty("QZ", "missing", 0, 0, value), "Property not found (QZ/missing)");
    // The order of refusals: lookup, then the matrix write, then the code, then the size. Only
    // after these is the link used, and with no link set that gives a communication error whose
    // text names the shape.
    EXPECT_EQ(conf.WriteProperty("QZ", "grid", 0, 0, 1), "Write matrix element not implemented yet");
    EXPECT_EQ(conf.WriteProperty("QZ", "absurd", 0, 0, 1), "Invalid serial code (QZ/absurd)");
    EXPECT_EQ(conf.ReadProperty("QZ", "nocode", 0, 0, value), "Invalid serial code (QZ/nocode)");
    EXPECT_EQ(conf.WriteProperty("QZ", "nosize", 0, 0, 1), "Invalid data size writing single data for serialcode 24");
    EXPECT_EQ(conf.ReadProperty("QZ", "status_register", 0, 0, value), "Read communication error (single el)");
    EXPECT_EQ(conf.ReadProperty("QZ", "plain", 0, 1, value), "Read communication error (vector el)");
    EXPECT_EQ(conf.ReadProperty("QZ", "grid", 0, 0, value), "Read communication error (matrix el)");
    EXPECT_EQ(conf.WriteProperty("QZ", "plain", 0, 1, 5), "Write error download serialcode 21 - col:1");
    // Columns 256 and -1 are refused as out of range before the link is reached.
    EXPECT_EQ(conf.ReadProperty("QZ", "plain", 0, 256, value), "Element out of range (QZ/plain row 0 col 256)");
    EXPECT_EQ(conf.WriteProperty("QZ", "plain", 0, -1, 5), "Element out of range (QZ/plain row 0 col -1)");
    EXPECT_EQ(value, 77);
    // A failed WriteProperty leaves the cached text unchanged.
    EXPECT_EQ(conf.GetDeviceValue("QZ", "plain", 0, 1), QVariant(QString("abc"))) << "cache untouched";
}

// TransferProperty checks each property before the link. A matrix upload, an unknown size, an
// empty vector in either direction and code 300 are refused. On download, a cell that is not a
// number is refused with its column and quoted text.
TEST_F(Cache, TransferPropertyRefusalsBeforeTheLink)
{
    const struct {
        const char* mname;
        TransferDirection direction;
        QString expected;
    } cases[] = {
        {"grid", TransferDirection::Upload, "Matrix not implemented yet"},
        {"nosize", TransferDirection::Upload, "Invalid data size reading single data for serialcode 24"},
        {"nosize", TransferDirection::Download, "Invalid data size writing single data for serialcode 24"},
        {"plain", TransferDirection::Download, "Value is not a number in configData of plain (col 1): \"abc\""},
        {"badhex", TransferDirection::Download, "Value is not a number in configData of badhex (col 0): \"zz\""},
        {"novalues", TransferDirection::Upload, "Column number not valid reading vector data for serialcode 25"},
        {"novalues", TransferDirection::Download, "Not valid column number writing vector data for serialcode 25"},
        {"absurd", TransferDirection::Upload, "Invalid serial code (300) of property absurd"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(conf.TransferProperty(conf.FindProperty("QZ", 0, c.mname), c.direction), c.expected) << c.mname;
}

} // namespace

namespace {

TEST(Transfer, ADownloadStopsAtAMatrix)
{
    TempDir dir;
    TConf conf;
    conf.setParameterTable({}); // properties of no real unit
    // With nothing loaded, DownloadAll reports that first. After loading, it stops at the matrix,
    // and a device with no properties succeeds with an empty result.
    EXPECT_EQ(conf.DownloadAll("QZ"), "No configuration in memory");
    const QString xml = document(property("status", 1, "no", "single", "U16", "<c>0</c>") +
                                 property("grid", 2, "yes", "matrix", "U8", "<c>1</c>"));
    ASSERT_EQ(conf.LoadConfiguration(writeFile(dir, "c.xml", xml)), QString());
    EXPECT_EQ(conf.DownloadAll("QZ"), "Matrix not implemented yet");
    EXPECT_EQ(conf.DownloadAll("XY"), QString()) << "an unknown device has nothing to transfer";
}

// A value or vector the wire cannot carry whole is refused, naming the
// property, before the first byte of the set is sent (no link here: had
// anything been sent, the first property would fail with a write error).
TEST(Transfer, WhatDoesNotFitIsRefusedBeforeAnythingIsSent)
{
    TempDir dir;
    QString cells;
    // 257 cells, one more than the limit of 256 named in the expected message.
    for (int i = 0; i < 257; ++i)
        cells += "<c>0</c>";
    const struct {
        const char* format;
        const char* cell;
        bool fits;
    } values[] = {
        {"U8", "<c>255</c>", true},
        {"U8", "<c>300</c>", false},
        {"U8", "<c>-1</c>", false},
        {"I8", "<c>-128</c>", true},
        {"I8", "<c>128</c>", false},
        {"U16", "<c f=\"hex\">x0000FFFF</c>", true},
        {"U16", "<c>70000</c>", false},
        {"I16", "<c f=\"hex\">xFFFFFFFFFFFFFFFE</c>", true},
        {"I16", "<c>40000</c>", false},
        {"I32", "<c>-2147483648</c>", true},
        {"U32", "<c>4294967295</c>", true},
        {"U32", "<c f=\"hex\">xFFFFFFFFFFFFFFFF</c>", true}, // an upload's reading of FFFFFFFF
        {"I32", "<c f=\"hex\">x100000000</c>", false},
        {"U32", "<c>-2147483649</c>", false},
    };
    // "first" is a valid U8 placed before "value". If "value" fits, DownloadAll gets as far as
    // sending "first" and fails there with a write error for code 1. If "value" does not fit, the
    // range error names it, which proves every property is checked before anything is sent.
    // Sixteen-digit hex reads as 64-bit two's complement: xFFFFFFFFFFFFFFFE is -2 and fits I16,
    // while x100000000 does not fit I32.
    for (const auto& v : values) {
        SCOPED_TRACE(std::string(v.format) + " " + v.cell);
        const QString xml = document(property("first", 1, "yes", "single", "U8", "<c>1</c>") +
                                     property("value", 2, "yes", "single", v.format, v.cell));
        TConf conf;
        conf.setParameterTable({}); // properties of no real unit
        ASSERT_EQ(conf.LoadConfiguration(writeFile(dir, "c.xml", xml)), QString());
        const QString result = conf.DownloadAll("QZ");
        if (v.fits) {
            EXPECT_EQ(result, "Write error download serialcode 1");
        } else {
            EXPECT_TRUE(result.startsWith("Value out of range in configData of value (col 0): ")) << result.toStdString();
            EXPECT_TRUE(result.endsWith(QString(" does not fit ") + v.format)) << result.toStdString();
        }
    }

    const QString xml = document(property("first", 1, "yes", "single", "U8", "<c>1</c>") +
                                 property("long", 2, "yes", "vector", "U8", cells));
    TConf conf;
    conf.setParameterTable({}); // properties of no real unit
    ASSERT_EQ(conf.LoadConfiguration(writeFile(dir, "c.xml", xml)), QString());
    const QString tooLong = "Vector too long in property long: 257 elements, at most 256";
    // The vector length is refused the same way in both directions and for a single
    // TransferProperty upload.
    EXPECT_EQ(conf.DownloadAll("QZ"), tooLong);
    EXPECT_EQ(conf.UploadAll("QZ"), tooLong);
    EXPECT_EQ(conf.TransferProperty(conf.FindProperty("QZ", 0, "long"), TransferDirection::Upload), tooLong);
    // WriteProperty range-checks against the property's format before the link. 300 and -1 both
    // fail U8, and the message names the property and the value.
    EXPECT_EQ(conf.WriteProperty("QZ", "first", 0, 0, 300), "Value out of range for property QZ/first: 300 does not fit U8");
    EXPECT_EQ(conf.WriteProperty("QZ", "first", 0, 0, -1), "Value out of range for property QZ/first: -1 does not fit U8");
}

} // namespace
