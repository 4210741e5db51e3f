/*
 * Builds the Alpaca server's options from cfg.ini and then from the command line, so a flag
 * overrides the file. With --alpaca-save it writes the merged port and listen address back to the
 * file. Each bad or missing value adds a message to errors and leaves that option as it was, so
 * the caller still gets options it can use.
 */
#include "AlpacaProtocol.h"
#include "AlpacaServer.h"
#include "IniFile.h"

namespace qz::ascom {

namespace {
const QString CfgSection = QStringLiteral("ALPACA");
}

AlpacaOptions ReadAlpacaOptions(const QStringList& arguments, const QString& cfgIniPath, QStringList& errors)
{
    AlpacaOptions o;
    // 0 turns the server off but keeps the previous port. "8080" enables it on port 8080, while
    // "70000" or "-1" is refused and changes nothing.
    auto setPort = [&](const QString& text, const QString& where) {
        const auto v = alpaca::parseUInt32(text.trimmed());
        if (!v || *v > 65535) {
            errors << QStringLiteral("%1: '%2' is not a port number (0 turns the server off)").arg(where, text);
            return;
        }
        o.enabled = *v != 0;
        if (*v != 0)
            o.port = static_cast<quint16>(*v);
    };
    // Only "localhost" matches in any casing. Any other text must parse as an address, and a
    // failure keeps the old listen address.
    auto setListen = [&](const QString& text, const QString& where) {
        QHostAddress a;
        if (text.trimmed().compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
            a = QHostAddress(QHostAddress::LocalHost);
        else if (text.trimmed() == QLatin1String("*") || text.trimmed().compare(QLatin1String("any")) == 0)
            a = QHostAddress(QHostAddress::Any);
        else if (!a.setAddress(text.trimmed())) {
            errors << QStringLiteral("%1: '%2' is not an address to listen on").arg(where, text);
            return;
        }
        o.listen = a;
    };
    bool save = false;
    if (!cfgIniPath.isEmpty()) {
        const IniFile ini(cfgIniPath);
        const QString port = ini.readString(CfgSection, QStringLiteral("port"), QString());
        if (!port.isEmpty())
            setPort(port, QStringLiteral("cfg.ini [ALPACA] port"));
        const QString listen = ini.readString(CfgSection, QStringLiteral("listen"), QString());
        if (!listen.isEmpty())
            setListen(listen, QStringLiteral("cfg.ini [ALPACA] listen"));
        o.controlToken = ini.readString(QStringLiteral("CONTROL"), QStringLiteral("token"), QString()).trimmed();
    }
    // Index 0 is the program name, and arguments that are not recognised are skipped.
    for (int i = 1; i < arguments.size(); ++i) {
        const QString& a = arguments.at(i);
        // Takes the text after '=' (--alpaca-port=9000) or the following argument (--alpaca-port
        // 9000). In the second case it advances i, so the loop does not treat that value as a
        // flag.
        auto next = [&](QString& out) {
            const int eq = a.indexOf(QLatin1Char('='));
            if (eq > 0) {
                out = a.mid(eq + 1);
                return true;
            }
            if (i + 1 >= arguments.size()) {
                errors << QStringLiteral("%1 needs a value").arg(a);
                return false;
            }
            out = arguments.at(++i);
            return true;
        };
        QString v;
        if (a == QLatin1String("--alpaca-port") || a.startsWith(QLatin1String("--alpaca-port="))) {
            if (next(v))
                setPort(v, QStringLiteral("--alpaca-port"));
        } else if (a == QLatin1String("--alpaca-listen") || a.startsWith(QLatin1String("--alpaca-listen="))) {
            if (next(v))
                setListen(v, QStringLiteral("--alpaca-listen"));
        } else if (a == QLatin1String("--alpaca-save")) {
            save = true;
        }
    }
    if (save && !cfgIniPath.isEmpty()) {
        IniFile ini(cfgIniPath);
        // A disabled server is saved as port 0, which reads back as off. The && skips the listen
        // write when the port write fails.
        const bool ok = ini.writeString(CfgSection, QStringLiteral("port"), QString::number(o.enabled ? o.port : 0)) &&
                        ini.writeString(CfgSection, QStringLiteral("listen"), o.listen.toString());
        if (!ok)
            errors << QStringLiteral("The Alpaca settings could not be saved in %1").arg(cfgIniPath);
    }
    return o;
}

} // namespace qz::ascom
