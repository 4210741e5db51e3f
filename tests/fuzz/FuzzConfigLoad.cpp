// The configuration loader against any file: a load either succeeds, or
// ends in one of its messages; whatever loaded can be read by name, saved,
// and a saved file loads again and saves to the same bytes.
#include "Configmodule.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

namespace {

// Each input is written into one temporary folder made at start-up and loaded into a fresh
// configuration. Every property under QZ at index 0 is then described, measured, read in three
// columns and set to -2. Only a load and a save that both return empty messages go on to the
// reload check, which reuses the same output file. A failed expectation aborts the process.
void require(bool condition)
{
    if (!condition)
        std::abort();
}

// Created once and never freed, so every input reuses the same two file names.
QTemporaryDir* folder = nullptr;

QByteArray readAll(const QString& path)
{
    QFile f(path);
    // An unreadable file gives empty bytes.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication app(*argc, *argv);
    folder = new QTemporaryDir;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString in = folder->filePath(QStringLiteral("in.xml"));
    const QString out = folder->filePath(QStringLiteral("out.xml"));
    {
        // Closed at the end of this block, so the loader sees every written byte.
        QFile f(in);
        require(f.open(QIODevice::WriteOnly));
        f.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    }
    qz::TConf conf;
    const QString loaded = conf.LoadConfiguration(in);
    if (!conf.IsActive()) {
        require(loaded.startsWith(QLatin1String("Error load config (")));
        return 0;
    }
    const QStringList names = conf.ListProperties(QStringLiteral("QZ"), 0);
    for (const QString& name : names) {
        const qz::XmlNode p = conf.FindProperty(QStringLiteral("QZ"), 0, name);
        qz::TConf::DescribeProperty(p);
        qz::TConf::VectorLength(p);
        for (int column = 0; column < 3; ++column)
            conf.GetDeviceValue(QStringLiteral("QZ"), name, 0, column);
        conf.SetDeviceValue(QStringLiteral("QZ"), name, 0, 0, -2);
    }
    // An active configuration whose load still returned a message, or a failed save, ends the
    // input here.
    if (!loaded.isEmpty() || !conf.SaveConfiguration(out).isEmpty())
        return 0;
    const QByteArray saved = readAll(out);
    qz::TConf again;
    require(again.LoadConfiguration(out).isEmpty());
    require(again.ListProperties(QStringLiteral("QZ"), 0) == names);
    require(again.SaveConfiguration(out).isEmpty());
    require(readAll(out) == saved);
    return 0;
}
