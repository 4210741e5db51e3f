#pragma once
// A small INI (profile) file reader and writer with the rules the panel's
// files have always had:
//  - section and key names compare without regard to case; the first
//    occurrence wins;
//  - names and values are trimmed; one pair of matching quotes ("..." or
//    '...') around a value is removed;
//  - lines whose first non-blank character is ';' are comments;
//  - reading a missing key (or from a missing or unreadable file) gives the
//    caller's default; a key present with an empty value reads as "";
//  - writing replaces the value in place, or appends the key at the end of
//    its section, or appends the section at the end of the file, creating the
//    file when missing; every other line (comments, order, other sections)
//    is kept as it was.
// Files are read as UTF-8 (a file that is not valid UTF-8 is read as
// Latin-1, as older hand-edited files are) and written as UTF-8.
//
// Only a regular file (or a link to one) of at most MaxFileSize bytes is
// read: a FIFO would block the reader for ever and a device such as
// /dev/zero would be read until memory runs out. Such a file reads as empty,
// error() names it, and writes refuse to replace it.
//
// The file is read when the object is made. Every write reloads the file
// from disk first, so writes from other objects on the same file are not
// lost, and replaces the whole file (WholeFileWriter: every write and the
// flush checked before the rename): a failed write, a full disk included,
// leaves the old file untouched. Main thread only.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

namespace qz {

class IniFile {
public:
    explicit IniFile(QString path);

    const QString& fileName() const { return path_; }

    // Far beyond any settings or translation file the panel has met.
    static constexpr qint64 MaxFileSize = 4 * 1024 * 1024;

    // False when the file did not exist or could not be read at load time.
    bool loaded() const { return loaded_; }
    // Why an existing file could not be read, naming it; "" when it was read
    // or simply does not exist.
    const QString& error() const { return error_; }
    // Why the last write could not replace the file, naming it and the reason
    // ("Cannot write <file>: No space left on device"); "" after a write
    // that stored.
    const QString& writeError() const { return writeError_; }

    QString readString(const QString& section, const QString& key, const QString& defaultValue) const;
    // Decimal integer (optional sign, "0x" hexadecimal accepted); default when
    // missing or not a number.
    int readInteger(const QString& section, const QString& key, int defaultValue) const;
    // Read as an integer, non-zero meaning true.
    bool readBool(const QString& section, const QString& key, bool defaultValue) const;

    bool sectionExists(const QString& section) const;
    bool valueExists(const QString& section, const QString& key) const;

    // Section names as spelled in the file, in file order, without duplicates.
    QStringList sections() const;

    // Returns false, leaving the file as it was, when the name or value cannot
    // be stored so that it reads back the same (a line break anywhere, a key
    // with '=' or starting with '[' or ';', an empty key or section, text
    // that is not valid UTF-16 such as a lone surrogate), when the existing
    // file cannot be read (error()) or when the file cannot be written.
    // True means the value reads back exactly as given.
    bool writeString(const QString& section, const QString& key, const QString& value);
    bool writeInteger(const QString& section, const QString& key, int value);
    // Written as "1" or "0".
    bool writeBool(const QString& section, const QString& key, bool value);

    // Writes several keys of one section in one replacement of the file: either
    // all of them are stored or, on false, the file is left as it was.
    bool writeSection(const QString& section, const QList<QPair<QString, QString>>& values);

    // Removes a section with all its lines. True when it is gone afterwards
    // (also when it was not there); false, file unchanged, when the file
    // cannot be written.
    bool eraseSection(const QString& section);

    // True when key can be stored as a key and read back unchanged.
    static bool isStorableKey(const QString& key);

private:
    void load();
    int findSection(const QString& section) const;          // line index of the header, or -1
    int findKey(int sectionLine, const QString& key) const; // line index, or -1
    int sectionEnd(int sectionLine) const;                  // index after the section's last non-blank line
    // Sets key = value in lines_ (just reloaded by the caller).
    void put(const QString& section, const QString& key, const QString& value);
    // Stores lines_ as the whole file through a temporary; on failure lines_
    // goes back to before and the file is untouched.
    bool storeOrRevert(const QStringList& before);
    QByteArray fileBytes() const; // lines_ as the file's bytes

    QString path_;
    QStringList lines_;
    QString eol_ = QStringLiteral("\n");
    bool bom_ = false;
    bool loaded_ = false;
    QString error_;
    QString writeError_;
};

} // namespace qz
