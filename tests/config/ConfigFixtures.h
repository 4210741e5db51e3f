/*
 * Builds small configuration documents as text and moves bytes to and from files in a test's
 * temporary folder. property() gives one property element, document() wraps property elements in
 * one device's config element, and writeFile and readFile store and fetch the result.
 */
#pragma once
// Small configuration documents for the tests, written into a temporary folder.

#include "TempDir.h"

#include <QFile>
#include <QString>

namespace qz::test {

// One property element; cells is the inside of the r element, for example
// "<c>1</c><c>2</c>".
inline QString property(const QString& mname, int code, const QString& persistent, const QString& type,
                        const QString& format, const QString& cells)
{
    // The first two arg calls fill %1 and %2, and the last call fills %3 to %6. %6 appears twice,
    // so configData and deviceData always start with the same cells.
    return QStringLiteral("<property mname=\"%1\" code=\"%2\" persistent=\"%3\"><type>%4</type><format>%5</format>"
                          "<configData><r>%6</r></configData><deviceData><r>%6</r></deviceData></property>")
        .arg(mname)
        .arg(code)
        .arg(persistent, type, format, cells);
}

inline QString document(const QString& properties, const QString& dev = QStringLiteral("QZ"))
{
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><devices><device dev=\"%1\"><config>%2</config>"
                          "</device></devices>")
        .arg(dev, properties);
}

inline QString writeFile(const TempDir& dir, const QString& name, const QByteArray& content)
{
    // If the file cannot be opened, nothing is written but the path is still returned, so the
    // caller only finds out when it loads the file.
    const QString path = QString::fromStdString((dir / name.toStdString()).string());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(content);
    return path;
}

inline QString writeFile(const TempDir& dir, const QString& name, const QString& content)
{
    return writeFile(dir, name, content.toUtf8());
}

inline QByteArray readFile(const QString& path)
{
    QFile f(path);
    // A missing or unreadable file gives an empty array, and tests compare that like any other
    // content.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace qz::test
