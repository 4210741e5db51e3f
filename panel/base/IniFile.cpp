/*
 * Reads an INI file into a list of its text lines when the object is made, and answers every query
 * by scanning that list, so comments, order and spelling survive a write. A lookup finds the
 * section header first (findSection), then the key within that section up to the next header
 * (findKey), taking the first match without regard to case. Each write reloads the file and edits
 * lines_ through put. It then checks that the values read back from the serialized text, and only
 * after that replaces the whole file through WholeFileWriter, restoring lines_ on any refusal.
 */
#include "IniFile.h"

#include "WholeFile.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

namespace qz {

namespace {

bool isComment(const QString& trimmed)
{
    // Only ';' marks a comment; a line starting with '#' that holds an '=' is taken as a key line.
    return trimmed.startsWith(QLatin1Char(';'));
}

// Name of a section header line, or a null QString when the line is not one.
QString headerName(const QString& trimmed)
{
    if (!trimmed.startsWith(QLatin1Char('[')))
        return {};
    // A header with no closing bracket still counts, its name running to the end of the line:
    // "[Axis" names "Axis".
    int close = trimmed.indexOf(QLatin1Char(']'));
    QString name = (close < 0 ? trimmed.mid(1) : trimmed.mid(1, close - 1)).trimmed();
    // A header with an empty name, such as "[]", must still come back non-null, because callers
    // take a null result to mean the line is not a header.
    return name.isNull() ? QString(QLatin1String("")) : name;
}

bool sameName(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

QString unquote(const QString& v)
{
    // A lone quote character is not a quoted empty value, hence the size check.
    if (v.size() >= 2) {
        QChar first = v.front();
        // Both ends must be the same quote character: "'a\"" stays as written.
        if ((first == QLatin1Char('"') || first == QLatin1Char('\'')) && v.back() == first)
            return v.mid(1, v.size() - 2);
    }
    return v;
}

bool hasLineBreak(const QString& s)
{
    return s.contains(QLatin1Char('\n')) || s.contains(QLatin1Char('\r'));
}

} // namespace

IniFile::IniFile(QString path) : path_(std::move(path))
{
    load();
}

void IniFile::load()
{
    lines_.clear();
    loaded_ = false;
    bom_ = false;
    error_.clear();
    // Checked before opening: opening a FIFO for reading blocks until a writer comes.
    const QFileInfo info(path_);
    // A missing file returns with error_ empty and loaded_ false; a dangling link goes on to
    // isFile(), which fails, and is reported as an error.
    if (!info.exists() && !info.isSymLink())
        return;
    if (!info.isFile()) {
        error_ = QStringLiteral("%1 is not a regular file").arg(path_);
        return;
    }
    QFile f(path_);
    if (!f.open(QIODevice::ReadOnly)) {
        error_ = QStringLiteral("Unable to read %1: %2").arg(path_, f.errorString());
        return;
    }
    // Replaced between the check and the open: size() of a device is 0.
    if (f.isSequential() || f.size() > MaxFileSize) {
        error_ = QStringLiteral("%1 is larger than %2 bytes or not a regular file").arg(path_).arg(MaxFileSize);
        return;
    }
    // Reading one byte more than the limit catches a file that grew past it after size() was
    // taken.
    QByteArray raw = f.read(MaxFileSize + 1);
    if (f.error() != QFileDevice::NoError || raw.size() > MaxFileSize) {
        error_ = raw.size() > MaxFileSize ? QStringLiteral("%1 is larger than %2 bytes").arg(path_).arg(MaxFileSize)
                                          : QStringLiteral("Unable to read %1: %2").arg(path_, f.errorString());
        return;
    }
    if (raw.startsWith("\xEF\xBB\xBF")) {
        bom_ = true;
        raw.remove(0, 3);
    }
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString text = utf8.decode(raw);
    // Text that fails as UTF-8 is decoded again in full as Latin-1, which cannot fail.
    if (utf8.hasError())
        text = QString::fromLatin1(raw);
    // A single CRLF anywhere makes the whole file be written back with CRLF.
    eol_ = text.contains(QLatin1String("\r\n")) ? QStringLiteral("\r\n") : QStringLiteral("\n");
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    // A lone CR is taken as a line break too.
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    lines_ = text.split(QLatin1Char('\n'));
    // A final line break leaves an empty last element that is not a line.
    if (!lines_.isEmpty() && lines_.back().isEmpty())
        lines_.removeLast();
    loaded_ = true;
}

int IniFile::findSection(const QString& section) const
{
    const QString wanted = section.trimmed();
    for (int i = 0; i < lines_.size(); ++i) {
        QString name = headerName(lines_[i].trimmed());
        // Only the first matching header counts, so keys under a later header of the same name are
        // never found.
        if (!name.isNull() && sameName(name, wanted))
            return i;
    }
    return -1;
}

int IniFile::findKey(int sectionLine, const QString& key) const
{
    const QString wanted = key.trimmed();
    for (int i = sectionLine + 1; i < lines_.size(); ++i) {
        QString t = lines_[i].trimmed();
        // Stops at the next header, so a key is looked for only within its own section.
        if (!headerName(t).isNull())
            break;
        if (t.isEmpty() || isComment(t))
            continue;
        int eq = t.indexOf(QLatin1Char('='));
        // A non-blank line without '=' is skipped rather than taken as a key.
        if (eq < 0)
            continue;
        if (sameName(t.left(eq).trimmed(), wanted))
            return i;
    }
    return -1;
}

int IniFile::sectionEnd(int sectionLine) const
{
    // Example: header at 0, key at 1, blank at 2, next header at 3 gives 2, so a new key lands
    // after the key and the blank line still separates the sections; a section with no lines gives
    // sectionLine + 1.
    int end = sectionLine + 1;
    for (int i = sectionLine + 1; i < lines_.size(); ++i) {
        QString t = lines_[i].trimmed();
        if (!headerName(t).isNull())
            break;
        if (!t.isEmpty())
            end = i + 1;
    }
    return end;
}

QString IniFile::readString(const QString& section, const QString& key, const QString& defaultValue) const
{
    // Without this check, a blank key would match a line such as "=x", whose name trims to empty.
    if (key.trimmed().isEmpty())
        return defaultValue;
    int s = findSection(section);
    if (s < 0)
        return defaultValue;
    int k = findKey(s, key);
    if (k < 0)
        return defaultValue;
    const QString& line = lines_[k];
    // Everything after the first '=' is the value, so "a=b=c" reads as "b=c".
    return unquote(line.mid(line.indexOf(QLatin1Char('=')) + 1).trimmed());
}

int IniFile::readInteger(const QString& section, const QString& key, int defaultValue) const
{
    QString v = readString(section, key, QString()).trimmed();
    if (v.isEmpty())
        return defaultValue;
    bool ok = false;
    int n = 0;
    // Example: "0x1F" reads as 31, while "12abc" or a number out of int range fails toInt and
    // gives the default.
    if (v.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        n = v.mid(2).toInt(&ok, 16);
    else
        n = v.toInt(&ok, 10);
    return ok ? n : defaultValue;
}

bool IniFile::readBool(const QString& section, const QString& key, bool defaultValue) const
{
    // A missing or non-numeric value falls back to the default as 1 or 0, so readBool treats the
    // same values as missing that readInteger does.
    return readInteger(section, key, defaultValue ? 1 : 0) != 0;
}

bool IniFile::sectionExists(const QString& section) const
{
    return findSection(section) >= 0;
}

bool IniFile::valueExists(const QString& section, const QString& key) const
{
    int s = findSection(section);
    return s >= 0 && !key.trimmed().isEmpty() && findKey(s, key) >= 0;
}

QStringList IniFile::sections() const
{
    QStringList out;
    for (const QString& line : lines_) {
        QString name = headerName(line.trimmed());
        if (name.isNull())
            continue;
        bool seen = false;
        // The first spelling seen is the one kept for a name that appears more than once.
        for (const QString& o : out)
            seen = seen || sameName(o, name);
        if (!seen)
            out.push_back(name);
    }
    return out;
}

bool IniFile::isStorableKey(const QString& key)
{
    QString t = key.trimmed();
    // t == key rejects surrounding blanks, which reading would trim away; a leading '[' or ';'
    // would make the line read as a header or a comment.
    return !t.isEmpty() && t == key && !hasLineBreak(t) && !t.contains(QLatin1Char('=')) &&
           !t.startsWith(QLatin1Char('[')) && !t.startsWith(QLatin1Char(';'));
}

namespace {

bool storableValue(const QString& value)
{
    return !hasLineBreak(value) && value.isValidUtf16();
}

bool storableSection(const QString& sec)
{
    // A ']' inside the name would end the header name early on reading.
    return !sec.isEmpty() && !hasLineBreak(sec) && !sec.contains(QLatin1Char(']')) && sec.isValidUtf16();
}

} // namespace

void IniFile::put(const QString& section, const QString& key, const QString& value)
{
    // A value that would lose blanks or quotes on reading is kept by quoting it.
    QString stored = value;
    // Example: " a" is stored as "\" a\"" and 'x' with its quotes as "\"'x'\"", so both read back
    // exactly as given.
    if (stored != stored.trimmed() || unquote(stored) != stored)
        stored = QLatin1Char('"') + stored + QLatin1Char('"');
    const QString keyText = key.trimmed();

    int s = findSection(section);
    if (s < 0) {
        // A blank line goes before a new section only when the file does not already end with one.
        if (!lines_.isEmpty() && !lines_.back().trimmed().isEmpty())
            lines_.push_back(QString());
        lines_.push_back(QLatin1Char('[') + section + QLatin1Char(']'));
        lines_.push_back(keyText + QLatin1Char('=') + stored);
        return;
    }
    int k = findKey(s, keyText);
    if (k >= 0) {
        const QString& old = lines_[k];
        // The key keeps its existing spelling in the file; only the value changes.
        lines_[k] = old.left(old.indexOf(QLatin1Char('='))).trimmed() + QLatin1Char('=') + stored;
    } else {
        // The key is inserted after the section's last non-blank line, ahead of the blank lines
        // that separate it from the next section.
        lines_.insert(sectionEnd(s), keyText + QLatin1Char('=') + stored);
    }
}

QByteArray IniFile::fileBytes() const
{
    QByteArray bytes;
    // A BOM found on load is written back, so the file keeps its form.
    if (bom_)
        bytes += "\xEF\xBB\xBF";
    for (const QString& l : lines_)
        bytes += (l + eol_).toUtf8();
    return bytes;
}

bool IniFile::storeOrRevert(const QStringList& before)
{
    const QByteArray bytes = fileBytes();
    WholeFileWriter out(QFile::encodeName(path_).toStdString());
    if (!out.open() || !out.write(bytes.constData(), static_cast<std::size_t>(bytes.size())) || !out.commit()) {
        writeError_ = QString::fromLocal8Bit(out.error().c_str());
        // Restoring lines_ keeps the object matching the file, which the failed replacement left
        // untouched.
        lines_ = before;
        return false;
    }
    writeError_.clear();
    // The file exists now, so the object counts as loaded even if the file was missing when the
    // object was made.
    loaded_ = true;
    return true;
}

bool IniFile::writeString(const QString& section, const QString& key, const QString& value)
{
    return writeSection(section, {{key, value}});
}

bool IniFile::writeSection(const QString& section, const QList<QPair<QString, QString>>& values)
{
    const QString sec = section.trimmed();
    if (!storableSection(sec))
        return false;
    for (const auto& [key, value] : values)
        if (!isStorableKey(key.trimmed()) || !key.isValidUtf16() || !storableValue(value))
            return false;

    // Someone else may have written the file since we read it.
    load();
    // A file we cannot read is not ours to replace.
    if (!error_.isEmpty())
        return false;
    const QStringList before = lines_;
    for (const auto& [key, value] : values)
        put(sec, key, value);

    // The last word on "reads back the same": read the new text as load() will.
    const QStringList changed = lines_;
    // Serializing and splitting again catches any value that put's quoting would not bring back
    // unchanged; lines_ is swapped for the check and restored after it.
    lines_ = QString::fromUtf8(fileBytes().mid(bom_ ? 3 : 0)).split(eol_);
    bool same = true;
    for (const auto& [key, value] : values)
        same = same && valueExists(sec, key.trimmed()) && readString(sec, key.trimmed(), QString()) == value;
    lines_ = changed;
    if (!same) {
        lines_ = before;
        return false;
    }
    return storeOrRevert(before);
}

bool IniFile::eraseSection(const QString& section)
{
    load();
    if (!error_.isEmpty())
        return false;
    const int s = findSection(section);
    // A section that is not there is already gone: the result is true and the file is not touched.
    if (s < 0)
        return true;
    // Up to the next header, so the section's comments and blank lines go too.
    int end = s + 1;
    while (end < lines_.size() && headerName(lines_[end].trimmed()).isNull())
        ++end;
    const QStringList before = lines_;
    lines_.erase(lines_.begin() + s, lines_.begin() + end);
    return storeOrRevert(before);
}

bool IniFile::writeInteger(const QString& section, const QString& key, int value)
{
    return writeString(section, key, QString::number(value));
}

bool IniFile::writeBool(const QString& section, const QString& key, bool value)
{
    return writeString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

} // namespace qz
