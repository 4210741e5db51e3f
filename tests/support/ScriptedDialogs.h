#pragma once
// Dialogs that answer from a script and record what was shown. Install with
// ScopedDialogs for the length of a test. An unscripted box answers with the
// safe way out (Cancel / No / Ok) and is still recorded, so a test can assert
// on it; an unscripted file or text dialog answers "cancelled".

#include "Dialogs.h"

#include <QString>

#include <deque>
#include <optional>
#include <vector>

namespace qz::test {

struct ShownBox {
    QString caption;
    QString text;
    unsigned flags = 0;
};

class ScriptedDialogs : public Dialogs {
public:
    // Script: answers consumed in order by each kind of dialog.
    std::deque<Answer> answers;
    std::deque<std::optional<QString>> texts;
    std::deque<std::optional<QString>> fileNames;

    // Record
    std::vector<ShownBox> boxes;
    std::vector<QString> prompts;
    std::vector<QString> fileCaptions;

    Answer messageBox(QWidget* parent, const QString& caption, const QString& text, unsigned flags) override;
    std::optional<QString> inputText(QWidget* parent, const QString& caption, const QString& prompt,
                                     const QString& initial, bool password) override;
    std::optional<QString> openFileName(QWidget* parent, const QString& caption, const QString& folder,
                                        const QString& filter) override;
    std::optional<QString> saveFileName(QWidget* parent, const QString& caption, const QString& folder,
                                        const QString& filter, const QString& defaultSuffix) override;

    // Texts of every box shown so far, in order.
    QStringList boxTexts() const;
    void clear();
};

class ScopedDialogs {
public:
    explicit ScopedDialogs(Dialogs& d) : previous_(setDialogs(&d)) {}
    ~ScopedDialogs() { setDialogs(previous_); }
    ScopedDialogs(const ScopedDialogs&) = delete;
    ScopedDialogs& operator=(const ScopedDialogs&) = delete;

private:
    Dialogs* previous_;
};

} // namespace qz::test
