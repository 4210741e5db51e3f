#include "Translator.h"

#include "IniFile.h"
#include "ProgramFolder.h"

#include <QAction>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QToolButton>

#include <functional>

namespace qz {

namespace {

// The panel has always used at most this many characters of a value, and
// translation files written for it rely on the limit.
constexpr int MaxValueLength = 2047;

QString& languageName()
{
    static QString name;
    return name;
}

// A text reached through a getter and a setter, so translation and template
// collection walk the same list in the same order.
struct TextSlot {
    std::function<QString()> get;
    std::function<void(const QString&)> set;
};

bool isClass(const QObject* o, const char* name)
{
    return qstrcmp(o->metaObject()->className(), name) == 0;
}

QList<QRadioButton*> radioItems(QGroupBox* g)
{
    return g->findChildren<QRadioButton*>(Qt::FindDirectChildrenOnly);
}

QLabel* captionLabelOf(QLineEdit* edit)
{
    const auto labels = edit->window()->findChildren<QLabel*>();
    for (QLabel* l : labels)
        if (l->buddy() == edit)
            return l;
    return nullptr;
}

TextSlot toolTipOf(QWidget* w)
{
    return {[w] { return w->toolTip(); }, [w](const QString& t) { w->setToolTip(t); }};
}

// The translatable texts of one object (not its children), in lookup order.
// withGroupTitle: plain group box titles are translated but never collected.
QList<TextSlot> textsOf(QObject* o, bool withGroupTitle)
{
    QList<TextSlot> out;
    if (isClass(o, "QLabel")) {
        auto* l = static_cast<QLabel*>(o);
        if (qobject_cast<QLineEdit*>(l->buddy()))
            return out; // handled with its edit
        out.push_back({[l] { return l->text(); }, [l](const QString& t) { l->setText(t); }});
        out.push_back(toolTipOf(l));
    } else if (isClass(o, "QLineEdit")) {
        auto* e = static_cast<QLineEdit*>(o);
        if (QLabel* l = captionLabelOf(e)) {
            out.push_back({[l] { return l->text(); }, [l](const QString& t) { l->setText(t); }});
            out.push_back(toolTipOf(e));
        }
    } else if (isClass(o, "QPushButton")) {
        auto* b = static_cast<QPushButton*>(o);
        out.push_back({[b] { return b->text(); }, [b](const QString& t) { b->setText(t); }});
        out.push_back(toolTipOf(b));
    } else if (isClass(o, "QToolButton")) {
        // A button tied to an action shows the action's text and takes its
        // hint from the action again at every change: the action is
        // translated on its own.
        auto* b = static_cast<QToolButton*>(o);
        if (!b->defaultAction()) {
            out.push_back({[b] { return b->text(); }, [b](const QString& t) { b->setText(t); }});
            out.push_back(toolTipOf(b));
        }
    } else if (isClass(o, "QCheckBox")) {
        auto* c = static_cast<QCheckBox*>(o);
        out.push_back({[c] { return c->text(); }, [c](const QString& t) { c->setText(t); }});
        out.push_back(toolTipOf(c));
    } else if (isClass(o, "QAction")) {
        // Menu entries and tool bar buttons; a hint that was never set follows the text.
        auto* a = static_cast<QAction*>(o);
        out.push_back({[a] { return a->text(); }, [a](const QString& t) { a->setText(t); }});
        out.push_back({[a] { return a->toolTip(); }, [a](const QString& t) { a->setToolTip(t); }});
    } else if (isClass(o, "QMenu")) {
        auto* m = static_cast<QMenu*>(o);
        out.push_back({[m] { return m->title(); }, [m](const QString& t) { m->setTitle(t); }});
    } else if (isClass(o, "QTabWidget")) {
        auto* tabs = static_cast<QTabWidget*>(o);
        for (int i = 0; i < tabs->count(); ++i)
            out.push_back(
                {[tabs, i] { return tabs->tabText(i); }, [tabs, i](const QString& t) { tabs->setTabText(i, t); }});
    } else if (isClass(o, "QGroupBox")) {
        auto* g = static_cast<QGroupBox*>(o);
        const auto radios = radioItems(g);
        if (!radios.isEmpty()) {
            out.push_back(toolTipOf(g));
            for (QRadioButton* r : radios)
                out.push_back({[r] { return r->text(); }, [r](const QString& t) { r->setText(t); }});
        }
        if (withGroupTitle)
            out.push_back({[g] { return g->title(); }, [g](const QString& t) { g->setTitle(t); }});
    }
    return out;
}

QString lookup(const IniFile& file, const QString& section, const QString& text)
{
    if (text.trimmed().isEmpty())
        return {};
    return file.readString(section, text, text).left(MaxValueLength);
}

} // namespace

void setCurrentLanguage(const QString& name)
{
    languageName() = name;
}

QString currentLanguage()
{
    return languageName();
}

QString LanguagesFilePath()
{
    return programFile(QStringLiteral("languages.ini"));
}

QString TranslateText(const QString& text)
{
    return TranslateTextTo(currentLanguage(), text);
}

QString TranslateTextTo(const QString& language, const QString& text)
{
    IniFile file(LanguagesFilePath());
    if (!file.loaded())
        return text;
    QString t = lookup(file, language, text);
    return t.isEmpty() ? text : t;
}

void TranslateComponents(const IniFile& file, const QString& section, QObject* root)
{
    if (!root)
        return;
    // Copy: translating must not be disturbed by a child list that changes.
    const QObjectList children = root->children();
    for (QObject* c : children)
        TranslateComponents(file, section, c);
    for (const TextSlot& slot : textsOf(root, true)) {
        QString t = lookup(file, section, slot.get());
        if (!t.isEmpty())
            slot.set(t);
    }
}

QString WriteTemplate(IniFile& file, QObject* root)
{
    if (!root)
        return {};
    const QObjectList children = root->children();
    for (QObject* c : children) {
        QString error = WriteTemplate(file, c);
        if (!error.isEmpty())
            return error;
    }
    for (const TextSlot& slot : textsOf(root, false)) {
        const QString t = slot.get();
        if (t.isEmpty() || !IniFile::isStorableKey(t))
            continue;
        if (!file.readString(TemplateSection, t, QString()).isEmpty())
            continue;
        if (file.valueExists(TemplateSection, t))
            continue; // already listed, still waiting for a translator
        if (!file.writeString(TemplateSection, t, QString()))
            return QStringLiteral("Unable to write to %1").arg(file.fileName());
    }
    return {};
}

QString ShowErrorBox(const QString& text, QWidget* parent)
{
    dialogs().messageBox(parent, ApplicationTitle, text, box::Ok | box::IconError);
    return text;
}

QString ShowTranslatedError(const QString& text, QWidget* parent)
{
    return ShowErrorBox(TranslateText(text), parent);
}

Answer TranslatedMessageBox(const QString& text, const QString& caption, unsigned flags, QWidget* parent)
{
    return dialogs().messageBox(parent, TranslateText(caption), TranslateText(text), flags);
}

Answer ShowMessageBox(const QString& text, const QString& caption, unsigned flags, QWidget* parent)
{
    return dialogs().messageBox(parent, caption, text, flags);
}

} // namespace qz
