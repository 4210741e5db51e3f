/*
 * Gives each test a private temporary folder for configuration, ports and by-id links, published
 * through environment variables that the panel reads, plus a simulated unit linked there as COM3.
 * Tests call startUnit, then makePanel, then connect, and drive polling only through tick. timer_
 * points into the timer that the panel owns.
 */
#include "PanelFixture.h"

#include "ui_Maindromifoc.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <gtest/gtest.h>

#include <filesystem>

namespace qz::test {

PanelFixture::PanelFixture()
{
    configDir = QString::fromStdString((folder / "config").string());
    portsDir = QString::fromStdString((folder / "ports").string());
    QDir().mkpath(portsDir);
    qputenv("QZ_CONFIG_DIR", configDir.toUtf8());
    qputenv("QZ_PORTS_DIR", portsDir.toUtf8());
    // The machine's own adapters stay out of the port list.
    QDir().mkpath(QString::fromStdString((folder / "by-id").string()));
    qputenv("QZ_SERIAL_BY_ID_DIR", (folder / "by-id").string().c_str());
    qputenv("QZ_PROGRAM_DIR", QZ_PROGRAM_DIR);
}

PanelFixture::~PanelFixture()
{
    // The panel is destroyed while the unit still runs. The variables are cleared before the
    // temporary folder is removed with the members.
    panel.reset();
    unit.reset();
    qunsetenv("QZ_CONFIG_DIR");
    qunsetenv("QZ_PORTS_DIR");
    qunsetenv("QZ_SERIAL_BY_ID_DIR");
}

void PanelFixture::startUnit(qzsim::Options options)
{
    if (options.configFile.empty())
        options.configFile = QZ_SOURCE_DIR "/data/config/default/config.xml";
    unit = std::make_unique<qzsim::Unit>(std::move(options));
    ASSERT_TRUE(unit->start()) << unit->lastError();
    // This throws if COM3 already exists, so a second unit needs the old link removed first.
    std::filesystem::create_symlink(unit->portPath(), (folder / "ports" / "COM3"));
}

void PanelFixture::makePanel(QStringList arguments)
{
    core::TDromiFoc::Options o;
    o.arguments = std::move(arguments);
    auto timer = std::make_unique<core::ManualTickTimer>();
    // This is a raw pointer only. The panel owns the timer, so tick and timer() need a live panel.
    timer_ = timer.get();
    o.pollTimer = std::move(timer);
    panel = std::make_unique<core::TDromiFoc>(std::move(o));
}

QString PanelFixture::connect()
{
    QComboBox* ports = panel->context().comPort;
    // findText gives -1 when COM3 is not listed, which leaves nothing selected.
    ports->setCurrentIndex(ports->findText("COM3"));
    return panel->SetConnection(false, true);
}

QString PanelFixture::startConnected(qzsim::Options options)
{
    startUnit(std::move(options));
    makePanel();
    return connect();
}

void PanelFixture::tick(int n)
{
    for (int i = 0; i < n; ++i)
        if (timer_->onTick)
            timer_->onTick();
}

QString PanelFixture::cfgIni() const
{
    QFile f(configDir + "/cfg.ini");
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(f.readAll());
}

void PanelFixture::writeCfgIni(const QString& text)
{
    // The constructor creates only the ports folder, so the configuration folder may not exist
    // yet.
    QDir().mkpath(configDir);
    QFile f(configDir + "/cfg.ini");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text.toUtf8());
}

bool waitFor(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    // done() is checked before the deadline, so a condition that already holds returns true at
    // once.
    while (!done()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

} // namespace qz::test
