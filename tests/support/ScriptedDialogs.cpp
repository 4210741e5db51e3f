/*
 * Plays back scripted answers for each kind of dialog and records what each one was asked. Every
 * call first appends its caption, text or prompt to the matching record and only then takes the
 * front of its queue. A queued nullopt and an empty queue both answer as cancelled. Save dialogs
 * share the open-file queue and record, so a test scripts opens and saves in one order.
 */
#include "ScriptedDialogs.h"

namespace qz::test {

Answer ScriptedDialogs::messageBox(QWidget*, const QString& caption, const QString& text, unsigned flags)
{
    // Recorded before the script is read, so a box also appears in the record when it falls
    // through to dismissAnswer.
    boxes.push_back({caption, text, flags});
    if (!answers.empty()) {
        Answer a = answers.front();
        answers.pop_front();
        return a;
    }
    return dismissAnswer(flags);
}

std::optional<QString> ScriptedDialogs::inputText(QWidget*, const QString&, const QString& prompt, const QString&, bool)
{
    prompts.push_back(prompt);
    if (texts.empty())
        return std::nullopt;
    // Both values are read before pop_front: a scripted empty string answers as given, unlike a
    // scripted nullopt.
    QString t = texts.front().value_or(QString());
    bool given = texts.front().has_value();
    texts.pop_front();
    return given ? std::optional<QString>(t) : std::nullopt;
}

std::optional<QString> ScriptedDialogs::openFileName(QWidget*, const QString& caption, const QString&, const QString&)
{
    fileCaptions.push_back(caption);
    if (fileNames.empty())
        return std::nullopt;
    QString f = fileNames.front().value_or(QString());
    bool given = fileNames.front().has_value();
    fileNames.pop_front();
    return given ? std::optional<QString>(f) : std::nullopt;
}

std::optional<QString> ScriptedDialogs::saveFileName(QWidget* parent, const QString& caption, const QString& folder,
                                                     const QString& filter, const QString&)
{
    return openFileName(parent, caption, folder, filter);
}

QStringList ScriptedDialogs::boxTexts() const
{
    QStringList l;
    for (const auto& b : boxes)
        l << b.text;
    return l;
}

// Empties script and record alike, so each case of a loop starts with nothing queued and nothing
// shown.
void ScriptedDialogs::clear()
{
    answers.clear();
    texts.clear();
    fileNames.clear();
    boxes.clear();
    prompts.clear();
    fileCaptions.clear();
}

} // namespace qz::test
